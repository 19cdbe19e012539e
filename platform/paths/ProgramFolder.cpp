#include "platform/paths/ProgramFolder.h"

#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <optional>
#include <system_error>

namespace halvora {
namespace {
std::mutex g_mutex;
std::optional<std::filesystem::path> g_folder;
}  // namespace

std::filesystem::path ExecutableFolder() {
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) {
        return std::filesystem::current_path();
    }
    return exe.parent_path();
}

namespace {

// Run from where it was built, and allowed to keep its files there. Asked
// for every settings or log file, so looked at once.
bool InBuildTree() {
    static const bool in_build_tree = [] {
        const std::filesystem::path folder = ExecutableFolder();
        std::error_code ec;
        return std::filesystem::exists(folder / "CMakeCache.txt", ec) && ::access(folder.c_str(), W_OK) == 0;
    }();
    return in_build_tree;
}

const char* NonEmpty(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' ? value : nullptr;
}

}  // namespace

std::filesystem::path UserDataFolder() {
    if (const char* data = NonEmpty("XDG_DATA_HOME"); data != nullptr && data[0] == '/') {
        return data;
    }
    if (const char* home = NonEmpty("HOME")) {
        return std::filesystem::path(home) / ".local" / "share";
    }
    return std::filesystem::temp_directory_path();
}

bool RunsInstalled() {
    {
        std::lock_guard guard(g_mutex);
        if (g_folder) {
            return false;
        }
    }
    return NonEmpty("HALVORA_HOME") == nullptr && !InBuildTree();
}

std::filesystem::path ProgramFolder() {
    {
        std::lock_guard guard(g_mutex);
        if (g_folder) {
            return *g_folder;
        }
    }
    if (const char* home = NonEmpty("HALVORA_HOME")) {
        return std::filesystem::absolute(home);
    }
    if (InBuildTree()) {
        return ExecutableFolder();
    }
    std::filesystem::path folder = UserDataFolder() / "halvora";
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);  // a failure shows when a file is written there
    return folder;
}

void SetProgramFolder(const std::filesystem::path& folder) {
    std::lock_guard guard(g_mutex);
    g_folder = std::filesystem::absolute(folder);
}

#ifndef HALVORA_DATA_DIR
#define HALVORA_DATA_DIR "/usr/local/share/halvora"
#endif
#ifndef HALVORA_DATA_DIR_FROM_BIN
#define HALVORA_DATA_DIR_FROM_BIN "../share/halvora"
#endif

std::vector<std::filesystem::path> ShippedFolderPlaces(const std::string& name) {
    // The installed data folder is found from the executable first, so that
    // an install under any prefix (a package, a test) finds its own.
    return {ProgramFolder() / name, ExecutableFolder() / name,
            (ExecutableFolder() / HALVORA_DATA_DIR_FROM_BIN / name).lexically_normal(),
            std::filesystem::path(HALVORA_DATA_DIR) / name};
}

std::filesystem::path ShippedFolder(const std::string& name) {
    const auto places = ShippedFolderPlaces(name);
    for (const auto& place : places) {
        std::error_code ec;
        if (std::filesystem::is_directory(place, ec) && !std::filesystem::is_empty(place, ec) && !ec) {
            return place;
        }
    }
    return places.front();
}

}  // namespace halvora
