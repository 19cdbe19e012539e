/*
 * Prepares the process and stops it cleanly on SIGINT or SIGTERM. PrepareProcess blocks the
 * watched signals so that threads started later inherit the mask. TerminationWatcher's thread
 * takes the signals with sigwait, and its destructor wakes that thread with SIGUSR1.
 */
#include "app/ProcessSetup.h"

#include <cstdio>

#include "app/Version.h"

#include <pthread.h>
#include <atomic>
#include <csignal>
#include <filesystem>
#include <system_error>

#include "common/CLog.h"
#include "platform/paths/ProgramFolder.h"
#include "platform/process/OpenFileLimit.h"

namespace halvora {
namespace {

sigset_t WatchedSignals() {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGUSR1);  // ends the watcher's thread
    return signals;
}

}  // namespace

void PrepareProcess(const CommandLine& command_line) {
    const sigset_t signals = WatchedSignals();
    // The mask applies to the calling thread; threads started earlier keep their own mask and
    // could take the signals instead.
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    RaiseOpenFileLimit();
    if (command_line.home) {
        std::error_code ec;
        // A folder that cannot be created is not reported here, and the folder is set regardless.
        std::filesystem::create_directories(*command_line.home, ec);
        SetProgramFolder(*command_line.home);
    }
    // This comes after --home so that the log follows the chosen folder.
    CLog::Instance().SetFolder(ProgramFolder());
    // First of all, where this run keeps its settings, contacts and log.
    std::printf("halvora %s, program folder %s%s\n", kProductVersion, ProgramFolder().c_str(),
                RunsInstalled() ? " (installed: per-user folder)" : "");
    std::fflush(stdout);
}

TerminationWatcher::TerminationWatcher(std::function<void()> on_stop) : on_stop_(std::move(on_stop)) {
    thread_ = std::thread([this] {
        const sigset_t signals = WatchedSignals();
        bool stopping = false;
        for (;;) {
            int sig = 0;
            if (sigwait(&signals, &sig) != 0) {
                continue;
            }
            if (sig == SIGUSR1) {
                return;
            }
            // A second SIGINT or SIGTERM is taken and ignored.
            if (!stopping) {
                stopping = true;
                on_stop_();
            }
        }
    });
}

TerminationWatcher::~TerminationWatcher() {
    // SIGUSR1 is blocked but watched, so sigwait returns it and the thread ends before the join.
    pthread_kill(thread_.native_handle(), SIGUSR1);
    thread_.join();
}

}  // namespace halvora
