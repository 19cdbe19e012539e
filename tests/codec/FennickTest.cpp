// fennick, run as the built program against a fresh registry.

#include <gtest/gtest.h>

#include <climits>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "platform/registry/CodecKey.h"
#include "platform/registry/RegistryStore.h"
#include "platform/vcm/CodecManager.h"
#include "tests/support/CodecTestEnvironment.h"
#include "tests/support/FileBytes.h"
#include "tests/support/ScopedTempFolder.h"

namespace halvora {
namespace {

using test::CodecTestEnvironment;

using test::ReadFileBytes;
using test::WriteFileBytes;

// What a completed run must leave: the driver registered and the three values.
void ExpectPrepared(const RegistryStore& store) {
    // fennick registers the driver name under vidc.Dvxx in the drivers key, and writes three DWORD
    // defaults in the codec key.
    EXPECT_EQ(store.ReadString(vcm::kDriversKeyPath, "vidc.Dvxx"), "divxx.so");
    EXPECT_EQ(store.ReadDWord(kCodecKeyPath, "Bitrate"), 20000u);
    EXPECT_EQ(store.ReadDWord(kCodecKeyPath, "Max Keyframe Interval"), 10u);
    EXPECT_EQ(store.ReadDWord(kCodecKeyPath, "PortNumber"), 80u);
}

TEST(Fennick, PreparesAnEmptyRegistrySilently) {
    CodecTestEnvironment env;
    const auto result = env.RunFennick();
    EXPECT_EQ(result.exit_code, 0);
    // The success path is silent: nothing is written to stdout or stderr.
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "");
    ExpectPrepared(RegistryStore(env.RegistryFile()));
}

TEST(Fennick, SecondRunLeavesTheSameFile) {
    CodecTestEnvironment env;
    ASSERT_EQ(env.RunFennick().exit_code, 0);
    const std::string once = ReadFileBytes(env.RegistryFile());
    ASSERT_EQ(env.RunFennick().exit_code, 0);
    // A second run over a prepared registry must leave the file byte for byte the same.
    EXPECT_EQ(ReadFileBytes(env.RegistryFile()), once);
}

// An earlier registration and the operator's own settings are replaced; what
// fennick does not own stays.
TEST(Fennick, ResetsItsValuesAndReRegistersButKeepsTheRest) {
    CodecTestEnvironment env;
    RegistryStore store(env.RegistryFile());
    // Stale values of fennick's own are mixed with entries it does not own (vidc.XVID and
    // FileSend), to check which ones it overwrites.
    store.WriteString(vcm::kDriversKeyPath, "vidc.Dvxx", "olddivx.so");
    store.WriteString(vcm::kDriversKeyPath, "vidc.XVID", "xvid.so");
    store.WriteDWord(kCodecKeyPath, "Bitrate", 300000);
    store.WriteDWord(kCodecKeyPath, "PortNumber", 8080);
    store.WriteString(kCodecKeyPath, "FileSend", "/home/ann/show.str");
    // A string where a number belongs is replaced by the number.
    store.WriteString(kCodecKeyPath, "Max Keyframe Interval", "ten");

    const auto result = env.RunFennick();
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.err, "");
    ExpectPrepared(store);
    // The registration of another driver and the unrelated string survive the run.
    EXPECT_EQ(store.ReadString(vcm::kDriversKeyPath, "vidc.XVID"), "xvid.so");
    EXPECT_EQ(store.ReadString(kCodecKeyPath, "FileSend"), "/home/ann/show.str");
}

// For launchers and services: a first start prepares everything, later ones
// keep what the operator set.
TEST(Fennick, IfMissingPreparesOnceAndThenKeepsTheOperatorsSettings) {
    CodecTestEnvironment env;
    auto result = env.RunFennick({"--if-missing"});
    EXPECT_EQ(result.exit_code, 0) << result.err;
    RegistryStore store(env.RegistryFile());
    ExpectPrepared(store);
    // These stand in for the operator's own choices, made after the first preparation.
    store.WriteDWord(kCodecKeyPath, "Bitrate", 300000);
    store.WriteDWord(kCodecKeyPath, "PortNumber", 8080);
    const std::string set = ReadFileBytes(env.RegistryFile());
    result = env.RunFennick({"--if-missing"});
    EXPECT_EQ(result.exit_code, 0) << result.err;
    // With --if-missing, a registry that is already prepared is left exactly as it was, byte for
    // byte.
    EXPECT_EQ(ReadFileBytes(env.RegistryFile()), set);
    // Without it, a run is a fresh start.
    ASSERT_EQ(env.RunFennick().exit_code, 0);
    ExpectPrepared(RegistryStore(env.RegistryFile()));
}

