/*
 * Tests RegistryStore, which keeps current-user keys holding dword and string values in a registry
 * export text file. That file sits under XDG_CONFIG_HOME when it is an absolute path and under
 * HOME otherwise. Key and value names match without regard to ASCII letter case, and the first
 * stored spelling is kept. A file that does not parse reads as empty and reports damage; the next
 * write moves it aside as ".damaged" and starts afresh. Names, texts and file size are checked
 * before any write. Writes hold a lock file and replace the file whole, so concurrent threads or
 * processes and killed writers always leave a whole file. The Registry fixture points
 * XDG_CONFIG_HOME at a temporary folder before each test.
 */
#include "platform/registry/RegistryStore.h"

#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/support/ChildProcess.h"
#include "tests/support/FileBytes.h"
#include "tests/support/ScopedEnvironmentVariable.h"
#include "tests/support/ScopedTempFolder.h"

namespace halvora {
namespace {

using namespace std::chrono_literals;
using test::ChildCommand;
using test::ChildProcess;
using test::ReadFileBytes;
using test::ScopedEnvironmentVariable;
using test::ScopedTempFolder;
using test::WriteFileBytes;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

constexpr std::string_view kKey = "Software\\DivXNetworks\\Divx4Windows";

// Every test gets its own configuration folder, never the user's.
class Registry : public ::testing::Test {
protected:
    // Runs before each test, so a store built without a path lands in this test's folder.
    void SetUp() override { ::setenv("XDG_CONFIG_HOME", config_.Path().c_str(), 1); }

    std::filesystem::path RegFile() const { return config_ / "halvora" / "user.reg"; }
    // Creates the folder and writes the text raw, bypassing the store, to plant files the store
    // itself would not write.
    void PutFile(std::string_view text) const {
        std::filesystem::create_directories(RegFile().parent_path());
        WriteFileBytes(RegFile(), text);
    }

