#pragma once

#include <functional>
#include <thread>

#include "app/CommandLine.h"

namespace halvora {

// What both entry points (headless and with the window) do before anything
// else: block SIGINT and SIGTERM (every thread started afterwards inherits the
// mask, so only TerminationWatcher takes them), ignore SIGPIPE, raise the open
// file limit, apply --home and point the error log at the program folder.
// Call it first, before any thread is started.
void PrepareProcess(const CommandLine& command_line);

// Takes SIGINT and SIGTERM on a thread of its own and calls on_stop, once, on
// that thread (so on_stop only hands the stop over to the main thread).
class TerminationWatcher {
public:
    explicit TerminationWatcher(std::function<void()> on_stop);
    ~TerminationWatcher();
    TerminationWatcher(const TerminationWatcher&) = delete;
    TerminationWatcher& operator=(const TerminationWatcher&) = delete;

private:
    std::function<void()> on_stop_;
    std::thread thread_;
};

}  // namespace halvora
