#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace halvora::test {

// The whole file as bytes; empty when it cannot be read.
std::string ReadFileBytes(const std::filesystem::path& file);
// Replaces the file with bytes, making its folder first; throws when it cannot
// be written.
void WriteFileBytes(const std::filesystem::path& file, std::string_view bytes);

}  // namespace halvora::test