    ScopedEnvironmentVariable xdg_{"XDG_CONFIG_HOME"};
    ScopedTempFolder config_;
};

// An empty, unset or relative XDG_CONFIG_HOME falls back to HOME followed by .config.
TEST(UserRegistryPath, FollowsXdgConfigHomeElseHome) {
    ScopedEnvironmentVariable xdg("XDG_CONFIG_HOME");
    ScopedEnvironmentVariable home("HOME");
    ::setenv("HOME", "/home/ann", 1);
    struct Case {
        const char* xdg;  // nullptr: unset
        const char* expected;
    } cases[] = {
        {"/tmp/cfg", "/tmp/cfg/halvora/user.reg"},
        {"", "/home/ann/.config/halvora/user.reg"},
        {nullptr, "/home/ann/.config/halvora/user.reg"},
        {"relative/cfg", "/home/ann/.config/halvora/user.reg"},  // not a valid base folder
    };
    for (const Case& c : cases) {
        if (c.xdg) {
            ::setenv("XDG_CONFIG_HOME", c.xdg, 1);
        } else {
            ::unsetenv("XDG_CONFIG_HOME");
        }
        EXPECT_EQ(UserRegistryPath(), std::filesystem::path(c.expected)) << (c.xdg ? c.xdg : "(unset)");
    }
}

// A first write creates the folder and the file: the header line, a blank line, the key section,
// and then the values in the order they were written.
TEST_F(Registry, FirstWriteCreatesFolderAndFileInRegistryExportForm) {
    RegistryStore store;
    ASSERT_EQ(store.File(), RegFile());
    store.WriteDWord(kKey, "Bitrate", 20000);
    store.WriteString(kKey, "FileSend", "/home/ann/show.str");
    EXPECT_EQ(ReadFileBytes(RegFile()),
              "Windows Registry Editor Version 5.00\n"
              "\n"
              "[HKEY_CURRENT_USER\\Software\\DivXNetworks\\Divx4Windows]\n"
              "\"Bitrate\"=dword:00004e20\n"
              "\"FileSend\"=\"/home/ann/show.str\"\n");
}

TEST_F(Registry, DWordsRoundTrip) {
    RegistryStore store;
    // The values sit on the signed and unsigned boundaries. A second store opened on the same file
    // must read the same value, so each write reaches the file.
    for (const std::uint32_t value : {0u, 1u, 20000u, 0x7fffffffu, 0x80000000u, 0xffffffffu}) {
        store.WriteDWord(kKey, "Bitrate", value);
        EXPECT_EQ(store.ReadDWord(kKey, "Bitrate"), value);
        EXPECT_EQ(RegistryStore(RegFile()).ReadDWord(kKey, "Bitrate"), value) << "a second store sees it";
    }
}

TEST_F(Registry, StringsRoundTripByteForByte) {
    RegistryStore store;
    // Includes an empty text, quotes and backslashes, line breaks and tabs, bytes that are not
    // UTF-8, and text shaped like a section header. None of them may mark the file damaged on
    // re-reading.
    const std::string texts[] = {
        "",
        "/home/ann/show.str",
        "C:\\Program Files\\a \"quoted\" name\\",
        "\\\\\"\"\\",
        "ends with backslash\\",
        "two\nlines\r\nand a\ttab",
        "\\n is not a line break",
        "UTF-8: Привет, мир",
        std::string("\xff\xfe windows-1251 \xcf\xf0\xe8", 14),
        "  spaces kept  ",
        "[HKEY_CURRENT_USER\\Fake]",
    };
    for (const std::string& text : texts) {
        store.WriteString(kKey, "FileSend", text);
        EXPECT_EQ(store.ReadString(kKey, "FileSend"), text);
        EXPECT_FALSE(store.IsDamaged()) << text;
    }
}

TEST_F(Registry, EscapesBackslashAndQuoteInFile) {
    RegistryStore store;
    store.WriteString("Software\\Halvora", "Na\"me", "a\\b\"c");
    // In the file, a quote becomes a backslash and a quote, and a backslash is doubled. This holds
    // in the value name as well as in the text.
    EXPECT_THAT(ReadFileBytes(RegFile()), HasSubstr("\n\"Na\\\"me\"=\"a\\\\b\\\"c\"\n"));
}

TEST_F(Registry, NamesMatchWithoutLetterCase) {
    RegistryStore store;
    store.WriteDWord(kKey, "Max Keyframe Interval", 10);
    // Both the key path and the value name match regardless of ASCII letter case.
    EXPECT_EQ(store.ReadDWord("SOFTWARE\\divxnetworks\\DIVX4WINDOWS", "max keyframe INTERVAL"), 10u);
    EXPECT_TRUE(store.KeyExists("software\\DIVXNETWORKS\\divx4windows"));

    // A write in other letter case replaces the value and keeps its stored spelling.
    store.WriteDWord("software\\divxnetworks\\divx4windows", "MAX KEYFRAME INTERVAL", 12);
    EXPECT_EQ(store.ReadDWord(kKey, "Max Keyframe Interval"), 12u);
    EXPECT_THAT(store.ValueNames(kKey), ElementsAre("Max Keyframe Interval"));
    EXPECT_THAT(ReadFileBytes(RegFile()), HasSubstr("[HKEY_CURRENT_USER\\Software\\DivXNetworks\\Divx4Windows]\n"));
}

// Reading a value as the other type gives nullopt. A write of the other type replaces the value
// under the same single name rather than adding a second one.
TEST_F(Registry, ReadsOfTheOtherTypeFailAndWritesReplaceTheType) {
    RegistryStore store;
    store.WriteDWord(kKey, "PortNumber", 80);
    EXPECT_EQ(store.ReadString(kKey, "PortNumber"), std::nullopt);

    store.WriteString(kKey, "PortNumber", "8080");
    EXPECT_EQ(store.ReadDWord(kKey, "PortNumber"), std::nullopt);
    EXPECT_EQ(store.ReadString(kKey, "PortNumber"), "8080");

    store.WriteDWord(kKey, "portnumber", 81);
    EXPECT_EQ(store.ReadDWord(kKey, "PortNumber"), 81u);
    EXPECT_EQ(store.ReadString(kKey, "PortNumber"), std::nullopt);
    EXPECT_THAT(store.ValueNames(kKey), ElementsAre("PortNumber"));
}

// Reads of a missing file report absence and create nothing. A value under another key, or a key
// with no values, also reads as absent.
TEST_F(Registry, MissingFileKeyOrValueReadsAsAbsentAndCreatesNothing) {
    RegistryStore store;
    EXPECT_EQ(store.ReadDWord(kKey, "Bitrate"), std::nullopt);
    EXPECT_EQ(store.ReadString(kKey, "FileSend"), std::nullopt);
    EXPECT_FALSE(store.KeyExists(kKey));
    EXPECT_THAT(store.ValueNames(kKey), IsEmpty());
    EXPECT_FALSE(store.IsDamaged());
    EXPECT_FALSE(std::filesystem::exists(RegFile().parent_path())) << "a read must not create the folder";

    store.WriteDWord("Software\\Other", "Bitrate", 1);
    EXPECT_EQ(store.ReadDWord(kKey, "Bitrate"), std::nullopt) << "value of another key";
    store.CreateKey(kKey);
    EXPECT_EQ(store.ReadDWord(kKey, "Bitrate"), std::nullopt) << "empty key";
}

// A stored key makes each of its parent paths exist. A shorter name that is only a prefix of a
// component is not a parent. The empty name is the key's default value and is written as @.
TEST_F(Registry, KeysValueNamesAndDeletion) {
    RegistryStore store;
    store.CreateKey(kKey);
    EXPECT_TRUE(store.KeyExists(kKey));
    EXPECT_TRUE(store.KeyExists("Software\\DivXNetworks")) << "a parent of a stored key exists";
    EXPECT_FALSE(store.KeyExists("Software\\DivX")) << "a name prefix is not a parent";
    EXPECT_FALSE(store.KeyExists("Software\\DivXNetworks\\Divx4Windows\\Sub"));

    store.WriteDWord(kKey, "Bitrate", 1);
    store.WriteString(kKey, "FileSend", "f");
    store.WriteDWord(kKey, "", 7);  // the key's default value
    EXPECT_THAT(store.ValueNames(kKey), ElementsAre("Bitrate", "FileSend", ""));
    EXPECT_THAT(ReadFileBytes(RegFile()), HasSubstr("\n@=dword:00000007\n"));
    EXPECT_EQ(store.ReadDWord(kKey, ""), 7u);

    // Deletion matches without regard to case. It returns false once the value is gone, or when
    // the key does not exist.
    EXPECT_TRUE(store.DeleteValue(kKey, "BITRATE"));
    EXPECT_FALSE(store.DeleteValue(kKey, "Bitrate"));
    EXPECT_FALSE(store.DeleteValue("Software\\Nowhere", "Bitrate"));
    EXPECT_THAT(store.ValueNames(kKey), ElementsAre("FileSend", ""));
    EXPECT_TRUE(store.KeyExists(kKey)) << "a key outlives its values";
}

// The file has a byte-order mark and the older header, CRLF line ends, a comment, a lowercase hive
// and uppercase hex. Bitrate appears twice and the later 0x10 wins. A repeated section for the
// same key adds PortNumber, where 0x50 is 80.
TEST_F(Registry, ReadsHandWrittenExportFiles) {
    // What an editor or the platform's own export tool may leave: the older
    // header, CRLF, comments, upper-case hex, spaces around '='.
    PutFile(
        "\xEF\xBB\xBFREGEDIT4\r\n"
        "\r\n"
        "; codec settings\r\n"
        "[hkey_current_user\\Software\\DivXNetworks\\Divx4Windows]\r\n"
        "\"Bitrate\" = DWORD:0000FFFF\r\n"
        "@=\"default\"\r\n"
        "\"Bitrate\"=dword:00000010\r\n"
        "\r\n"
        "[HKEY_CURRENT_USER\\Software\\DivXNetworks\\Divx4Windows]\r\n"
        "\"PortNumber\"=dword:00000050");
    RegistryStore store;
    EXPECT_FALSE(store.IsDamaged());
    EXPECT_EQ(store.ReadDWord(kKey, "Bitrate"), 0x10u) << "the later line wins";
    EXPECT_EQ(store.ReadDWord(kKey, "PortNumber"), 80u) << "a repeated key section adds to the key";
    EXPECT_EQ(store.ReadString(kKey, ""), "default");
}

// A zero-byte file is an empty registry, not a damaged one, so writing sets nothing aside.
TEST_F(Registry, EmptyFileIsAnEmptyRegistry) {
    PutFile("");
    RegistryStore store;
    EXPECT_FALSE(store.IsDamaged());
    store.WriteDWord(kKey, "Bitrate", 5);
    EXPECT_EQ(store.ReadDWord(kKey, "Bitrate"), 5u);
    EXPECT_FALSE(std::filesystem::exists(RegFile().string() + ".damaged"));
}

struct DamagedCase {
    const char* name;
    std::string text;
};
// Gives each parameter its name in test output instead of a dump of its bytes.
void PrintTo(const DamagedCase& c, std::ostream* os) { *os << c.name; }

// A valid start, so in each case built on it only the text after it is at fault.
const std::string kGood =
    "Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\Software\\DivXNetworks\\Divx4Windows]\n";

// Each case breaks one rule of the format. The cases cover a file that is not export text, a NUL
// inside a value, a cut at each kind of token, nine hex digits, a value type other than dword or
// string, an unknown escape, text after a closing quote, a value before any key, another hive, an
// empty path component, a second header and a file over kMaxFileBytes.
const DamagedCase kDamagedCases[] = {
    {"PlainText", "hello, this is not a registry file\n"},
    {"Binary", std::string("\x7f"
                           "ELF\x02\x01\x01\0\0\0",
                           10)},
    {"Utf16Export", std::string("\xff\xfeW\0i\0n\0", 8)},
    {"NulInsideValue", kGood + std::string("\"Bitrate\"=dword:000\0"
                                           "4e20\n",
                                           25)},
    {"TruncatedString", kGood + "\"FileSend\"=\"/home/ann/sh"},
    {"TruncatedDWord", kGood + "\"Bitrate\"=dword:00004e"},
    {"TruncatedName", kGood + "\"Bitra"},
    {"TruncatedSection", "Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\Software\\Div"},
    {"TooManyHexDigits", kGood + "\"Bitrate\"=dword:000004e20\n"},
    {"NotHex", kGood + "\"Bitrate\"=dword:0000ge20\n"},
    {"OtherValueType", kGood + "\"Data\"=hex:01,02\n"},
    {"UnknownEscape", kGood + "\"FileSend\"=\"a\\qb\"\n"},
    {"TextAfterString", kGood + "\"FileSend\"=\"a\" b\n"},
    {"ValueBeforeAnyKey", "\"Bitrate\"=dword:00004e20\n" + kGood},
    {"OtherHive", "[HKEY_LOCAL_MACHINE\\Software\\X]\n\"A\"=dword:00000001\n"},
    {"EmptyKeyComponent", "[HKEY_CURRENT_USER\\Software\\\\X]\n"},
    {"HeaderNotFirst", kGood + "Windows Registry Editor Version 5.00\n"},
    {"Oversized", kGood + "\"FileSend\"=\"" + std::string(RegistryStore::kMaxFileBytes, 'a') + "\"\n"},
};

class DamagedRegistry : public Registry, public ::testing::WithParamInterface<DamagedCase> {};

// A damaged file reads as empty, never throws, and the next write starts a
// fresh file while keeping the damaged one aside.
TEST_P(DamagedRegistry, ReadsAsEmptyAndIsReplacedByTheNextWrite) {
    // Each damaged file reads as empty in every accessor. The first write clears the damage flag,
    // and the damaged bytes are kept unchanged in the .damaged file.
    const std::string& text = GetParam().text;
    PutFile(text);
    RegistryStore store;
    EXPECT_TRUE(store.IsDamaged());
    EXPECT_EQ(store.ReadDWord(kKey, "Bitrate"), std::nullopt);
    EXPECT_EQ(store.ReadString(kKey, "FileSend"), std::nullopt);
    EXPECT_FALSE(store.KeyExists(kKey));
    EXPECT_THAT(store.ValueNames(kKey), IsEmpty());

    store.WriteDWord(kKey, "PortNumber", 80);
    EXPECT_FALSE(store.IsDamaged());
    EXPECT_EQ(store.ReadDWord(kKey, "PortNumber"), 80u);
    EXPECT_THAT(store.ValueNames(kKey), ElementsAre("PortNumber"));
    EXPECT_EQ(ReadFileBytes(RegFile().string() + ".damaged"), text);
}

INSTANTIATE_TEST_SUITE_P(Cases, DamagedRegistry, ::testing::ValuesIn(kDamagedCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Registry, WriteFailuresThrowNamingFileAndReason) {
    ScopedTempFolder dir;
    // The folder path passes through a plain file, so creating the folder fails with ENOTDIR. The
    // message must name both the file and the system's reason, and the value stays absent.
    WriteFileBytes(dir / "plain", "x");
    {
        RegistryStore store(dir / "plain" / "halvora" / "user.reg");
        try {
            store.WriteDWord(kKey, "Bitrate", 1);
            ADD_FAILURE() << "no RegistryError";
        } catch (const RegistryError& e) {
            EXPECT_THAT(e.what(), HasSubstr(store.File().string()));
            EXPECT_THAT(e.what(), HasSubstr(std::strerror(ENOTDIR)));
        }
        EXPECT_EQ(store.ReadDWord(kKey, "Bitrate"), std::nullopt);
    }
    {
        // A file that cannot be read is not replaced: its values would be lost.
        std::filesystem::create_directories(RegFile());
        // A directory at the file's path reads as damaged. The write must fail with EISDIR and
        // leave that directory in place rather than setting it aside.
        RegistryStore store;
        EXPECT_TRUE(store.IsDamaged());
        try {
            store.WriteDWord(kKey, "Bitrate", 1);
            ADD_FAILURE() << "no RegistryError";
        } catch (const RegistryError& e) {
            EXPECT_THAT(e.what(), HasSubstr(RegFile().string()));
            EXPECT_THAT(e.what(), HasSubstr(std::strerror(EISDIR)));
        }
        EXPECT_TRUE(std::filesystem::is_directory(RegFile()));
    }
}

TEST_F(Registry, NamesAndTextsThatCannotBeStoredThrow) {
    RegistryStore store;
    store.WriteDWord(kKey, "Bitrate", 1);
    const std::string before = ReadFileBytes(RegFile());
    // Rejected inputs are an empty key path, a leading, trailing or doubled separator, a newline
    // in a path, a NUL or a bell character in a text, and a NUL in a value name. The file bytes
    // must stay unchanged after all of them.
    EXPECT_THROW(store.CreateKey(""), RegistryError);
    EXPECT_THROW(store.CreateKey("\\Software"), RegistryError);
    EXPECT_THROW(store.CreateKey("Software\\"), RegistryError);
    EXPECT_THROW(store.CreateKey("Software\\\\X"), RegistryError);
    EXPECT_THROW(store.WriteDWord("Soft\nware", "Bitrate", 1), RegistryError);
    EXPECT_THROW(store.WriteString(kKey, "FileSend", std::string("nul\0inside", 10)), RegistryError);
    EXPECT_THROW(store.WriteString(kKey, "FileSend", "bell\a"), RegistryError);
    EXPECT_THROW(store.WriteDWord(kKey, std::string("Bit\0rate", 8), 1), RegistryError);
    EXPECT_EQ(ReadFileBytes(RegFile()), before);
}

TEST_F(Registry, RefusesToGrowPastTheSizeLimit) {
    RegistryStore store;
    store.WriteDWord(kKey, "Bitrate", 1);
    // A text of kMaxFileBytes on its own already exceeds the limit once the header and key are
    // added. The refused write leaves the earlier value readable and the store undamaged.
    EXPECT_THROW(store.WriteString(kKey, "FileSend", std::string(RegistryStore::kMaxFileBytes, 'a')), RegistryError);
    EXPECT_FALSE(store.IsDamaged());
    EXPECT_EQ(store.ReadDWord(kKey, "Bitrate"), 1u);
}

// Two writers that each read, change and rewrite the file: without the lock one
// would overwrite the other's fresh value with its own older copy, and without
// the atomic replacement a reader could see a half-written file.
enum class Writers { Processes, Threads };
// Names the parameter in test output.
void PrintTo(Writers w, std::ostream* os) { *os << (w == Writers::Processes ? "two processes" : "two threads"); }

class ConcurrentWriters : public Registry, public ::testing::WithParamInterface<Writers> {};

// The writer's own output goes to out_dir, away from the registry's folder.
std::unique_ptr<ChildProcess> SpawnWriter(const std::filesystem::path& out_dir, const std::filesystem::path& file,
                                          const char* prefix, int count) {
    // Runs the helper writer on `file` with its prefix and count. Its working folder is out_dir,
    // so any files it makes stay out of the registry folder, whose entries the tests count.
    return std::make_unique<ChildProcess>(
        ChildCommand{HALVORA_REGISTRY_WRITER, {file.string(), prefix, std::to_string(count)}}, out_dir);
}

// Each thread has its own store. Every pass adds a new dword named prefix plus i and overwrites
// "Last", so each write reads, changes and rewrites the whole file.
void WriteInThread(const std::filesystem::path& file, const std::string& prefix, int count) {
    RegistryStore store(file);
    for (int i = 0; i < count; ++i) {
        const std::string name = prefix + std::to_string(i);
        store.WriteDWord("Software\\Halvora\\Race", name, static_cast<std::uint32_t>(i));
        store.WriteString("Software\\Halvora\\Race", "Last", name);
    }
}

TEST_P(ConcurrentWriters, NeverDamageTheFileNorLoseAValue) {
    constexpr int kCount = 150;
    constexpr std::string_view kRace = "Software\\Halvora\\Race";
    const std::filesystem::path file = RegFile();
    // Built before the writers start and used only to read while they run.
    RegistryStore reader(file);

    std::atomic<bool> done{false};
    std::vector<std::thread> threads;
    const ScopedTempFolder output;
    std::vector<std::unique_ptr<ChildProcess>> writers;
    if (GetParam() == Writers::Processes) {
        writers.push_back(SpawnWriter(output.Path(), file, "A", kCount));
        writers.push_back(SpawnWriter(output.Path(), file, "B", kCount));
    } else {
        threads.emplace_back(WriteInThread, file, "A", kCount);
        threads.emplace_back(WriteInThread, file, "B", kCount);
    }

    // Meanwhile: every read sees a whole file, and values only ever accumulate.
    std::size_t seen = 0;
    int reads = 0;
    // For threads, the joiner sets `done` after both have joined. For processes, each child that
    // has ended is checked for exit code 0 and then dropped, so it is checked once; the loop stops
    // when none are left.
    auto writers_running = [&] {
        if (GetParam() == Writers::Threads) {
            return !done.load();
        }
        bool running = false;
        for (auto& writer : writers) {
            if (writer && !writer->Running()) {
                EXPECT_EQ(writer->Wait(0ms), 0) << "writer failed: " << writer->Err();
                writer.reset();
            }
            running = running || writer != nullptr;
        }
        return running;
    };
    std::thread joiner;
    if (GetParam() == Writers::Threads) {
        // Joining on a separate thread keeps the main thread reading while the writers run.
        joiner = std::thread([&] {
            for (auto& t : threads) {
                t.join();
            }
            done = true;
        });
    }
    // The count of value names may only grow: a drop would mean one writer rewrote the file from a
    // copy older than another's write.
    while (writers_running()) {
        ASSERT_FALSE(reader.IsDamaged());
        const std::size_t now = reader.ValueNames(kRace).size();
        ASSERT_GE(now, seen) << "a write lost values written before it";
        seen = now;
        ++reads;
    }
    if (joiner.joinable()) {
        joiner.join();
    }

    EXPECT_FALSE(reader.IsDamaged());
    for (const char* prefix : {"A", "B"}) {
        for (int i = 0; i < kCount; ++i) {
            const std::string name = prefix + std::to_string(i);
            EXPECT_EQ(reader.ReadDWord(kRace, name), static_cast<std::uint32_t>(i)) << name;
        }
    }
    // 150 names from each writer plus "Last" gives 301.
    EXPECT_EQ(reader.ValueNames(kRace).size(), 2u * kCount + 1);
    const auto last = reader.ReadString(kRace, "Last");
    // "Last" holds the final name of whichever writer finished last.
    EXPECT_TRUE(last == "A" + std::to_string(kCount - 1) || last == "B" + std::to_string(kCount - 1))
        << last.value_or("(none)");
    // Only the file and its lock file remain: no temporary file is left behind.
    EXPECT_EQ(
        std::distance(std::filesystem::directory_iterator(file.parent_path()), std::filesystem::directory_iterator()),
        2);
    // Records how many reads overlapped the writes in the test's result properties.
    RecordProperty("reads_during_writes", reads);
}

// A writer killed at any moment (power cut, kill -9) leaves either the old or
// the new file, never a damaged or emptied one, and no temporary files pile up.
TEST_F(Registry, WriterKilledMidWriteLeavesAWholeFile) {
    constexpr std::string_view kRace = "Software\\Halvora\\Race";
    RegistryStore store;
    // Fifty values that each killed writer must leave intact, whether the kill lands before or
    // after its replacement of the file.
    for (int i = 0; i < 50; ++i) {
        store.WriteDWord(kRace, "Keep" + std::to_string(i), static_cast<std::uint32_t>(i));
    }
    const ScopedTempFolder output;
    for (int round = 0; round < 20; ++round) {
        // A million writes keep the writer busy until the kill. The delay of 500 + 997 * (round %
        // 13) microseconds, from 0.5 ms up to about 12.5 ms, spreads the kill over different
        // moments of a write.
        const auto writer = SpawnWriter(output.Path(), RegFile(), "K", 1000000);
        std::this_thread::sleep_for(std::chrono::microseconds(500 + 997 * (round % 13)));
        writer->Signal(SIGKILL);
        // Only checks that the killed child has ended before the file is read.
        ASSERT_TRUE(writer->Wait(30s).has_value()) << "round " << round;

        ASSERT_FALSE(store.IsDamaged()) << "round " << round;
        for (int i = 0; i < 50; ++i) {
            ASSERT_EQ(store.ReadDWord(kRace, "Keep" + std::to_string(i)), static_cast<std::uint32_t>(i))
                << "round " << round;
        }
    }
    // A normal write after the kills must clear any temporary files the killed writers left.
    store.WriteDWord(kRace, "After", 1);
    // Only the file and its lock file: that write cleared the temporary files
    // the killed writers left.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(RegFile().parent_path()),
                            std::filesystem::directory_iterator()),
              2);
}

// Names the two instantiations Processes and Threads.
INSTANTIATE_TEST_SUITE_P(Both, ConcurrentWriters, ::testing::Values(Writers::Processes, Writers::Threads),
                         [](const auto& info) {
                             return info.param == Writers::Processes ? std::string("Processes")
                                                                     : std::string("Threads");
                         });

}  // namespace
}  // namespace halvora
