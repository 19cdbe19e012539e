// halvora: the live-broadcast server.
#include <malloc.h>

#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/CommandLine.h"
#include "app/ExportMain.h"
#include "app/HeadlessMain.h"
#include "app/Version.h"
#include "app/WindowMain.h"

extern "C" {
#include <libavutil/log.h>
}

int main(int argc, char** argv) {
    using namespace halvora;
    // Each of thousands of connection threads would otherwise be handed a
    // malloc arena of its own (up to eight per core), mostly idle memory; what
    // they allocate is small and short-lived.
    mallopt(M_ARENA_MAX, 2);
    // FFmpeg's notes (the muxers' progress, the encoders' statistics) are not
    // for the operator; its errors are.
    av_log_set_level(AV_LOG_ERROR);
    CommandLine command_line;
    try {
        command_line = ParseCommandLine(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const std::invalid_argument& e) {
        std::fprintf(stderr, "halvora: %s\n\n%s", e.what(), UsageText().c_str());
        return 2;
    }
    if (command_line.help) {
        std::printf("%s", UsageText().c_str());
        return 0;
    }
    if (command_line.version) {
        std::printf("halvora %s\n", kProductVersion);
        return 0;
    }
    if (command_line.export_files) {
        return RunExport(command_line.export_files->first, command_line.export_files->second);
    }
    if (command_line.headless) {
        return RunHeadless(command_line);
    }
    if (!DisplayAvailable()) {
        std::fprintf(stderr, "halvora: no display to open the window on: set DISPLAY, or run with --headless.\n");
        return 2;
    }
    return RunWindow(command_line, argc, argv);
}
