/*
 * Tests the reading and writing of INI-style settings files through SettingsFile, using a fresh
 * temporary folder per test and comparing the exact bytes on disk. Reads are table-driven: each
 * ReadCase writes a file, looks up one section and key, and expects either a value or the caller's
 * default. Writes are table-driven the same way: each WriteCase starts from given bytes, or from
 * no file, and expects exact bytes afterwards plus a read-back of the value. Further tests cover
 * the size limit and memory use, failures that must throw SettingsError and leave the file
 * untouched, permissions and symbolic links, and the program-folder setup.ini.
 */
#include "platform/settings/SettingsFile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/paths/ProgramFolder.h"
#include "tests/spine/AllocationProbe.h"
#include "tests/support/FileBytes.h"
#include "tests/support/ScopedTempFolder.h"

namespace halvora {
namespace {

using test::ReadFileBytes;
using test::ScopedTempFolder;
using test::WriteFileBytes;

struct ReadCase {
    const char* name;
    std::string file;
    const char* section;
    const char* key;
    std::string expected;
    // Cap on the characters kept from a value; most cases use the startup cap, and
    // LanguageValueCut passes kLanguageValueChars.
    std::size_t max_chars = kStartupValueChars;
};
// Lets gtest print a failing parameter by its case name instead of dumping the struct's bytes.
void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }

// k600 overruns the startup cap and is cut to 511 characters; k3000 overruns the language cap so
// that only its 2047 'a's remain and none of the 953 'b's.
const std::string k600(600, 'x');
const std::string k3000 = std::string(2047, 'a') + std::string(953, 'b');

// An expected value of "default" means the lookup must fail and fall back to the default passed in
// the test body.
const ReadCase kReadCases[] = {
    {"Exact", "[SETTINGS]\nSKIN=blue.skn\n", "SETTINGS", "SKIN", "blue.skn"},
    {"OtherLetterCase", "[Settings]\nskin=blue.skn\n", "SETTINGS", "SKIN", "blue.skn"},
    {"SpacesAroundNamesAndValue", "  [ SETTINGS ]  \n  SKIN   =   blue.skn \t \n", "SETTINGS", "SKIN", "blue.skn"},
    {"SpacesInsideValueKept", "[SETTINGS]\nSKIN=my blue  skin.skn\n", "SETTINGS", "SKIN", "my blue  skin.skn"},
    {"QuotesRemoved", "[SETTINGS]\nSKIN=\"  spaced  \"\n", "SETTINGS", "SKIN", "  spaced  "},
    {"OnlyOnePairOfQuotesRemoved", "[SETTINGS]\nSKIN=\"\"x\"\"\n", "SETTINGS", "SKIN", "\"x\""},
    {"UnbalancedQuoteKept", "[SETTINGS]\nSKIN=\"x\n", "SETTINGS", "SKIN", "\"x"},
    {"LoneQuoteKept", "[SETTINGS]\nSKIN=\"\n", "SETTINGS", "SKIN", "\""},
    {"EmptyValueIsNotMissing", "[SETTINGS]\nSKIN=\n", "SETTINGS", "SKIN", ""},
    {"EqualsSignInValue", "[SETTINGS]\nSKIN=a=b\n", "SETTINGS", "SKIN", "a=b"},
    {"LongStartupValueCut", "[SETTINGS]\nSKIN=" + k600 + "\n", "SETTINGS", "SKIN", std::string(511, 'x')},
    {"LanguageValueCut", "[Form1]\nLabel8=" + k3000 + "\n", "Form1", "Label8", std::string(2047, 'a'),
     kLanguageValueChars},
    {"CutAfterQuotesRemoved", "[SETTINGS]\nSKIN=\"" + k600 + "\"\n", "SETTINGS", "SKIN", std::string(511, 'x')},
    {"CrLfLines", "[SETTINGS]\r\nSKIN=blue.skn\r\nLanguageFileName=russian.lng\r\n", "SETTINGS", "LanguageFileName",
     "russian.lng"},
    {"NoFinalLineEnding", "[SETTINGS]\nSKIN=blue.skn", "SETTINGS", "SKIN", "blue.skn"},
    // A carriage return at the very end ends the line like \r\n, so that the
    // value does not change once another write appends a line after it.
    {"CarriageReturnAtEndOfFile", "[SETTINGS]\nSKIN=blue.skn\r", "SETTINGS", "SKIN", "blue.skn"},
    {"Utf8ByteOrderMarkSkipped", "\xEF\xBB\xBF[Language]\nLang=Русский\n", "Language", "Lang", "Русский"},
    {"FirstOfTwoKeysCounts", "[SETTINGS]\nSKIN=first\nskin=second\n", "SETTINGS", "SKIN", "first"},
    {"KeyOfAnotherSectionNotFound", "[Other]\nSKIN=x\n[SETTINGS]\nLanguageFileName=a\n", "SETTINGS", "SKIN", "default"},
    {"KeyBeforeAnySectionNotFound", "SKIN=x\n[SETTINGS]\n", "SETTINGS", "SKIN", "default"},
    {"CommentedKeyNotFound", "[SETTINGS]\n;SKIN=x\n  ; SKIN=y\n", "SETTINGS", "SKIN", "default"},
    {"MissingSection", "[Other]\nSKIN=x\n", "SETTINGS", "SKIN", "default"},
    {"MissingKey", "[SETTINGS]\nLanguageFileName=a\n", "SETTINGS", "SKIN", "default"},
    {"LineWithoutEqualsIsNoKey", "[SETTINGS]\nSKIN\n", "SETTINGS", "SKIN", "default"},
    {"BinaryGarbage", std::string("\0\x01\xff[SET\0", 8), "SETTINGS", "SKIN", "default"},
};

class SettingsRead : public ::testing::TestWithParam<ReadCase> {};

TEST_P(SettingsRead, ReadsValueOrDefault) {
    const ReadCase& c = GetParam();
    ScopedTempFolder dir;
    WriteFileBytes(dir / "setup.ini", c.file);
    SettingsFile file(dir / "setup.ini");
    // The default argument is fixed to "default", so every not-found case in the table expects
    // exactly that string.
    EXPECT_EQ(file.ReadString(c.section, c.key, "default", c.max_chars), c.expected);
}

// The name generator uses each case's name, so names must stay unique and limited to letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, SettingsRead, ::testing::ValuesIn(kReadCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SettingsReadMissing, MissingFileOrFolderGivesDefault) {
    ScopedTempFolder dir;
    EXPECT_EQ(SettingsFile(dir / "setup.ini").ReadString("SETTINGS", "LanguageFileName", "english.lng"), "english.lng");
    // A missing parent folder gives the default as well, here the empty string.
    EXPECT_EQ(SettingsFile(dir / "no" / "setup.ini").ReadString("SETTINGS", "SKIN", ""), "");
    // A folder where the file should be is as good as missing.
    std::filesystem::create_directory(dir / "Languages.lng");
    EXPECT_EQ(SettingsFile(dir / "Languages.lng").ReadString("Language", "Lang", "x"), "x");
}

