#pragma once

#include <filesystem>

namespace halvora {

// halvora --export: writes the stream file as a video file, showing a
// progress bar when the output is a terminal, and prints what was done.
// Returns the process's exit status: 0 written (even from a damaged file),
// 1 nothing written.
int RunExport(const std::filesystem::path& in, const std::filesystem::path& out);

}  // namespace halvora
