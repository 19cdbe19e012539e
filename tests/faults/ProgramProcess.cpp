/*
 * Starts a program under posix_spawn and tracks it without ever blocking on it. The child's stdin
 * and stdout go to /dev/null and its stderr goes to a file of its own. The constructor builds the
 * environment and argv. Reap polls waitpid with WNOHANG and keeps the first status it gets.
 * Running, Signal, Wait and the destructor all go through Reap, so the child is reaped once and
 * never signalled after that. The free functions read one field of /proc/PID/status for any
 * process id.
 */
#include "tests/faults/ProgramProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <cstdint>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace halvora::faults {

using namespace std::chrono_literals;

ProgramProcess::ProgramProcess(const std::string& path, const std::vector<std::string>& args,
                               const std::map<std::string, std::string>& env, const std::filesystem::path& out_dir)
    : err_(out_dir / ("stderr." + std::to_string(::getpid()) + "." + std::to_string(reinterpret_cast<std::uintptr_t>(this)))) {
    std::vector<std::string> variables;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        // Drops any inherited variable that the caller sets, and any HALVORA_HOME, so each name
        // has one value. An entry with no '=' is matched by its whole text, because find returns
        // npos.
        if (env.count(entry.substr(0, entry.find('='))) == 0 && entry.rfind("HALVORA_HOME=", 0) != 0) {
            variables.push_back(entry);
        }
    }
    for (const auto& [name, value] : env) variables.push_back(name + "=" + value);
    std::vector<char*> envp;
    // Pointers are taken only once variables stops growing, because a push_back may move the
    // strings and leave earlier pointers dangling.
    for (auto& v : variables) envp.push_back(v.data());
    envp.push_back(nullptr);
    std::vector<std::string> argv_text{path};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    // The child starts with no signal blocked and every signal at its default action, whatever the
    // parent had masked or ignored.
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    const int rc = posix_spawn(&pid_, path.c_str(), &actions, &attr, argv.data(), envp.data());
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn reports failure through its return value, not through errno.
    if (rc != 0) {
        pid_ = -1;
        throw std::runtime_error("cannot start " + path);
    }
}

ProgramProcess::~ProgramProcess() {
    if (Running()) {
        ::kill(pid_, SIGKILL);
        Wait(30s);
    }
}

bool ProgramProcess::Running() {
    Reap();
    return pid_ > 0 && !status_;
}

void ProgramProcess::Signal(int sig) {
    if (Running()) ::kill(pid_, sig);
}

std::optional<int> ProgramProcess::Wait(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!Reap() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
    return status_;
}

std::string ProgramProcess::Err() const {
    std::ifstream in(err_, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool ProgramProcess::Reap() {
    if (status_ || pid_ <= 0) return status_.has_value();
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        // An exit code of 3 gives 3, and death by SIGKILL gives -9.
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
    }
    return status_.has_value();
}

namespace {
long StatusField(pid_t pid, const std::string& name) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line)) {
        // stol skips the tab after the colon and stops at " kB", so "VmRSS:\t 1234 kB" gives 1234.
        // A status file that cannot be opened, as for a reaped process, leaves the loop empty and
        // gives -1.
        if (line.rfind(name + ":", 0) == 0) return std::stol(line.substr(name.size() + 1));
    }
    return -1;
}
}  // namespace

long ProcessThreads(pid_t pid) { return StatusField(pid, "Threads"); }
long ProcessRssKb(pid_t pid) { return StatusField(pid, "VmRSS"); }

}  // namespace halvora::faults