TEST(SettingsReadMissing, DefaultIsCutLikeAValue) {
    ScopedTempFolder dir;
    // The 600-character default comes back cut to 511, the same as a 600-character stored value
    // would.
    EXPECT_EQ(SettingsFile(dir / "setup.ini").ReadString("SETTINGS", "SKIN", k600), std::string(511, 'x'));
}

TEST(SettingsReadMissing, OversizedFileReadsAsMissing) {
    ScopedTempFolder dir;
    std::string big = "[SETTINGS]\nSKIN=big\n";
    // The file begins with a valid section and key and is padded with ';' past kMaxFileBytes, so
    // getting the default shows the size check is made before any parsing.
    big.resize(SettingsFile::kMaxFileBytes + 1, ';');
    WriteFileBytes(dir / "setup.ini", big);
    EXPECT_EQ(SettingsFile(dir / "setup.ini").ReadString("SETTINGS", "SKIN", "default"), "default");
}

// Files near the size limit, made of nothing but line endings: reading one or
// adding a key to it must cost about the file's own bytes, not a table entry
// per line; and a write that would take the file past the limit (after which
// it would read as missing, every setting lost) is refused.
TEST(SettingsLargeFile, ReadAndWrittenWithoutATablePerLineAndNeverGrownPastTheLimit) {
    ScopedTempFolder dir;
    // Both line-ending styles run; each C string literal is copied into a std::string eol.
    for (const std::string eol : {"\n", "\r\n"}) {
        std::string text = "[SETTINGS]" + eol + "SKIN=blue" + eol;
        // Pads with bare line endings but stops at least 64 bytes below the limit; the file then
        // ends somewhere between kMaxFileBytes - 64 - eol.size() and kMaxFileBytes - 64 bytes.
        while (text.size() + eol.size() <= SettingsFile::kMaxFileBytes - 64) {
            text += eol;
        }
        WriteFileBytes(dir / "setup.ini", text);
        SettingsFile file(dir / "setup.ini");
        // The reset comes after the file is written, so only the read and the first write below
        // are measured.
        spine::ResetLargestAllocation();
        EXPECT_EQ(file.ReadString("SETTINGS", "SKIN", "default"), "blue");
        // Adds a new [LAST] section with Key=v, a little over a dozen bytes, which fits in the 64
        // bytes left free.
        file.WriteString("LAST", "Key", "v");
        // Bounded by twice the file limit rather than by the line count, so a per-line table over
        // tens of thousands of empty lines would exceed it.
        EXPECT_LE(spine::LargestAllocation(), 2 * SettingsFile::kMaxFileBytes)
            << "line ending " << eol.size() << " bytes";
        EXPECT_EQ(file.ReadString("LAST", "Key", "default"), "v");

        const std::string before = ReadFileBytes(dir / "setup.ini");
        // "Other=" plus 100 characters is more than 100 bytes, more than the headroom of at most
        // 64 bytes that remains, so the write must be refused.
        EXPECT_THROW(file.WriteString("LAST", "Other", std::string(100, 'x')), SettingsError);
        EXPECT_EQ(ReadFileBytes(dir / "setup.ini"), before) << "a refused write changed the file";
        // The object still reads the old contents correctly after the refused write.
        EXPECT_EQ(file.ReadString("SETTINGS", "SKIN", "default"), "blue");
    }
}

