/*
 * Helpers that run ffprobe and ffmpeg from /usr/bin as child processes and parse what they print
 * or write. RunTool is the base, and each call gets its own temporary working folder. Probe,
 * DecodeSound and DecodePictures build their arguments on top of RunTool. The decoders write raw
 * output into that temporary folder and read it back before the folder goes away.
 */
#include "tests/publish/PublishTestSupport.h"

#include <cstdint>
#include <cstring>
#include <sstream>

#include "tests/support/ChildProcess.h"
#include "tests/support/FileBytes.h"
#include "tests/support/ScopedTempFolder.h"

namespace halvora::publish_test {

ToolResult RunTool(const std::string& program, const std::vector<std::string>& args,
                   std::chrono::milliseconds timeout) {
    test::ScopedTempFolder folder;
    test::ChildProcess child(test::ChildCommand{"/usr/bin/" + program, args}, folder.Path());
    ToolResult result;
    // -1 stands for a run that gave no exit code within the timeout.
    result.exit_code = child.Wait(timeout).value_or(-1);
    result.out = child.Out();
    result.err = child.Err();
    return result;
}

std::vector<std::string> Probe(const std::string& target, const std::string& entry,
                               const std::vector<std::string>& extra) {
    std::vector<std::string> args{"-v", "error"};
    args.insert(args.end(), extra.begin(), extra.end());
    // Default output without wrappers or keys prints bare values one per line, for example "320"
    // and "240" for width,height; empty lines are dropped.
    args.insert(args.end(), {"-show_entries", entry, "-of", "default=noprint_wrappers=1:nokey=1", target});
    const ToolResult r = RunTool("ffprobe", args);
    std::vector<std::string> lines;
    std::istringstream in(r.out);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty()) {
            lines.push_back(line);
        }
    }
    return lines;
}

std::vector<float> DecodeSound(const std::string& target, const std::vector<std::string>& input_options) {
    test::ScopedTempFolder folder;
    const auto raw = folder.Path() / "sound.s16";
    std::vector<std::string> args{"-v", "error", "-y"};
    args.insert(args.end(), input_options.begin(), input_options.end());
    // Input options come before -i, so for example -t 10 limits how much of the input is read.
    args.insert(args.end(), {"-i", target, "-map", "0:a", "-ac", "1", "-ar", "8000", "-f", "s16le", raw.string()});
    // A failed run returns an empty vector, which the tests' size checks then catch.
    if (RunTool("ffmpeg", args, std::chrono::seconds(120)).exit_code != 0) {
        return {};
    }
    const std::string bytes = test::ReadFileBytes(raw);
    // Two bytes per 16-bit sample, scaled by 32768 into the range −1 to just under 1; an odd
    // trailing byte is ignored.
    std::vector<float> pcm(bytes.size() / 2);
    for (std::size_t i = 0; i < pcm.size(); ++i) {
        std::int16_t s = 0;
        std::memcpy(&s, bytes.data() + 2 * i, 2);
        pcm[i] = static_cast<float>(s) / 32768.0f;
    }
    return pcm;
}

std::vector<std::vector<std::uint8_t>> DecodePictures(const std::string& target, int width, int height) {
    test::ScopedTempFolder folder;
    const auto raw = folder.Path() / "pictures.yuv";
    const ToolResult r = RunTool("ffmpeg", {"-v", "error", "-y", "-i", target, "-map", "0:v", "-fps_mode",
                                            "passthrough", "-pix_fmt", "yuv420p", "-f", "rawvideo", raw.string()});
    std::vector<std::vector<std::uint8_t>> frames;
    if (r.exit_code != 0) {
        return frames;
    }
    const std::string bytes = test::ReadFileBytes(raw);
    // yuv420p takes 1.5 bytes per pixel, so 320 × 240 gives 115 200 bytes a picture; a partial
    // last picture is left out.
    const std::size_t frame = static_cast<std::size_t>(width) * height * 3 / 2;
    for (std::size_t at = 0; at + frame <= bytes.size(); at += frame) {
        frames.emplace_back(reinterpret_cast<const std::uint8_t*>(bytes.data() + at),
                            reinterpret_cast<const std::uint8_t*>(bytes.data() + at + frame));
    }
    return frames;
}

}  // namespace halvora::publish_test
