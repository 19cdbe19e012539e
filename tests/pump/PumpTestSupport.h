/*
 * Helpers shared by the pump tests: re-exported packet parsers, a byte-vector copy and repeatable
 * test payloads.
 */
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/StreamPackets.h"

namespace halvora::pump_test {

using test::MediaPackets;
using test::Packet;
using test::Packets;

inline std::vector<std::uint8_t> Bytes(const std::string& s) { return {s.begin(), s.end()}; }

inline std::string Pattern(std::size_t n, int salt) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i) {
        // Each byte mixes its index with the salt; salt 1 starts 7, 38, 69, and other salts give
        // other bytes.
        s[i] = static_cast<char>((i * 31 + static_cast<std::size_t>(salt) * 7) & 0xFF);
    }
    return s;
}

}  // namespace halvora::pump_test
