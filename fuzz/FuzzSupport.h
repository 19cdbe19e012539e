#pragma once

// Shared pieces of the fuzz targets. Each target is one LLVMFuzzerTestOneInput
// that feeds its input to one reader and then checks what must hold beyond "no
// crash"; a broken property aborts, which libFuzzer records as a finding and the
// replay test reports as a failure.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace fuzz {

// Aborts with a message naming the property when ok is false.
void Require(bool ok, const char* property);
void RequireEqual(std::string_view got, std::string_view want, const char* property);

// The largest single allocation since Start(). Counted under AddressSanitizer
// (its allocator hook sees malloc and operator new alike); elsewhere Largest()
// stays 0, so the bound holds trivially.
class AllocationWatch {
public:
    static void Start();
    static std::size_t Largest();
};

// Aborts when an allocation since AllocationWatch::Start() was larger than
// bound (a fixed allowance plus what the input can justify).
void RequireAllocationsAtMost(std::size_t bound, const char* reader);

// A private folder for this process's scratch files, made once, on a RAM disk
// when there is one; its errors.log is pointed at /dev/null so damaged inputs
// do not fill a disk during long runs.
const std::filesystem::path& ScratchFolder();

// Writes bytes to path (replacing it).
void WriteFile(const std::filesystem::path& path, const std::uint8_t* data, std::size_t size);
std::string ReadFile(const std::filesystem::path& path);

}  // namespace fuzz