struct WriteCase {
    const char* name;
    std::optional<std::string> before;  // nullopt: no file
    const char* section;
    const char* key;
    const char* value;
    std::string after;
};
void PrintTo(const WriteCase& c, std::ostream* os) { *os << c.name; }

// The expected bytes show these rules: a new section goes at the end after one blank line; a new
// key goes right after the section's last key line, ahead of comments and blank lines; new lines
// use the file's line ending; an unterminated last line or a trailing lone \r is completed to \r\n
// first; and a replaced line loses its surrounding spaces but keeps the stored spelling of the
// key.
const WriteCase kWriteCases[] = {
    {"CreatesFile", std::nullopt, "SETTINGS", "SKIN", "blue.skn", "[SETTINGS]\nSKIN=blue.skn\n"},
    {"FillsEmptyFile", "", "SETTINGS", "SKIN", "blue.skn", "[SETTINGS]\nSKIN=blue.skn\n"},
    {"AppendsSection", "; look\n[Other]\na=1\n", "SETTINGS", "SKIN", "x",
     "; look\n[Other]\na=1\n\n[SETTINGS]\nSKIN=x\n"},
    {"AppendsSectionAfterUnterminatedLine", "[Other]\na=1", "SETTINGS", "SKIN", "x",
     "[Other]\na=1\n\n[SETTINGS]\nSKIN=x\n"},
    {"AddsKeyAfterLastKeyOfSection", "[SETTINGS]\nSKIN=a\n; note\n\n[Next]\nb=2\n", "SETTINGS", "LanguageFileName",
     "russian.lng", "[SETTINGS]\nSKIN=a\nLanguageFileName=russian.lng\n; note\n\n[Next]\nb=2\n"},
    {"AddsKeyToEmptySection", "[SETTINGS]\n[Next]\nb=2\n", "SETTINGS", "SKIN", "x",
     "[SETTINGS]\nSKIN=x\n[Next]\nb=2\n"},
    {"AddsKeyAfterUnterminatedLastLine", "[SETTINGS]\nSKIN=a", "SETTINGS", "Lang", "x", "[SETTINGS]\nSKIN=a\nLang=x\n"},
    {"AddsKeyAfterLastLineEndingInCarriageReturn", "[SETTINGS]\nSKIN=a\r", "SETTINGS", "Lang", "x",
     "[SETTINGS]\nSKIN=a\r\nLang=x\n"},
    {"AppendsSectionAfterLastLineEndingInCarriageReturn", "[Other]\na=1\r", "SETTINGS", "SKIN", "x",
     "[Other]\na=1\r\n\n[SETTINGS]\nSKIN=x\n"},
    {"AddsKeyAfterCarriageReturnAtEndOfCrLfFile", "[SETTINGS]\r\nSKIN=a\r", "SETTINGS", "Lang", "x",
     "[SETTINGS]\r\nSKIN=a\r\nLang=x\r\n"},
    {"AppendsSectionAfterCarriageReturnAtEndOfCrLfFile", "[Other]\r\na=1\r", "SETTINGS", "SKIN", "x",
     "[Other]\r\na=1\r\n\r\n[SETTINGS]\r\nSKIN=x\r\n"},
    {"ReplacesValueKeepingOtherLines", "; top\n[SETTINGS]\n  SKIN = old.skn  \nLanguageFileName=a\n[X]\nSKIN=keep\n",
     "SETTINGS", "SKIN", "new.skn", "; top\n[SETTINGS]\n  SKIN=new.skn\nLanguageFileName=a\n[X]\nSKIN=keep\n"},
    {"ReplacesInOtherLetterCaseKeepingStoredSpelling", "[Settings]\nskin=old\n", "SETTINGS", "SKIN", "new",
     "[Settings]\nskin=new\n"},
    {"ReplacesOnlyFirstOfTwoKeys", "[SETTINGS]\nSKIN=1\nSKIN=2\n", "SETTINGS", "SKIN", "3",
     "[SETTINGS]\nSKIN=3\nSKIN=2\n"},
    {"KeepsCrLf", "[Other]\r\na=1\r\n[SETTINGS]\r\nSKIN=old\r\n", "SETTINGS", "SKIN", "new",
     "[Other]\r\na=1\r\n[SETTINGS]\r\nSKIN=new\r\n"},
    {"KeepsCrLfWhenAdding", "[SETTINGS]\r\nSKIN=a\r\n", "Form1", "Label8",
     "Mode:", "[SETTINGS]\r\nSKIN=a\r\n\r\n[Form1]\r\nLabel8=Mode:\r\n"},
    {"KeepsByteOrderMark", "\xEF\xBB\xBF[Language]\nLang=English\n", "Language", "Lang", "Deutsch",
     "\xEF\xBB\xBF[Language]\nLang=Deutsch\n"},
    {"WritesBytesUnchanged", std::nullopt, "Form2", "Label5", "Язык \"x\"", "[Form2]\nLabel5=Язык \"x\"\n"},
};

