#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace halvora::publish_test {

// A real client's answer: FFmpeg's command-line programs run on the file or
// address, their standard output and exit status.
struct ToolResult {
    int exit_code = -1;
    std::string out;
    std::string err;
};
ToolResult RunTool(const std::string& program, const std::vector<std::string>& args,
                   std::chrono::milliseconds timeout = std::chrono::seconds(60));

// ffprobe's value of one entry ("stream=codec_name", "format=duration"),
// one line per stream.
std::vector<std::string> Probe(const std::string& target, const std::string& entry,
                               const std::vector<std::string>& extra = {});

// The sound of the file or address decoded by ffmpeg as 8 kHz mono, ±1.
std::vector<float> DecodeSound(const std::string& target, const std::vector<std::string>& input_options = {});

// Its pictures decoded by ffmpeg, one YUV 4:2:0 frame each, no frame
// dropped or repeated.
std::vector<std::vector<std::uint8_t>> DecodePictures(const std::string& target, int width, int height);

}  // namespace halvora::publish_test
