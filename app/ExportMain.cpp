/*
 * Runs the --export conversion from the command line. ExportStreamFile writes the file and reports
 * progress through a callback, which is drawn as a 40-character bar redrawn in place on a
 * terminal. The result's message, counts and elapsed wall time are then printed, and a failure
 * goes to stderr with exit status 1.
 */
#include "app/ExportMain.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>

#include "publish/StreamExport.h"

namespace halvora {

int RunExport(const std::filesystem::path& in, const std::filesystem::path& out) {
    // Only a terminal gets the bar, because the carriage returns would fill a pipe or log file
    // with partial lines.
    const bool terminal = isatty(STDOUT_FILENO) == 1;
    int shown = -1;
    const auto started = std::chrono::steady_clock::now();
    const ExportReport report = ExportStreamFile(in, out, [&](std::uint64_t done, std::uint64_t total) {
        if (!terminal || total == 0) {
            return true;
        }
        // done * 100 is computed in 64 bits before dividing; for example, 3 of 8 gives 37 percent,
        // which is 37 * 40 / 100 = 14 hashes and 26 spaces, redrawn only when the percentage
        // changes.
        const int percent = static_cast<int>(done * 100 / total);
        if (percent != shown) {
            shown = percent;
            constexpr int kWidth = 40;
            const int filled = percent * kWidth / 100;
            std::printf("\r[%.*s%*s] %3d%%", filled, "########################################", kWidth - filled, "",
                        percent);
            std::fflush(stdout);
        }
        return true;
    });
    // shown stays -1 when the bar was never drawn, so no stray newline is printed in that case.
    if (terminal && shown >= 0) {
        std::printf("\n");
    }
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    if (!report.written) {
        std::fprintf(stderr, "halvora: %s\n", report.message.Text().c_str());
        return 1;
    }
    std::printf("%s\n", report.message.Text().c_str());
    std::printf("%d pictures, %d sound packets; %.1f s of recording in %.2f s\n", report.video_frames,
                report.audio_packets, report.seconds, wall);
    return 0;
}

}  // namespace halvora
