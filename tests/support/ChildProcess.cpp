/*
 * Starts a program as a child process with posix_spawn, its standard output and error sent to
 * files and its environment built from this process's own with the command's changes applied. The
 * constructor spawns, and Running, Signal, Wait and the destructor all go through Reap. Reap polls
 * waitpid without blocking and caches the exit status, so a reaped pid is never waited on or
 * signalled again. Out and Err read the capture files back at any time. Two free functions read
 * single fields from /proc/PID/status.
 */
#include "tests/support/ChildProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "tests/support/FileBytes.h"

extern char** environ;

namespace halvora::test {
namespace {

using namespace std::chrono_literals;

// Children of one test process may share an output folder: each gets names of
// its own.
std::string UniqueStem() {
    // fetch_add is atomic, so children started from several threads still get distinct numbers;
    // the third child of pid 4242 gets the stem "child.4242.2".
    static std::atomic<unsigned> next{0};
    return "child." + std::to_string(::getpid()) + "." + std::to_string(next.fetch_add(1));
}

std::vector<std::string> ChildEnvironment(const ChildCommand& command) {
    std::vector<std::string> variables;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        // An entry without '=' makes find return npos, so the whole entry is taken as the name.
        const std::string name = entry.substr(0, entry.find('='));
        // A name in env drops the inherited entry and the override is appended below. With LANG=en
        // inherited and env {LANG: C}, the child sees only LANG=C.
        if (command.env.count(name) == 0 &&
            std::find(command.unset.begin(), command.unset.end(), name) == command.unset.end()) {
            variables.push_back(entry);
        }
    }
    for (const auto& [name, value] : command.env) {
        variables.push_back(name + "=" + value);
    }
    return variables;
}

// The pointers point into the strings' own buffers, so texts must outlive the result and stay
// unchanged; the trailing nullptr ends the list as argv and envp require.
std::vector<char*> Pointers(std::vector<std::string>& texts) {
    std::vector<char*> out;
    for (auto& t : texts) {
        out.push_back(t.data());
    }
    out.push_back(nullptr);
    return out;
}

}  // namespace

ChildProcess::ChildProcess(const ChildCommand& command, const std::filesystem::path& out_dir) {
    const std::string stem = UniqueStem();
    out_ = out_dir / (stem + ".out");
    // With one_output both paths name the same file, which is why Err() then returns the same
    // bytes as Out().
    err_ = command.one_output ? out_ : out_dir / (stem + ".err");

    std::vector<std::string> variables = ChildEnvironment(command);
    std::vector<char*> envp = Pointers(variables);
    std::vector<std::string> argv_text{command.program.string()};
    argv_text.insert(argv_text.end(), command.args.begin(), command.args.end());
    std::vector<char*> argv = Pointers(argv_text);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Standard input comes from /dev/null, so a child that reads input sees end of file at once
    // instead of blocking.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (command.one_output) {
        // The dup2 runs after fd 1 is opened, because file actions run in order; stderr then
        // shares the same open file and offset, so the two streams interleave without overwriting
        // each other.
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
    } else {
        posix_spawn_file_actions_addopen(&actions, 2, err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    }
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none;
    sigset_t all;
    sigemptyset(&none);
    sigfillset(&all);
    // An empty mask and default dispositions keep the child from inheriting signals that the test
    // process blocks or ignores.
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    // posix_spawn does no PATH search, so program must be a path to the file itself.
    const int rc = posix_spawn(&pid_, argv_text[0].c_str(), &actions, &attr, argv.data(), envp.data());
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        // Resetting pid_ makes Running() false, so a failed start is never signalled or waited on.
        pid_ = -1;
        throw std::runtime_error("cannot start " + argv_text[0]);
    }
}

ChildProcess::~ChildProcess() {
    if (Running()) {
        ::kill(pid_, SIGKILL);
        // The wait reaps the killed child, so no zombie is left behind.
        Wait(30s);
    }
}

bool ChildProcess::Running() {
    Reap();
    return pid_ > 0 && !status_;
}

void ChildProcess::Signal(int sig) {
    if (Running()) {
        ::kill(pid_, sig);
    }
}

std::optional<int> ChildProcess::Wait(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // The loop polls every 5 ms until reaped or past the deadline; a zero timeout still makes one
    // Reap attempt.
    while (!Reap() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(5ms);
    }
    return status_;
}

std::string ChildProcess::Out() const { return ReadFileBytes(out_); }
std::string ChildProcess::Err() const { return ReadFileBytes(err_); }

bool ChildProcess::Reap() {
    // Once a status is cached, waitpid is not called again, because the pid may already belong to
    // another process.
    if (status_ || pid_ <= 0) {
        return status_.has_value();
    }
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        // A normal exit with code 3 gives 3; death by SIGKILL (9) gives -9.
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
    }
    return status_.has_value();
}

namespace {

long StatusField(pid_t pid, const std::string& name) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line)) {
        // rfind at position 0 is a prefix test. "VmRSS:   1234 kB" gives 1234, since stol skips
        // the blanks and stops at " kB".
        if (line.rfind(name + ":", 0) == 0) {
            return std::stol(line.substr(name.size() + 1));
        }
    }
    // A process that is gone leaves no file to open, so getline fails at once and -1 is returned.
    return -1;
}

}  // namespace

long ProcessThreads(pid_t pid) { return StatusField(pid, "Threads"); }
long ProcessRssKb(pid_t pid) { return StatusField(pid, "VmRSS"); }

}  // namespace halvora::test