class SettingsWrite : public ::testing::TestWithParam<WriteCase> {};

TEST_P(SettingsWrite, ChangesOnlyItsLine) {
    const WriteCase& c = GetParam();
    ScopedTempFolder dir;
    // A nullopt before means the file does not exist when the write starts.
    if (c.before) {
        WriteFileBytes(dir / "setup.ini", *c.before);
    }
    SettingsFile file(dir / "setup.ini");
    file.WriteString(c.section, c.key, c.value);
    EXPECT_EQ(ReadFileBytes(dir / "setup.ini"), c.after);
    // Reading back through the same object must give the written value, so it has to see the new
    // bytes.
    EXPECT_EQ(file.ReadString(c.section, c.key, "default"), c.value);
}

INSTANTIATE_TEST_SUITE_P(Cases, SettingsWrite, ::testing::ValuesIn(kWriteCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A write that cannot be carried out throws, names the file and says why, and
// leaves what was there.
TEST(SettingsWriteFailure, UnwritablePlacesThrowWithFileAndReason) {
    ScopedTempFolder dir;
    // Because "plain" is a regular file, a path beneath it fails with ENOTDIR; the folder named
    // setup.ini gives EISDIR.
    WriteFileBytes(dir / "plain", "x");
    std::filesystem::create_directory(dir / "setup.ini");
    // Each case pairs a target path with the strerror text that the exception message must
    // contain.
    struct Case {
        std::filesystem::path file;
        const char* reason;
    } cases[] = {
        {dir / "plain" / "setup.ini", std::strerror(ENOTDIR)},
        {dir / "setup.ini", std::strerror(EISDIR)},
        {dir / "missing" / "setup.ini", std::strerror(ENOENT)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file.string());
        try {
            SettingsFile(c.file).WriteString("SETTINGS", "SKIN", "x");
            ADD_FAILURE() << "no SettingsError";
        } catch (const SettingsError& e) {
            // what() must contain both the full path and the system's reason text.
            EXPECT_NE(std::string(e.what()).find(c.file.string()), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << e.what();
        }
    }
    // The regular file used as a bogus parent folder is still unchanged after the failed write.
    EXPECT_EQ(ReadFileBytes(dir / "plain"), "x");
}

// A write that fails after the file was read leaves the file as it was. The
// first two ways hold for root as well: a file name so long that no temporary
// file fits beside it, and a name that leads to a device rather than a file.
// Permission bits do not stop root, so the read-only file and folder are tried
// for ordinary users only.
TEST(SettingsWriteFailure, FailedWriteThrowsAndLeavesTheFile) {
    ScopedTempFolder dir;
    const std::string before = "[SETTINGS]\nSKIN=old\n";
    // At 250 bytes the name is still valid, so the file can be created and read before the write
    // fails.
    const std::filesystem::path long_name = dir / std::string(250, 'n');
    WriteFileBytes(long_name, before);
    // Writes to /dev/full fail on Linux with ENOSPC; reached through a symlink, the target is not
    // a regular file, so the byte check at the end of the loop skips it.
    std::filesystem::create_symlink("/dev/full", dir / "device.ini");
    std::vector<std::filesystem::path> unwritable{long_name, dir / "device.ini"};

    // Only non-root runs add the 0444 file and the file inside the 0555 folder.
    if (::geteuid() != 0) {
        WriteFileBytes(dir / "setup.ini", before);
        ::chmod((dir / "setup.ini").c_str(), 0444);
        unwritable.push_back(dir / "setup.ini");
        std::filesystem::create_directory(dir / "ro");
        ::chmod((dir / "ro").c_str(), 0555);
        unwritable.push_back(dir / "ro" / "setup.ini");
    }
    for (const auto& file : unwritable) {
        SCOPED_TRACE(file.string());
        EXPECT_THROW(SettingsFile(file).WriteString("SETTINGS", "SKIN", "new"), SettingsError);
        if (std::filesystem::is_regular_file(file)) {
            EXPECT_EQ(ReadFileBytes(file), before);
        }
    }
    // The read-only folder must not gain a setup.ini from the refused write.
    EXPECT_FALSE(std::filesystem::exists(dir / "ro" / "setup.ini"));
    // Nothing half-written is left beside the files.
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.Path()))
        ++entries;
    // Non-root leaves the long-named file, device.ini, setup.ini and ro, which makes four entries;
    // root leaves only the first two.
    EXPECT_EQ(entries, ::geteuid() != 0 ? 4u : 2u);
}

// Every text here is refused before the file is touched: values containing \n or \r, keys
// containing '=', blank keys, keys starting with ';', sections containing ']' and empty sections.
TEST(SettingsWriteFailure, TextsThatCannotBeStoredThrowAndLeaveFile) {
    ScopedTempFolder dir;
    const std::string before = "[SETTINGS]\nSKIN=old\n";
    WriteFileBytes(dir / "setup.ini", before);
    SettingsFile file(dir / "setup.ini");
    EXPECT_THROW(file.WriteString("SETTINGS", "SKIN", "two\nlines"), SettingsError);
    EXPECT_THROW(file.WriteString("SETTINGS", "SKIN", "cr\r"), SettingsError);
    EXPECT_THROW(file.WriteString("SETTINGS", "A=B", "x"), SettingsError);
    EXPECT_THROW(file.WriteString("SETTINGS", " ", "x"), SettingsError);
    EXPECT_THROW(file.WriteString("SETTINGS", ";SKIN", "x"), SettingsError);
    EXPECT_THROW(file.WriteString("SET]TINGS", "SKIN", "x"), SettingsError);
    EXPECT_THROW(file.WriteString("", "SKIN", "x"), SettingsError);
    EXPECT_EQ(ReadFileBytes(dir / "setup.ini"), before);
}

// The write goes through the link to its target: the link itself stays a link, and the target
// keeps mode 0640 with its new contents.
TEST(SettingsWriteFile, KeepsPermissionsAndFollowsSymbolicLink) {
    ScopedTempFolder dir;
    WriteFileBytes(dir / "real.ini", "[SETTINGS]\nSKIN=old\n");
    ::chmod((dir / "real.ini").c_str(), 0640);
    std::filesystem::create_symlink(dir / "real.ini", dir / "setup.ini");

    SettingsFile(dir / "setup.ini").WriteString("SETTINGS", "SKIN", "new");

    EXPECT_TRUE(std::filesystem::is_symlink(dir / "setup.ini"));
    EXPECT_EQ(ReadFileBytes(dir / "real.ini"), "[SETTINGS]\nSKIN=new\n");
    struct stat st {};
    ASSERT_EQ(::stat((dir / "real.ini").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    // No temporary file is left behind.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), std::filesystem::directory_iterator()), 2);
}

// Setup() stands for setup.ini in the folder given to SetProgramFolder; the lower-case read shows
// that lookup ignores letter case.
TEST(SettingsSetup, IsSetupIniInProgramFolder) {
    ScopedTempFolder dir;
    SetProgramFolder(dir.Path());
    SettingsFile::Setup().WriteString("SETTINGS", "LanguageFileName", "russian.lng");
    EXPECT_EQ(SettingsFile::Setup().File(), dir / "setup.ini");
    EXPECT_EQ(SettingsFile(dir / "setup.ini").ReadString("settings", "languagefilename", "english.lng"), "russian.lng");
}

}  // namespace
}  // namespace halvora
