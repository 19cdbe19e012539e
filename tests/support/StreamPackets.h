#pragma once

#include <string>
#include <vector>

namespace halvora::test {

// One packet as a viewer reads it off the stream.
struct Packet {
    int length = 0;
    int key = 0;  // the whole key byte
    int kind = 0;
    std::string payload;

    bool operator==(const Packet&) const = default;
};

// The whole packets at the start of a stream body, read with the program's own
// header reader.
std::vector<Packet> Packets(const std::string& body);
// The same without the status packets.
std::vector<Packet> MediaPackets(const std::string& body);

}  // namespace halvora::test
