#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace halvora::test {

// What to start: the program, its arguments (without argv[0]) and how its
// environment differs from this process's.
struct ChildCommand {
    ChildCommand(std::filesystem::path path, std::vector<std::string> arguments = {},
                 std::map<std::string, std::string> set = {}, std::vector<std::string> left_out = {},
                 bool merged_output = false)
        : program(std::move(path)), args(std::move(arguments)), env(std::move(set)), unset(std::move(left_out)),
          one_output(merged_output) {}

    std::filesystem::path program;
    std::vector<std::string> args;
    std::map<std::string, std::string> env;  // set for the child, replacing ours
    std::vector<std::string> unset;          // left out of the child's environment
    bool one_output = false;                 // standard error into the standard output file
};

// A program run as a child process: standard input from /dev/null, its output
// in files of its own under out_dir, default signal handling and nothing
// blocked. Every wait is bounded; a child still running when the object goes
// is killed and reaped.
class ChildProcess {
public:
    ChildProcess(const ChildCommand& command, const std::filesystem::path& out_dir);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t Pid() const { return pid_; }
    bool Running();
    // Sends sig while the child runs (never to a reaped pid, which the system
    // may have handed on).
    void Signal(int sig);
    // The exit status, or -signal when a signal ended it; nullopt when it has
    // not ended by the time-out.
    std::optional<int> Wait(std::chrono::milliseconds timeout);

    std::string Out() const;
    std::string Err() const;  // with one_output, the same as Out()

private:
    bool Reap();

    std::filesystem::path out_;
    std::filesystem::path err_;
    pid_t pid_ = -1;
    std::optional<int> status_;
};

// From /proc/PID/status: the number of threads and the resident set in KiB; -1
// when the process is gone.
long ProcessThreads(pid_t pid);
long ProcessRssKb(pid_t pid);

}  // namespace halvora::test
