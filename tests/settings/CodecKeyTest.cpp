/*
 * Tests CodecKey, a view of one fixed key in a RegistryStore. Opening it creates the key if it is
 * absent and keeps any values already there. Integers are stored as dword values and read back as
 * signed 32-bit numbers. The named getters and setters map to fixed value names and types.
 * Failures surface as RegistryError naming the file, the value and the reason. Store() builds a
 * new store on the same file at each call, so each check goes through a store other than the
 * key's.
 */
#include "platform/registry/CodecKey.h"

#include <cstdint>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/support/FileBytes.h"
#include "tests/support/ScopedEnvironmentVariable.h"
#include "tests/support/ScopedTempFolder.h"

namespace halvora {
namespace {

using test::ReadFileBytes;
using test::ScopedTempFolder;
using test::WriteFileBytes;
using ::testing::AllOf;
using ::testing::HasSubstr;

class CodecKeyTest : public ::testing::Test {
protected:
    // The fixture passes this path explicitly, so these tests do not depend on the environment,
    // except the one that sets XDG_CONFIG_HOME itself.
    RegistryStore Store() const { return RegistryStore(config_ / "halvora" / "user.reg"); }
    ScopedTempFolder config_;
};

TEST_F(CodecKeyTest, OpeningCreatesTheEmptyKey) {
    EXPECT_FALSE(Store().KeyExists(kCodecKeyPath));
    CodecKey key(Store());
    EXPECT_TRUE(Store().KeyExists(kCodecKeyPath));
    // After opening, the file holds the export header line, a blank line and the empty key
    // section.
    EXPECT_EQ(ReadFileBytes(Store().File()),
              "Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\Software\\DivXNetworks\\Divx4Windows]\n");
    EXPECT_EQ(key.Store().File(), Store().File());
}

TEST_F(CodecKeyTest, OpeningKeepsWhatIsThere) {
    Store().WriteDWord(kCodecKeyPath, "PortNumber", 8080);
    CodecKey key(Store());
    EXPECT_EQ(key.ReadInteger("PortNumber"), 8080);
}

TEST_F(CodecKeyTest, DefaultStoreIsTheUserRegistry) {
    test::ScopedEnvironmentVariable xdg("XDG_CONFIG_HOME");
    ::setenv("XDG_CONFIG_HOME", config_.Path().c_str(), 1);
    CodecKey key;
    EXPECT_EQ(key.Store().File(), config_ / "halvora" / "user.reg");
    EXPECT_TRUE(std::filesystem::exists(config_ / "halvora" / "user.reg"));
}

// The file holds eight lowercase hex digits of the two's-complement bits. For example, 20000 is
// 00004e20, -1 is ffffffff and INT32_MIN is 80000000. Each value must read back unchanged through
// ReadInteger, under either letter case, and through Bitrate().
TEST_F(CodecKeyTest, IntegersRoundTripAsSignedDWords) {
    CodecKey key(Store());
    const struct {
        std::int32_t value;
        const char* stored;
    } cases[] = {{20000, "dword:00004e20"},
                 {0, "dword:00000000"},
                 {-1, "dword:ffffffff"},
                 {INT32_MIN, "dword:80000000"},
                 {INT32_MAX, "dword:7fffffff"}};
    for (const auto& c : cases) {
        key.WriteInteger("Bitrate", c.value);
        EXPECT_EQ(key.ReadInteger("Bitrate"), c.value);
        EXPECT_EQ(key.ReadInteger("bitrate"), c.value) << "names are found without regard to case";
        EXPECT_EQ(key.Bitrate(), c.value);
        EXPECT_THAT(ReadFileBytes(Store().File()), HasSubstr(std::string("\"Bitrate\"=") + c.stored + "\n"));
    }
}

// A value that is absent, or that is stored as text, throws instead of giving a number. The
// message names the file, the value and the reason.
TEST_F(CodecKeyTest, ReadingMissingOrTextValueFails) {
    CodecKey key(Store());
    key.WriteString("FileSend", "/home/ann/show.str");
    EXPECT_EQ(Store().ReadString(kCodecKeyPath, "FileSend"), "/home/ann/show.str");

    const struct {
        const char* name;
        const char* reason;
    } cases[] = {{"Bitrate", "missing"}, {"FileSend", "not a 32-bit number"}};
    for (const auto& c : cases) {
        try {
            key.ReadInteger(c.name);
            ADD_FAILURE() << c.name << ": no RegistryError";
        } catch (const RegistryError& e) {
            EXPECT_THAT(e.what(), AllOf(HasSubstr(Store().File().string()), HasSubstr(c.name), HasSubstr(c.reason)));
        }
    }
}

// KeyFrameInterval is stored under the name "Max Keyframe Interval". Check the hex: 48000 is
// 0xbb80, 30 is 0x1e and 8080 is 0x1f90.
TEST_F(CodecKeyTest, EachValueHasItsNameAndType) {
    CodecKey key(Store());
    key.SetBitrate(48000);
    key.SetKeyFrameInterval(30);
    key.SetPortNumber(8080);
    key.SetFileSend("/srv/show.str");
    const std::string file = ReadFileBytes(Store().File());
    EXPECT_THAT(file, HasSubstr("\"Bitrate\"=dword:0000bb80\n"));
    EXPECT_THAT(file, HasSubstr("\"Max Keyframe Interval\"=dword:0000001e\n"));
    EXPECT_THAT(file, HasSubstr("\"PortNumber\"=dword:00001f90\n"));
    EXPECT_THAT(file, HasSubstr("\"FileSend\"=\"/srv/show.str\"\n"));
    EXPECT_EQ(key.Bitrate(), 48000);
    EXPECT_EQ(key.KeyFrameInterval(), 30);
    EXPECT_EQ(key.PortNumber(), 8080);
}

TEST_F(CodecKeyTest, KeyThatCannotBeCreatedThrows) {
    // A plain file sits where the store's folder must go, so the key cannot be created.
    WriteFileBytes(config_ / "halvora", "a file where the folder should be");
    EXPECT_THROW(CodecKey key(Store()), RegistryError);
}

TEST_F(CodecKeyTest, DamagedRegistryOpensEmptyAndIsRepairedByWrites) {
    std::filesystem::create_directories(config_ / "halvora");
    // Nine bytes starting with two NULs do not parse. Opening the key writes a fresh file, so the
    // store no longer reports damage, but Bitrate is absent until it is set.
    WriteFileBytes(Store().File(), std::string("\0\0garbage", 9));
    CodecKey key(Store());  // the key is created in a fresh file
    EXPECT_FALSE(key.Store().IsDamaged());
    EXPECT_THROW(key.Bitrate(), RegistryError);
    key.SetBitrate(20000);
    EXPECT_EQ(key.ReadInteger("Bitrate"), 20000);
}

}  // namespace
}  // namespace halvora
