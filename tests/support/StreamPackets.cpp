#include "tests/support/StreamPackets.h"

#include <cstdint>

#include "common/PacketHeader.h"

namespace halvora::test {

std::vector<Packet> Packets(const std::string& body) {
    std::vector<Packet> out;
    std::size_t at = 0;
    while (body.size() - at >= 4) {
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(body.data() + at);
        const auto header = PacketHeader::Parse(bytes);
        if (body.size() - at - 4 < header.Length) {
            break;
        }
        // The key byte as sent, not just the bit a viewer reads: the program
        // sends 0 or 1 and the tests hold it to that.
        out.push_back({header.Length, bytes[2], header.Kind, body.substr(at + 4, header.Length)});
        at += 4 + static_cast<std::size_t>(header.Length);
    }
    return out;
}

std::vector<Packet> MediaPackets(const std::string& body) {
    std::vector<Packet> out;
    for (auto& p : Packets(body)) {
        if (p.kind != pkStatus) {
            out.push_back(std::move(p));
        }
    }
    return out;
}

}  // namespace halvora::test
