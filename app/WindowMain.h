#pragma once

#include "app/CommandLine.h"

namespace halvora {

// Whether a window can be shown: a display is named ($DISPLAY or
// $WAYLAND_DISPLAY) or Qt is told which platform to use ($QT_QPA_PLATFORM).
bool DisplayAvailable();

// The program with its window: title "Proxy server", the main window TForm1,
// then the About window; runs until the main window closes (or SIGINT/SIGTERM
// closes it). The caller has checked DisplayAvailable().
int RunWindow(const CommandLine& command_line, int argc, char** argv);

}  // namespace halvora
