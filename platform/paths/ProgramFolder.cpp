#include "platform/paths/ProgramFolder.h"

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

std::filesystem::path ProgramFolder() {
    std::lock_guard guard(g_mutex);
    if (g_folder) {
        return *g_folder;
    }
    if (const char* home = std::getenv("HALVORA_HOME"); home != nullptr && *home != '\0') {
        return std::filesystem::absolute(home);
    }
    return ExecutableFolder();
}

void SetProgramFolder(const std::filesystem::path& folder) {
    std::lock_guard guard(g_mutex);
    g_folder = std::filesystem::absolute(folder);
}

#ifndef HALVORA_DATA_DIR
#define HALVORA_DATA_DIR "/usr/local/share/halvora"
#endif

std::vector<std::filesystem::path> ShippedFolderPlaces(const std::string& name) {
    return {ProgramFolder() / name, ExecutableFolder() / name, std::filesystem::path(HALVORA_DATA_DIR) / name};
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
