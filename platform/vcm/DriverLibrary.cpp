/*
 * Finds a codec driver file in an ordered list of folders and loads it with the dynamic loader.
 * The result keeps the handle, the exported driver procedure and the path the file came from. The
 * folder list comes from an environment override, or else from the executable's folder and
 * build-time defaults. The first folder holding a regular file of that name decides the outcome: a
 * load failure there ends the search.
 */
#include "platform/vcm/DriverLibrary.h"

#include <dlfcn.h>

#include <cstdlib>
#include <system_error>

#include "platform/paths/ProgramFolder.h"

#ifndef HALVORA_DRIVER_INSTALL_DIR
// Build-time defaults that -D can replace; the second is relative to the executable's folder, so
// /opt/x/bin leads to /opt/x/lib/halvora.
#define HALVORA_DRIVER_INSTALL_DIR "/usr/local/lib/halvora"
#endif
#ifndef HALVORA_DRIVER_DIR_FROM_BIN
#define HALVORA_DRIVER_DIR_FROM_BIN "../lib/halvora"
#endif

namespace halvora::vcm {

std::vector<std::filesystem::path> DriverSearchFolders() {
    // An empty value counts as unset.
    if (const char* folder = std::getenv("HALVORA_DRIVER_PATH"); folder != nullptr && *folder != '\0') {
        return {std::filesystem::path(folder)};
    }
    // Installed, the driver is found from the executable first, so that an
    // install under any prefix uses its own.
    return {ExecutableFolder() / "drivers", (ExecutableFolder() / HALVORA_DRIVER_DIR_FROM_BIN).lexically_normal(),
            std::filesystem::path(HALVORA_DRIVER_INSTALL_DIR)};
}

std::shared_ptr<DriverLibrary> DriverLibrary::Load(std::string_view file_name, std::string* why) {
    auto fail = [why](std::string reason) -> std::shared_ptr<DriverLibrary> {
        if (why != nullptr) {
            *why = std::move(reason);
        }
        return nullptr;
    };
    const std::filesystem::path name(file_name);
    // Rejects any name with a folder part, such as "a/b.so", so the search folders are the only
    // places a driver comes from.
    if (file_name.empty() || name.has_parent_path() || name.filename() != name) {
        return fail("driver file name \"" + std::string(file_name) + "\" is not a bare file name");
    }
    for (const auto& folder : DriverSearchFolders()) {
        const auto candidate = folder / name;
        std::error_code ec;
        // A missing file and a failed probe both just move on to the next folder; passing ec keeps
        // is_regular_file from throwing.
        if (!std::filesystem::is_regular_file(candidate, ec)) {
            continue;
        }
        // RTLD_NOW resolves every symbol at load, so a missing dependency fails here and not at a
        // later message; RTLD_LOCAL keeps one driver's symbols from binding another's.
        void* handle = dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
        if (handle == nullptr) {
            const char* error = dlerror();
            // A file that is found but cannot be loaded stops the search; later folders are not
            // tried.
            return fail(candidate.string() + ": " + (error != nullptr ? error : "cannot be loaded"));
        }
        auto proc = reinterpret_cast<DriverProc>(dlsym(handle, kDriverProcName));
        if (proc == nullptr) {
            // No DriverLibrary will own this handle, so it is released here.
            dlclose(handle);
            return fail(candidate.string() + ": exports no " + kDriverProcName);
        }
        // The constructor is private, so make_shared cannot reach it; only Load creates instances.
        return std::shared_ptr<DriverLibrary>(new DriverLibrary(handle, proc, candidate));
    }
    std::string searched;
    // Lists the folders again for the message, comma-separated, e.g. "x.so not found in /a, /b".
    for (const auto& folder : DriverSearchFolders()) {
        searched += (searched.empty() ? "" : ", ") + folder.string();
    }
    return fail(std::string(file_name) + " not found in " + searched);
}

DriverLibrary::DriverLibrary(void* handle, DriverProc proc, std::filesystem::path file)
    : handle_(handle), proc_(proc), file_(std::move(file)) {}

DriverLibrary::~DriverLibrary() {
    // Drops our reference; RTLD_NODELETE keeps the code mapped.
    dlclose(handle_);
}

}  // namespace halvora::vcm
