// Thread wake-up floor: what one wake-up of a sleeping connection thread costs
// on this machine, without any of the program around it.
//
// N threads sleep on futex words (as the viewers' connection threads sleep on
// their shared wake-up); every PERIOD ms one producer rings them all, and each
// woken thread goes straight back to sleep. Printed: wake-ups a second, the
// process's CPU (user+sys per wall second) and CPU microseconds per wake-up.
// With one thread per viewer, viewers x wake-ups a second x this figure is the
// least CPU any fan-out can cost; the load tool's figures sit above it.
//
// Usage: wake_floor [--threads N] [--period MS] [--words K] [--seconds S]
//        (default 1000 threads, 160 ms, 1 word, 8 s)

#include <linux/futex.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "bench/load/OwnCpu.h"

namespace {

struct alignas(64) Word {
    std::atomic<std::uint32_t> sequence{0};
};

long Futex(std::atomic<std::uint32_t>* word, int op, std::uint32_t value) {
    return ::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(word), op, value, nullptr, nullptr, 0);
}

std::atomic<bool> g_stop{false};
std::atomic<long> g_wakes{0};

void* Sleeper(void* arg) {
    auto* word = static_cast<Word*>(arg);
    while (!g_stop.load()) {
        const std::uint32_t seen = word->sequence.load();
        Futex(&word->sequence, FUTEX_WAIT_PRIVATE, seen);
        g_wakes.fetch_add(1, std::memory_order_relaxed);
    }
    return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
    int threads = 1000;
    int period_ms = 160;
    int words = 1;
    int seconds = 8;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const auto value = [&] { return i + 1 < argc ? std::atoi(argv[++i]) : 0; };
        if (a == "--threads") threads = value();
        else if (a == "--period") period_ms = value();
        else if (a == "--words") words = value();
        else if (a == "--seconds") seconds = value();
        else {
            std::fprintf(stderr, "usage: wake_floor [--threads N] [--period MS] [--words K] [--seconds S]\n");
            return 2;
        }
    }
    if (threads < 1 || period_ms < 1 || words < 1 || seconds < 1) {
        std::fprintf(stderr, "wake_floor: every figure must be at least 1\n");
        return 2;
    }
    std::vector<Word> slots(static_cast<std::size_t>(words));
    std::vector<pthread_t> ids;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 128 * 1024);  // as the connection threads
    for (int i = 0; i < threads; ++i) {
        pthread_t id;
        if (pthread_create(&id, &attr, Sleeper, &slots[static_cast<std::size_t>(i % words)]) != 0) {
            std::fprintf(stderr, "wake_floor: thread %d could not start\n", i);
            break;
        }
        ids.push_back(id);
    }
    pthread_attr_destroy(&attr);
    std::this_thread::sleep_for(std::chrono::seconds(1));

    const auto ring = [&] {
        for (Word& w : slots) {
            w.sequence.fetch_add(1);
            Futex(&w.sequence, FUTEX_WAKE_PRIVATE, INT_MAX);
        }
    };
    const double cpu0 = halvora::bench::OwnCpuSeconds();
    const long wakes0 = g_wakes.load();
    const auto t0 = std::chrono::steady_clock::now();
    auto next = t0;
    while (std::chrono::steady_clock::now() - t0 < std::chrono::seconds(seconds)) {
        ring();
        next += std::chrono::milliseconds(period_ms);
        std::this_thread::sleep_until(next);
    }
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const double cpu = halvora::bench::OwnCpuSeconds() - cpu0;
    const long wakes = g_wakes.load() - wakes0;
    std::printf("threads %zu, words %d, ring every %d ms, %d s\n", ids.size(), words, period_ms, seconds);
    std::printf("wake-ups         %.0f a second\n", static_cast<double>(wakes) / wall);
    std::printf("process CPU      %.3f cores\n", cpu / wall);
    std::printf("per wake-up      %.1f us of CPU\n", wakes > 0 ? cpu * 1e6 / static_cast<double>(wakes) : 0.0);

    g_stop = true;
    ring();
    for (pthread_t id : ids) pthread_join(id, nullptr);
    return 0;
}
