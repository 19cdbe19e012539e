#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace halvora::faults {

// A child process with its own environment (the given variables replace those
// of the same name) and its output in files.
class ProgramProcess {
public:
    ProgramProcess(const std::string& path, const std::vector<std::string>& args,
                   const std::map<std::string, std::string>& env, const std::filesystem::path& out_dir);
    ~ProgramProcess();  // SIGKILL if still running
    ProgramProcess(const ProgramProcess&) = delete;
    ProgramProcess& operator=(const ProgramProcess&) = delete;

    pid_t Pid() const { return pid_; }
    bool Running();
    void Signal(int sig);
    // The exit status, or -signal when a signal ended it; nullopt on time-out.
    std::optional<int> Wait(std::chrono::milliseconds timeout);
    std::string Err() const;

private:
    bool Reap();
    std::filesystem::path err_;
    pid_t pid_ = -1;
    std::optional<int> status_;
};

// From /proc/PID/status: the number of threads and the resident set in KiB; -1
// when the process is gone.
long ProcessThreads(pid_t pid);
long ProcessRssKb(pid_t pid);

}  // namespace halvora::faults
