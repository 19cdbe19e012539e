#pragma once

#include <cstdint>

namespace halvora {

// Where the media pump writes what it records: the recorder's stream file.
// Called from the main thread and the audio capture thread; the sink keeps
// their records from mixing.
class IRecordSink {
public:
    virtual ~IRecordSink() = default;
    // One record: header, then length bytes of payload. False when nothing
    // was written.
    virtual bool WriteRecord(std::uint32_t length, const std::uint8_t* payload, std::uint8_t key_flag, int kind) = 0;
};

}  // namespace halvora