TEST(Fennick, RefusesAnUnknownOptionAndChangesNothing) {
    CodecTestEnvironment env;
    const auto result = env.RunFennick({"--bogus"});
    // An unknown option gives exit code 2. The message names the option, and the registry file is
    // never created.
    EXPECT_EQ(result.exit_code, 2);
    EXPECT_NE(result.err.find("--bogus"), std::string::npos) << result.err;
    EXPECT_FALSE(std::filesystem::exists(env.RegistryFile()));
}

TEST(Fennick, DamagedRegistryIsReportedAndRewritten) {
    CodecTestEnvironment env;
    // The 11 bytes are written as-is, so that RegistryStore reports the file as damaged. The
    // assertion that follows confirms this precondition before fennick runs.
    WriteFileBytes(env.RegistryFile(), std::string("\x00\x01garbage\xff\xfe", 11));
    ASSERT_TRUE(RegistryStore(env.RegistryFile()).IsDamaged());

    const auto result = env.RunFennick();
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.out, "");
    // A damaged file is reported in exactly one line that says "damaged" and names the path.
    // fennick still exits 0 and leaves a prepared, readable registry.
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
    EXPECT_NE(result.err.find("damaged"), std::string::npos) << result.err;
    EXPECT_NE(result.err.find(env.RegistryFile().string()), std::string::npos) << result.err;
    const RegistryStore store(env.RegistryFile());
    EXPECT_FALSE(store.IsDamaged());
    ExpectPrepared(store);
}

// Ways to make the registry impossible to write.
struct UnwritableCase {
    const char* name;
    // Only the read-only folder case relies on permission bits.
    bool needs_permissions;  // root writes anywhere: skipped when run as root
    // Called with the config home before fennick runs, to arrange the obstacle.
    void (*prepare)(const std::filesystem::path& config_home);
};

void PrintTo(const UnwritableCase& c, std::ostream* os) { *os << c.name; }

class FennickUnwritable : public ::testing::TestWithParam<UnwritableCase> {};

TEST_P(FennickUnwritable, ExitsOneWithOneLineNamingTheFile) {
    // geteuid() == 0 means the process runs as root, where permission bits would not stop the
    // write.
    if (GetParam().needs_permissions && geteuid() == 0) {
        GTEST_SKIP() << "root ignores folder permissions";
    }
    const test::ScopedTempFolder root;
    const auto config_home = root.Path() / "config";
    std::filesystem::create_directories(config_home);
    GetParam().prepare(config_home);

    // The registry is expected at config_home/halvora/user.reg, which is the path the error line
    // must contain.
    const auto result = test::RunFennick(config_home);
    // Exit code 1 means the registry could not be written, as distinct from 2 for a bad option.
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
    EXPECT_NE(result.err.find((config_home / "halvora" / "user.reg").string()), std::string::npos) << result.err;
}

INSTANTIATE_TEST_SUITE_P(
    Ways, FennickUnwritable,
    ::testing::Values(
        UnwritableCase{"RegistryFolderIsAFile", false,
                       [](const std::filesystem::path& home) { WriteFileBytes(home / "halvora", "not a folder"); }},
        // Holds for root as well: user.reg leads to a place so deep in the tree
        // that the file's name still fits the path limit but the temporary
        // file written beside it no longer does.
        UnwritableCase{"NoRoomForATemporaryFile", false,
                       [](const std::filesystem::path& home) {
                           std::filesystem::path deep = home / "deep";
                           // want is the longest the folder path may be so that the folder plus
                           // "/user.reg" still fits in PATH_MAX with its terminating byte. With
                           // PATH_MAX at 4096, want is 4086.
                           const std::size_t want = PATH_MAX - 1 - std::string_view("/user.reg").size();
                           // Components of 200 characters keep each name well under the usual
                           // limit of 255 for a single name.
                           while (deep.string().size() + 1 + 200 < want)
                               deep /= std::string(200, 'd');
                           // The last component fills the path to exactly want characters: one
                           // separator plus the remaining count.
                           deep /= std::string(want - deep.string().size() - 1, 'e');
                           std::filesystem::create_directories(deep);
                           WriteFileBytes(deep / "user.reg", "");
                           std::filesystem::create_directories(home / "halvora");
                           // The symlink puts the deep file at the place where fennick expects the
                           // registry.
                           std::filesystem::create_symlink(deep / "user.reg", home / "halvora" / "user.reg");
                       }},
        UnwritableCase{"RegistryFolderIsReadOnly", true,
                       [](const std::filesystem::path& home) {
                           std::filesystem::create_directories(home / "halvora");
                           // The owner can read and enter the folder but not write to it, so no
                           // file can be created inside.
                           std::filesystem::permissions(home / "halvora", std::filesystem::perms::owner_read |
                                                                              std::filesystem::perms::owner_exec);
                       }}),
    [](const ::testing::TestParamInfo<UnwritableCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace halvora
