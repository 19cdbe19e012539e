// The stream file reader: the records read from any file are those a model of
// the format gives (4-byte header with a 16-bit little-endian length, key flag
// in the lowest bit of the third byte, kind, then the payload; a payload cut
// short by the end of the file is zero-filled), reading goes round to the first
// record after the last, no allocation exceeds the largest record, and writing
// the records read to a new file reads back the same records.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "fuzz/FuzzSupport.h"
#include "recording/CVideo.h"

namespace {

using namespace halvora;

std::vector<StreamRecord> ModelRecords(const std::uint8_t* data, std::size_t size) {
    std::vector<StreamRecord> out;
    std::size_t at = 0;
    while (size - at >= 4) {
        StreamRecord r;
        const std::size_t length = data[at] + 256u * data[at + 1];
        r.key_flag = data[at + 2] % 2;
        r.kind = data[at + 3];
        at += 4;
        const std::size_t present = std::min(length, size - at);
        r.bytes.assign(data + at, data + at + present);
        r.bytes.resize(length, 0);
        at += present;
        out.push_back(std::move(r));
        if (present < length)
            break;  // the next read starts from the first record again
    }
    return out;
}

void RequireSame(const std::optional<StreamRecord>& got, const StreamRecord& want, const char* what) {
    fuzz::Require(got.has_value(), what);
    fuzz::Require(got->key_flag == want.key_flag && got->kind == want.kind, what);
    fuzz::Require(got->bytes == want.bytes, what);
}

void RequireReadsAs(CVideo& file, const std::vector<StreamRecord>& want, const char* what) {
    if (want.empty()) {
        fuzz::Require(!file.ReadRecord().has_value(), what);
        return;
    }
    for (const auto& record : want)
        RequireSame(file.ReadRecord(), record, what);
    // The file plays in a loop.
    RequireSame(file.ReadRecord(), want.front(), what);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto& folder = fuzz::ScratchFolder();
    const auto input = folder / "input.str";
    const auto copy = folder / "copy.str";
    fuzz::WriteFile(input, data, size);
    const auto want = ModelRecords(data, size);

    {
        CVideo reader(input.string(), CVideo::Mode::Read);
        fuzz::AllocationWatch::Start();
        RequireReadsAs(reader, want, "records read match the model of the format");
        // A record holds at most 65535 bytes, whatever its header or the file says.
        fuzz::RequireAllocationsAtMost(65535 + 8192, "stream file reading");
    }
    {
        CVideo writer(copy.string(), CVideo::Mode::Write);
        for (const auto& r : want) {
            fuzz::Require(
                writer.WriteRecord(static_cast<std::uint32_t>(r.bytes.size()), r.bytes.data(), r.key_flag, r.kind),
                "a record that was read can be written");
        }
    }
    CVideo again(copy.string(), CVideo::Mode::Read);
    RequireReadsAs(again, want, "write then read gives the same records");
    return 0;
}
