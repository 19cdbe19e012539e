/*
 * Provides property checks that print and abort, a watch on the largest single allocation through
 * sanitizer malloc hooks, and a per-process scratch folder with file helpers.
 * AllocationWatch::Start must run before the code under test and RequireAllocationsAtMost after
 * it, because Start resets the shared maximum that the hook raises. Without an address sanitizer
 * build the hooks are never installed, so Largest stays 0 and every bound check passes.
 */
#include "fuzz/FuzzSupport.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <system_error>

#include "common/CLog.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
// Either compiler's way of reporting that the address sanitizer is on enables the hooks.
#define HALVORA_FUZZ_HOOKS 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define HALVORA_FUZZ_HOOKS 1
#endif

#ifdef HALVORA_FUZZ_HOOKS
// From the sanitizer runtime (clang's and gcc's alike); declared here since
// gcc does not ship the header that declares it.
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*, std::size_t),
                                                         void (*free_hook)(const volatile void*));
#endif

namespace fuzz {
namespace {

// Holds the largest single allocation size since the last Start; it is raised from any thread,
// hence atomic.
std::atomic<std::size_t> g_largest{0};

#ifdef HALVORA_FUZZ_HOOKS
void OnMalloc(const volatile void*, std::size_t size) {
    std::size_t seen = g_largest.load(std::memory_order_relaxed);
    // The loop retries only while size is still larger, and a failed exchange reloads seen, so
    // concurrent hooks keep the true maximum.
    while (size > seen && !g_largest.compare_exchange_weak(seen, size, std::memory_order_relaxed)) {
    }
}
void OnFree(const volatile void*) {}

bool InstallHooks() {
    __sanitizer_install_malloc_and_free_hooks(OnMalloc, OnFree);
    return true;
}
#endif

}  // namespace

void Require(bool ok, const char* property) {
    if (!ok) {
        std::fprintf(stderr, "property failed: %s\n", property);
        std::abort();
    }
}

void RequireEqual(std::string_view got, std::string_view want, const char* property) {
    if (got != want) {
        std::fprintf(stderr, "property failed: %s\n  got  (%zu bytes): ", property, got.size());
        // Both sides are printed as hex, at most 200 bytes each, so binary data stays readable.
        for (unsigned char c : got.substr(0, 200))
            std::fprintf(stderr, "%02x", c);
        std::fprintf(stderr, "\n  want (%zu bytes): ", want.size());
        for (unsigned char c : want.substr(0, 200))
            std::fprintf(stderr, "%02x", c);
        std::fprintf(stderr, "\n");
        std::abort();
    }
}

void AllocationWatch::Start() {
#ifdef HALVORA_FUZZ_HOOKS
    // The function-local static installs the hooks once per process, on the first Start.
    static const bool installed = InstallHooks();
    (void)installed;
#endif
    g_largest.store(0, std::memory_order_relaxed);
}

std::size_t AllocationWatch::Largest() { return g_largest.load(std::memory_order_relaxed); }

void RequireAllocationsAtMost(std::size_t bound, const char* reader) {
    const std::size_t largest = AllocationWatch::Largest();
    if (largest > bound) {
        std::fprintf(stderr, "property failed: %s allocated %zu bytes at once, more than the %zu its input allows\n",
                     reader, largest, bound);
        std::abort();
    }
}

const std::filesystem::path& ScratchFolder() {
    static const std::filesystem::path folder = [] {
        std::error_code ec;
        std::filesystem::path base = "/dev/shm";
        // The RAM-backed /dev/shm is preferred when it is writable; otherwise the system temp
        // directory is used.
        if (!std::filesystem::is_directory(base, ec) || ::access(base.c_str(), W_OK) != 0) {
            base = std::filesystem::temp_directory_path();
        }
        std::string pattern = (base / "halvora-fuzz-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            std::perror("mkdtemp");
            std::abort();
        }
        const std::filesystem::path made(pattern);
        // A symlink to /dev/null makes errors.log discard whatever is written to it, and a failure
        // to create it is ignored through ec.
        std::filesystem::create_symlink("/dev/null", made / "errors.log", ec);
        halvora::CLog::Instance().SetFolder(made);
        // Removed at exit; a crash leaves it behind in the RAM disk's folder.
        static const std::string keep = made.string();
        // A lambda passed to atexit cannot capture, so the path is held in a static.
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(keep, ignored);
        });
        return made;
    }();
    return folder;
}

void WriteFile(const std::filesystem::path& path, const std::uint8_t* data, std::size_t size) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    Require(f != nullptr, "scratch file can be created");
    // fwrite is skipped for empty input, so a null data pointer with size 0 never reaches it.
    if (size > 0)
        Require(std::fwrite(data, 1, size, f) == size, "scratch file can be written");
    Require(std::fclose(f) == 0, "scratch file can be closed");
}

std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    // The whole file is read as binary, and a file that cannot be opened gives an empty string.
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace fuzz
