#include "tests/support/CodecTestEnvironment.h"

#include <chrono>

#include "platform/registry/CodecKey.h"
#include "platform/registry/RegistryStore.h"
#include "tests/support/ChildProcess.h"

namespace halvora::test {
namespace {

// Creates the folder and returns its path as text (for the variables below,
// which must hold their text before the folder members exist).
std::string Prepared(const std::filesystem::path& folder) {
    std::filesystem::create_directories(folder);
    return folder.string();
}

}  // namespace

std::filesystem::path FennickExecutable() { return HALVORA_TEST_FENNICK; }
std::filesystem::path BuiltDriverFolder() { return HALVORA_TEST_DRIVER_DIR; }

ProgramResult RunFennick(const std::filesystem::path& config_home, std::vector<std::string> args) {
    using namespace std::chrono_literals;
    const ScopedTempFolder capture;
    ChildProcess fennick({FennickExecutable(), std::move(args), {{"XDG_CONFIG_HOME", config_home.string()}}},
                         capture.Path());
    // fennick takes well under a second; a hung one is killed, not waited for.
    const auto status = fennick.Wait(120s);
    ProgramResult result;
    result.exit_code = status && *status >= 0 ? *status : -1;
    result.out = fennick.Out();
    result.err = fennick.Err();
    return result;
}

CodecTestEnvironment::CodecTestEnvironment()
    : config_home_("XDG_CONFIG_HOME", Prepared(folder_.Path() / "config").c_str()),
      program_home_("HALVORA_HOME", Prepared(folder_.Path() / "home").c_str()),
      driver_path_("HALVORA_DRIVER_PATH", BuiltDriverFolder().c_str()) {}

ProgramResult CodecTestEnvironment::RunFennick(std::vector<std::string> args) const {
    return test::RunFennick(ConfigHome(), std::move(args));
}

void CodecTestEnvironment::SetCodecValue(std::string_view name, std::uint32_t value) const {
    RegistryStore(RegistryFile()).WriteDWord(kCodecKeyPath, name, value);
}

}  // namespace halvora::test
