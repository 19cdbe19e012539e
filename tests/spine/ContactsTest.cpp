/*
 * Tests the contact record, the contact list, and the contacts.tbl file that SaveContacts writes
 * and LoadContacts reads. The file holds a little-endian 32-bit count, then one record per
 * contact. Each record has eight length-prefixed text fields: name, company, email, phone,
 * interest, address, chat history, and the blocked flag as decimal text. Le32, Field and Record
 * build such bytes by hand, and Fields and AllFields turn contacts into comparable values. The
 * tests cover registration parsing, the exact layout, round trips, history trimming, cut or
 * corrupt files with their single log line, the blocked field, failed saves, concurrent save and
 * load, and list lookups.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/CLog.h"
#include "common/LogText.h"
#include "media/ViewerChannel.h"
#include "tests/spine/AllocationProbe.h"
#include "tests/spine/SpineSupport.h"
#include "viewers/CContact.h"
#include "viewers/CContactList.h"
#include "viewers/ContactsFile.h"

namespace halvora {
namespace {

using spine::FileLines;
using test::ReadFileBytes;
using test::ScopedTempFolder;
using test::WriteFileBytes;

// Every stored field of a contact as plain values, so whole contacts compare with == and print
// readably when a check fails.
struct Fields {
    std::string name, company, email, phone, interest, address, history;
    bool blocked = false;
    bool operator==(const Fields&) const = default;
};

// The history goes through PrintToString, so line feeds and other control bytes print escaped.
std::ostream& operator<<(std::ostream& os, const Fields& f) {
    return os << "{" << f.name << "|" << f.company << "|" << f.email << "|" << f.phone << "|" << f.interest << "|"
              << f.address << "|" << ::testing::PrintToString(f.history) << "|" << f.blocked << "}";
}

// Lists the fields in record order, with ChatHistory as history.
Fields FieldsOf(const CContact& c) {
    return {c.Name, c.Company, c.Email, c.Phone, c.Interest, c.Address, c.ChatHistory, c.Blocked};
}

std::vector<Fields> AllFields(CContactList& list) {
    std::lock_guard guard(list);
    std::vector<Fields> out;
    for (int i = 0; i < list.Count(); ++i) {
        out.push_back(FieldsOf(*list.Items(i)));
    }
    return out;
}

// Builds the contact from empty registration text and then sets each field, so a test can store
// values the registration parser could not produce.
CContact* AddContact(CContactList& list, const Fields& f) {
    auto c = std::make_unique<CContact>("", f.address);
    c->Name = f.name;
    c->Company = f.company;
    c->Email = f.email;
    c->Phone = f.phone;
    c->Interest = f.interest;
    c->ChatHistory = f.history;
    c->Blocked = f.blocked;
    return list.Adopt(std::move(c));
}

// A 32-bit value as four bytes, low byte first; for example 1 gives 01 00 00 00 and -1 gives FF FF
// FF FF.
std::string Le32(std::int32_t v) {
    const auto u = static_cast<std::uint32_t>(v);
    return {static_cast<char>(u & 0xFF), static_cast<char>((u >> 8) & 0xFF), static_cast<char>((u >> 16) & 0xFF),
            static_cast<char>(u >> 24)};
}

// A text field on disk: its byte length as Le32, then its bytes; Field("guest") is 05 00 00 00
// followed by guest.
std::string Field(std::string_view text) { return Le32(static_cast<std::int32_t>(text.size())) + std::string(text); }

// The eight fields of one record in file order; blocked_text is written as given, so tests can
// store values other than 0 and 1.
std::string Record(const Fields& f, std::string_view blocked_text) {
    return Field(f.name) + Field(f.company) + Field(f.email) + Field(f.phone) + Field(f.interest) + Field(f.address) +
           Field(f.history) + Field(blocked_text);
}

// Three samples: the guest values with a history, a blocked contact with empty fields, and one
// with bytes above 0x7F in its name and CR LF and blank lines in its history.
const std::vector<Fields> kSample = {
    {"guest", "unknown", "unknown", "unknown", "unknown", "192.168.1.20", "\nguest: hi\nServer: hello\n", false},
    {"ann", "", "a@b.c", "", "music", "10.0.0.7", "", true},
    {"\xCE\xEB\xFF", "acme", "x", "555", "tv", "127.0.0.1", "line one\r\nline two\n\n", false},
};

// Each test gets its own program folder and error log.
class ContactsFileTest : public ::testing::Test {
protected:
    // Points the error log at this test's folder, so each test sees only its own lines.
    void SetUp() override { CLog::Instance().SetFolder(dir.Path()); }

    std::vector<std::string> LogLines() const { return FileLines(dir / "errors.log"); }
    // Counts the log lines whose text after the first 18 characters starts with the load-contacts
    // message.
    int LoadContactsLogLines() const {
        int n = 0;
        for (const auto& line : LogLines()) {
            n +=
                line.size() >= 18 && line.compare(18, logtext::kLogLoadContacts.size(), logtext::kLogLoadContacts) == 0;
        }
        return n;
    }
    // Deletes the log so that each pass of a loop counts from zero.
    void ForgetLog() const { std::filesystem::remove(dir / "errors.log"); }

    ScopedTempFolder dir;
    std::filesystem::path file = dir / "contacts.tbl";
};

struct ParseCase {
    const char* text;
    Fields expected;  // address left empty
};

class RegistrationText : public ::testing::TestWithParam<ParseCase> {};

// The address comes from the constructor argument, so each case's expected address is filled in
// here.
TEST_P(RegistrationText, GivesTheFiveValues) {
    const CContact c(GetParam().text, "10.1.2.3");
    Fields expected = GetParam().expected;
    expected.address = "10.1.2.3";
    EXPECT_EQ(FieldsOf(c), expected);
}

// Keys given in order yield the five values, including empty ones and values with spaces and
// punctuation; the later cases record what missing or reordered keys give.
INSTANTIATE_TEST_SUITE_P(
    Cases, RegistrationText,
    ::testing::Values(
        ParseCase{"registration&name=guest&company=unknown&email=unknown&phone=unknown&interest=unknown",
                  {"guest", "unknown", "unknown", "unknown", "unknown", "", "", false}},
        ParseCase{"registration&name=ann&company=&email=x&phone=&interest=music",
                  {"ann", "", "x", "", "music", "", "", false}},
        ParseCase{
            "registration&name=Ann Lee&company=ACME Ltd&email=ann@acme.example&phone=+1 555 0100&interest=tv, radio",
            {"Ann Lee", "ACME Ltd", "ann@acme.example", "+1 555 0100", "tv, radio", "", "", false}},
        ParseCase{"registration&name=&company=&email=&phone=&interest=", {"", "", "", "", "", "", "", false}},
        // Keys out of order or missing: values are cut where the positions say,
        // and nothing fails.
        ParseCase{"registration&interest=a&phone=b&email=c&company=d&name=e",
                  {"", "", "", "", "a&phone=b&email=c&company=d&name=e", "", "", false}},
        ParseCase{"registration&name=bob", {"", "", "", "", "tion&name=bob", "", "", false}},
        ParseCase{"registration&name=xemail=y&company=c&email=e&phone=p&interest=i",
                  {"xemail=y", "", "y&company=c&email=e", "p", "i", "", "", false}},
        ParseCase{"", {"", "", "", "", "", "", "", false}}, ParseCase{"name=", {"", "", "", "", "", "", "", false}},
        ParseCase{"interest=", {"", "", "", "", "", "", "", false}}));

// Count 1, then name guest, four unknown values, the address, an empty history and blocked as 0,
// with nothing else in the file.
TEST_F(ContactsFileTest, AGuestContactIsWrittenInTheExactLayout) {
    CContactList list;
    list.Adopt(std::make_unique<CContact>(CContact::kGuestRegistration, "1.2.3.4"));
    SaveContacts(list, file);
    const std::string expected = Le32(1) + Field("guest") + Field("unknown") + Field("unknown") + Field("unknown") +
                                 Field("unknown") + Field("1.2.3.4") + Field("") + Field("0");
    EXPECT_EQ(ReadFileBytes(file), expected);
    EXPECT_FALSE(std::filesystem::exists(dir / "contacts.tbl.tmp"));
}

TEST_F(ContactsFileTest, SaveThenLoadGivesBackEveryContactInOrder) {
    CContactList saved;
    for (const auto& f : kSample) {
        AddContact(saved, f);
    }
    Fields long_history = kSample[0];
    long_history.address = "10.9.9.9";
    // A history of exactly kMaxChatHistory bytes, ending in a line feed, sits at the bound and
    // must come back unchanged.
    long_history.history = std::string(CContact::kMaxChatHistory - 1, 'h') + "\n";
    AddContact(saved, long_history);
    SaveContacts(saved, file);

    CContactList loaded;
    LoadContacts(loaded, file);
    EXPECT_EQ(AllFields(loaded), AllFields(saved));
    std::lock_guard guard(loaded);
    for (int i = 0; i < loaded.Count(); ++i) {
        EXPECT_FALSE(loaded.Items(i)->IsOnline()) << "loaded contacts start offline";
    }
    EXPECT_TRUE(LogLines().empty());
}

TEST_F(ContactsFileTest, AStoredHistoryPastTheBoundLoadsAsItsNewestWholeLines) {
    CContactList saved;
    Fields f = kSample[0];
    std::string history;
    // Builds at least three times the bound from numbered lines, each starting with a line feed.
    for (int i = 0; history.size() < 3 * CContact::kMaxChatHistory; ++i) {
        history += "\nguest: line " + std::to_string(i);
    }
    f.history = history;
    AddContact(saved, f);
    SaveContacts(saved, file);

    CContactList loaded;
    LoadContacts(loaded, file);
    std::lock_guard guard(loaded);
    ASSERT_EQ(loaded.Count(), 1);
    const std::string& kept = loaded.Items(0)->ChatHistory;
    // The kept text must be a tail of the stored history that starts at a whole line, with the
    // oldest lines gone.
    EXPECT_LE(kept.size(), CContact::kMaxChatHistory);
    EXPECT_GT(kept.size(), CContact::kMaxChatHistory - 64) << "no more than the line at the cut goes";
    EXPECT_EQ(history.substr(history.size() - kept.size()), kept) << "the newest bytes are kept";
    EXPECT_EQ(kept.rfind("guest: line 0", 0), std::string::npos);
    EXPECT_EQ(kept.substr(0, 12), "guest: line ") << "the history starts at a whole line";
}

// The text is written with its zero bytes, but loading ends each text at its first zero byte: the
// name loads as ab and the history as first. Later fields are still found by their lengths.
TEST_F(ContactsFileTest, AStoredZeroByteEndsTheTextWhenRead) {
    CContactList saved;
    Fields f = kSample[1];
    f.name = std::string("ab\0cd", 5);
    f.history = std::string("first\0second", 12);
    AddContact(saved, f);
    SaveContacts(saved, file);
    EXPECT_NE(ReadFileBytes(file).find(Field(std::string("ab\0cd", 5))), std::string::npos)
        << "the text is written with all its bytes";
    CContactList loaded;
    LoadContacts(loaded, file);
    const auto got = AllFields(loaded);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].name, "ab");
    EXPECT_EQ(got[0].history, "first");
    EXPECT_EQ(got[0].interest, "music");
}

TEST_F(ContactsFileTest, LoadedContactsComeAfterTheOnesAlreadyInTheList) {
    CContactList saved;
    AddContact(saved, kSample[0]);
    SaveContacts(saved, file);
    CContactList list;
    AddContact(list, kSample[2]);
    // Loading appends, so the list's own contact stays first.
    LoadContacts(list, file);
    EXPECT_EQ(AllFields(list), (std::vector<Fields>{kSample[2], kSample[0]}));
}

TEST_F(ContactsFileTest, ShortOrEmptyFilesLoadNothingAndLogNothing) {
    // An empty file, three bytes, a count of 0, and negative counts with a record behind them all
    // load nothing, and none of them logs.
    const std::vector<std::string> files = {"", std::string("\x01\x00\x00", 3), Le32(0),
                                            Le32(-1) + Record(kSample[0], "0"),
                                            Le32(INT_MIN) + Record(kSample[0], "0")};
    for (const auto& bytes : files) {
        WriteFileBytes(file, bytes);
        CContactList list;
        LoadContacts(list, file);
        EXPECT_EQ(list.Count(), 0) << ::testing::PrintToString(bytes);
    }
    CContactList list;
    // A missing file also loads nothing and logs nothing.
    LoadContacts(list, dir / "no-such.tbl");
    EXPECT_EQ(list.Count(), 0);
    EXPECT_TRUE(LogLines().empty());
}

TEST_F(ContactsFileTest, AFileCutAtAnyByteLoadsTheWholeRecordsBeforeTheCut) {
    // The full file: count 3 and the three samples, noting where each record ends.
    std::string valid = Le32(static_cast<std::int32_t>(kSample.size()));
    std::vector<std::size_t> record_ends;
    for (const auto& f : kSample) {
        valid += Record(f, f.blocked ? "1" : "0");
        record_ends.push_back(valid.size());
    }
    // Tries every prefix length from 0 up to the full size.
    for (std::size_t cut = 0; cut <= valid.size(); ++cut) {
        ForgetLog();
        WriteFileBytes(file, std::string_view(valid).substr(0, cut));
        CContactList list;
        LoadContacts(list, file);
        std::size_t whole = 0;
        // Whole records are those ending at or before the cut; below 4 bytes there is no count and
        // nothing loads. For example, a cut one byte short of the second record's end loads only
        // the first record.
        while (cut >= 4 && whole < record_ends.size() && record_ends[whole] <= cut) {
            ++whole;
        }
        const auto got = AllFields(list);
        ASSERT_EQ(got.size(), whole) << "cut at " << cut;
        for (std::size_t i = 0; i < whole; ++i) {
            ASSERT_EQ(got[i], kSample[i]) << "cut at " << cut;
        }
        // A cut after the count but short of the end logs exactly one load-contacts line; a cut
        // below 4 bytes, or the uncut file, logs nothing.
        const int expected_lines = (cut >= 4 && cut < valid.size()) ? 1 : 0;
        ASSERT_EQ(LoadContactsLogLines(), expected_lines) << "cut at " << cut;
        ASSERT_EQ(static_cast<int>(LogLines().size()), expected_lines) << "cut at " << cut;
    }
}

struct BadLengthCase {
    int field;            // 0..7: which field of the second record carries the length
    std::int32_t length;  // as stored
};

class ContactsBadLength : public ContactsFileTest, public ::testing::WithParamInterface<BadLengthCase> {};

// Writes a count of 2 and a good first record. The second record then runs up to the chosen field,
// whose stored length is the bad value, followed by 64 filler bytes.
TEST_P(ContactsBadLength, EndsTheLoadAfterTheGoodRecordsWithOneLogLineAndNoHugeBuffer) {
    const Fields& second = kSample[2];
    const std::string fields[8] = {second.name,     second.company, second.email,   second.phone,
                                   second.interest, second.address, second.history, "0"};
    std::string bytes = Le32(2) + Record(kSample[0], "0");
    for (int i = 0; i < 8; ++i) {
        if (i == GetParam().field) {
            bytes += Le32(GetParam().length) + fields[i] + std::string(64, 'z');
            break;
        }
        bytes += Field(fields[i]);
    }
    WriteFileBytes(file, bytes);
    CContactList list;
    // Resets the allocation probe so that the largest single allocation made during the load can
    // be checked to stay under 1 MiB.
    spine::ResetLargestAllocation();
    LoadContacts(list, file);
    EXPECT_LT(spine::LargestAllocation(), 1u << 20) << "a stored length sized a buffer";
    EXPECT_EQ(AllFields(list), (std::vector<Fields>{kSample[0]}));
    EXPECT_EQ(LoadContactsLogLines(), 1);
    EXPECT_EQ(LogLines().size(), 1u);
}

// The lengths are negative values, INT_MIN, INT_MAX, 1 GiB, nearly 2 GiB, and 100000 on the
// blocked field, which is more than the 64 bytes that follow.
INSTANTIATE_TEST_SUITE_P(Lengths, ContactsBadLength,
                         ::testing::Values(BadLengthCase{0, -1}, BadLengthCase{3, INT_MIN}, BadLengthCase{7, -5},
                                           BadLengthCase{0, INT_MAX}, BadLengthCase{5, 0x40000000},
                                           BadLengthCase{6, 0x7FFFFFF0}, BadLengthCase{7, 100000}));

TEST_F(ContactsFileTest, AHugeCountWithFewRecordsLoadsThemAndLogsOnce) {
    // The count claims INT_MAX records but only two follow: both load, the early end logs one
    // line, and no buffer is sized by the count.
    WriteFileBytes(file, Le32(INT_MAX) + Record(kSample[0], "0") + Record(kSample[1], "1"));
    CContactList list;
    spine::ResetLargestAllocation();
    LoadContacts(list, file);
    EXPECT_LT(spine::LargestAllocation(), 1u << 20) << "the count sized a buffer";
    EXPECT_EQ(AllFields(list), (std::vector<Fields>{kSample[0], kSample[1]}));
    EXPECT_EQ(LoadContactsLogLines(), 1);
}

struct BlockedCase {
    const char* text;
    bool loads;
    bool blocked;
};

class ContactsBlockedField : public ContactsFileTest, public ::testing::WithParamInterface<BlockedCase> {};

// Any decimal integer other than 0 blocks. Text that is empty or not wholly a decimal integer ends
// the load after the first record, with one log line.
TEST_P(ContactsBlockedField, IsReadAsADecimalInteger) {
    Fields f = kSample[1];
    WriteFileBytes(file, Le32(2) + Record(kSample[0], "0") + Record(f, GetParam().text));
    CContactList list;
    LoadContacts(list, file);
    const auto got = AllFields(list);
    if (GetParam().loads) {
        ASSERT_EQ(got.size(), 2u);
        EXPECT_EQ(got[1].blocked, GetParam().blocked);
        EXPECT_TRUE(LogLines().empty());
        // Written back as read: "1" for any blocking value.
        SaveContacts(list, file);
        // The last five bytes are the blocked field: a length of 1 and the digit.
        EXPECT_EQ(ReadFileBytes(file).substr(ReadFileBytes(file).size() - 5), Field(GetParam().blocked ? "1" : "0"));
    } else {
        EXPECT_EQ(got, (std::vector<Fields>{kSample[0]}));
        EXPECT_EQ(LoadContactsLogLines(), 1);
    }
}

INSTANTIATE_TEST_SUITE_P(Texts, ContactsBlockedField,
                         ::testing::Values(BlockedCase{"0", true, false}, BlockedCase{"1", true, true},
                                           BlockedCase{"2", true, true}, BlockedCase{"-1", true, true},
                                           BlockedCase{"abc", false, false}, BlockedCase{"", false, false},
                                           BlockedCase{"1x", false, false}));

TEST_F(ContactsFileTest, ASaveThatCannotCreateItsFileWritesNothingAndLogsNothing) {
    CContactList list;
    AddContact(list, kSample[0]);
    // The parent folder does not exist, so the save gives up without creating it and without a log
    // line.
    SaveContacts(list, dir / "missing" / "contacts.tbl");
    EXPECT_FALSE(std::filesystem::exists(dir / "missing"));
    EXPECT_TRUE(LogLines().empty());
}

TEST_F(ContactsFileTest, ASaveThatCannotReplaceTheFileLogsOnceAndLeavesNoTemporaryFile) {
    std::filesystem::create_directory(file);  // something that is no file stands in the way
    CContactList list;
    AddContact(list, kSample[0]);
    // Replacing a folder fails; the save logs one save-contacts line and leaves no temporary file.
    SaveContacts(list, file);
    const auto lines = LogLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].compare(18, logtext::kLogSaveContacts.size(), logtext::kLogSaveContacts), 0) << lines[0];
    EXPECT_FALSE(std::filesystem::exists(dir / "contacts.tbl.tmp"));
    EXPECT_TRUE(std::filesystem::is_directory(file));
}

TEST_F(ContactsFileTest, AFolderInPlaceOfTheFileLoadsNothing) {
    std::filesystem::create_directory(file);
    CContactList list;
    LoadContacts(list, file);
    EXPECT_EQ(list.Count(), 0);
}

TEST_F(ContactsFileTest, AReaderNeverSeesAHalfWrittenTable) {
    CContactList saved;
    // 40 contacts with about 20 KB of history each make a file large enough that a load racing a
    // rewrite has time to read it part-way.
    for (int i = 0; i < 40; ++i) {
        Fields f = kSample[i % 3];
        f.address = "10.0.1." + std::to_string(i);
        f.history = std::string(20000, static_cast<char>('a' + i % 26)) + "\n";
        AddContact(saved, f);
    }
    SaveContacts(saved, file);
    std::atomic<bool> writing{true};
    std::thread writer([&] {
        for (int i = 0; i < 60; ++i) {
            SaveContacts(saved, file);
        }
        writing = false;
    });
    int loads = 0;
    int bad_loads = 0;
    // Loads until the writer is done, and at least five times; every load must see all 40
    // contacts.
    while (writing.load() || loads < 5) {
        CContactList list;
        LoadContacts(list, file);
        bad_loads += list.Count() != 40;
        ++loads;
    }
    writer.join();
    EXPECT_EQ(bad_loads, 0) << "of " << loads << " loads";
    EXPECT_TRUE(LogLines().empty());
    // Only contacts.tbl may be left in the folder: no temporary file and no error log.
    for (const auto& entry : std::filesystem::directory_iterator(dir.Path())) {
        EXPECT_EQ(entry.path().filename(), "contacts.tbl") << "left behind: " << entry.path();
    }
}

TEST(ContactList, FindViewerTakesTheFirstExactMatch) {
    CContactList list;
    CContact* first = AddContact(list, {"a", "", "", "", "", "10.0.0.1", "", false});
    CContact* ten = AddContact(list, {"b", "", "", "", "", "10.0.0.10", "", false});
    AddContact(list, {"c", "", "", "", "", "10.0.0.1", "", false});
    EXPECT_EQ(list.FindViewer("10.0.0.1", ""), first);
    EXPECT_EQ(list.FindViewer("10.0.0.10", ""), ten);
    for (const char* miss : {"10.0.0.100", "10.0.0.1 ", "10.0.0", "", "010.0.0.1"}) {
        EXPECT_EQ(list.FindViewer(miss, ""), nullptr) << miss;
    }
}

TEST(ContactList, DestroyAllEmptiesTheListAndAContactGoesOfflineWhenItsLastConnectionLeaves) {
    CContactList list;
    CContact* c = AddContact(list, kSample[0]);
    // Adding a chat channel makes the contact online; extracting it returns the same pointer and
    // leaves the contact offline.
    ViewerChannel channel(ChannelKind::Chat, c->Address, "");
    c->Channels.Add(&channel);
    EXPECT_TRUE(c->IsOnline());
    EXPECT_EQ(c->Channels.Extract(&channel), &channel);
    EXPECT_FALSE(c->IsOnline());
    list.DestroyAll();
    EXPECT_EQ(list.Count(), 0);
}

}  // namespace
}  // namespace halvora
