/*
 * Checks the error log's output: the 18-character UTC stamp, the layout of one entry, appending to
 * an existing file, whole lines under concurrent writers, and going on quietly when the file
 * cannot be written. ScopedTimeZone switches TZ so that each stamp check is run under several
 * local zones. Utc builds the expected instants without depending on the local zone. ToWindows1251
 * uses iconv to turn each prefix's UTF-8 text into the bytes the log must hold, so every logtext
 * constant can be compared with its readable form.
 */
#include <gtest/gtest.h>

#include <iconv.h>
#include <stdlib.h>
#include <time.h>

#include <atomic>
#include <cerrno>
#include <ctime>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "common/CLog.h"
#include "common/LogText.h"
#include "tests/spine/SpineSupport.h"
#include "tests/support/ScopedEnvironmentVariable.h"

namespace halvora {
namespace {

using spine::FileLines;
using spine::HasLogStamp;
using test::ReadFileBytes;
using test::ScopedTempFolder;

// Sets TZ for the test's lifetime, so that a stamp written in local time would
// differ from the UTC one.
class ScopedTimeZone {
public:
    // tz_ has already set TZ by the time the body runs, so calling tzset here makes the C library
    // use the new zone for the rest of the test.
    explicit ScopedTimeZone(const char* zone) : tz_("TZ", zone) { ::tzset(); }

private:
    // Declared first so that it goes last: the C library rereads TZ once the
    // old value is back.
    struct Reread {
        ~Reread() { ::tzset(); }
    } reread_;
    test::ScopedEnvironmentVariable tz_;
};

// Builds a time_t from calendar fields read as UTC. For example, Utc(2005, 3, 7, 14, 2, 9) fills
// tm_year 105 and tm_mon 2.
std::time_t Utc(int year, int month, int day, int hour, int minute, int second) {
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    // timegm reads the fields as UTC and ignores TZ, so the expected values stay the same under
    // every zone the tests switch to.
    return ::timegm(&t);
}

// Converts UTF-8 text to windows-1251 with iconv. It throws if the conversion is unavailable or
// any character has no windows-1251 form, so a test fails instead of comparing against partial
// output.
std::string ToWindows1251(const std::string& utf8) {
    iconv_t cd = ::iconv_open("CP1251", "UTF-8");
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        throw std::runtime_error("iconv has no CP1251");
    }
    std::string in = utf8;
    // windows-1251 uses one byte per character, and each UTF-8 character takes at least one byte,
    // so twice the input length plus four is always enough room.
    std::string out(in.size() * 2 + 4, '\0');
    char* src = in.data();
    char* dst = out.data();
    std::size_t src_left = in.size();
    std::size_t dst_left = out.size();
    // iconv moves src and dst forward and counts down src_left and dst_left. A result of -1 means
    // a character could not be converted.
    const std::size_t rc = ::iconv(cd, &src, &src_left, &dst, &dst_left);
    ::iconv_close(cd);
    if (rc == static_cast<std::size_t>(-1)) {
        throw std::runtime_error("cannot convert to CP1251: " + utf8);
    }
    // dst_left is the unused tail of the buffer, so cutting it off leaves exactly the bytes iconv
    // wrote.
    out.resize(out.size() - dst_left);
    return out;
}

// One expected stamp: the instant and the exact 18 characters TimeStamp must return for it.
struct StampCase {
    std::time_t when;
    const char* text;
};

class LogStamp : public ::testing::TestWithParam<StampCase> {};

TEST_P(LogStamp, IsTheEighteenCharacterUtcFormWhateverTheLocalZone) {
    // Under POSIX TZ rules "ABC+10" is ten hours behind UTC and "XYZ-14" is fourteen hours ahead.
    // Because of these offsets, a stamp made from local time would differ from the expected text
    // on most dates.
    for (const char* zone : {"UTC0", "ABC+10", "XYZ-14"}) {
        ScopedTimeZone tz(zone);
        EXPECT_EQ(CLog::TimeStamp(GetParam().when), GetParam().text) << "TZ=" << zone;
    }
}

// The cases cover single-digit fields that must be zero-padded, the last second of a year, year
// 2000 shown as "00", and a leap day.
INSTANTIATE_TEST_SUITE_P(Dates, LogStamp,
                         ::testing::Values(StampCase{Utc(2005, 3, 7, 14, 2, 9), "03/07/05 14:02:09 "},
                                           StampCase{Utc(2005, 12, 31, 23, 59, 59), "12/31/05 23:59:59 "},
                                           StampCase{Utc(2000, 1, 1, 0, 0, 0), "01/01/00 00:00:00 "},
                                           StampCase{Utc(2024, 2, 29, 9, 5, 1), "02/29/24 09:05:01 "}));

// Each test gets a fresh temporary folder, with file as the log path inside it.
class ErrorLog : public ::testing::Test {
protected:
    ScopedTempFolder dir;
    std::filesystem::path file = dir / "errors.log";
};

TEST_F(ErrorLog, AnEntryIsTheUtcStampThenPrefixAndFailureThenOneLineFeed) {
    ScopedTimeZone tz("XYZ-14");
    CLog log(file);
    const std::time_t before = std::time(nullptr);
    log.Write("LoadContacts: ", "bad record");
    const std::time_t after = std::time(nullptr);
    const std::string text = ReadFileBytes(file);
    // The expected size is 43 bytes: the 18-byte stamp, the 14-byte prefix "LoadContacts: ", the
    // 10-byte "bad record" and one line feed. Any extra separator or carriage return would change
    // the count.
    ASSERT_EQ(text.size(), 18u + 14u + 10u + 1u) << text;
    const std::string stamp = text.substr(0, 18);
    // The clock may pass a second boundary during Write, so a stamp from either side of the call
    // is accepted.
    EXPECT_TRUE(stamp == CLog::TimeStamp(before) || stamp == CLog::TimeStamp(after)) << stamp;
    EXPECT_EQ(text.substr(18), "LoadContacts: bad record\n");
}

// Write with a prefix and an empty failure still produces a line with stamp and prefix. The
// one-argument Write with an empty string produces a line of exactly the 18 stamp characters.
TEST_F(ErrorLog, AnEmptyFailureLeavesStampAndPrefixAndAnEmptyMessageLeavesTheStamp) {
    CLog log(file);
    log.Write("SaveContacts: ", "");
    log.Write("");
    const auto lines = FileLines(file);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(HasLogStamp(lines[0]));
    EXPECT_EQ(lines[0].substr(18), "SaveContacts: ");
    EXPECT_EQ(lines[1].size(), 18u);
    EXPECT_TRUE(HasLogStamp(lines[1]));
}

TEST_F(ErrorLog, EntriesAreAppendedToWhatTheFileHolds) {
    // The file already holds a line before the log is constructed, and it must survive as the
    // first line, which shows the log appends instead of truncating.
    spine::WriteFileBytes(file, "earlier entry\n");
    CLog log(file);
    log.Write("one");
    log.Write("two");
    const auto lines = FileLines(file);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "earlier entry");
    EXPECT_EQ(lines[1].substr(18), "one");
    EXPECT_EQ(lines[2].substr(18), "two");
}

// Two threads each write 300 entries of 6000 identical letters plus a counter. Every line must be
// whole, and each thread's counters must appear in order.
TEST_F(ErrorLog, TwoThreadsWritingAtOnceGiveWholeLines) {
    CLog log(file);
    constexpr int kEach = 300;
    // Long entries, so that an entry written in several pieces would show.
    const std::string a(6000, 'a');
    const std::string b(6000, 'b');
    // Both writers spin on go, so they start their loops at nearly the same moment and their
    // writes overlap.
    std::atomic<bool> go{false};
    auto writer = [&](const std::string& body) {
        while (!go.load()) {
        }
        for (int i = 0; i < kEach; ++i) {
            log.Write(body, std::to_string(i));
        }
    };
    std::thread t1(writer, std::cref(a));
    std::thread t2(writer, std::cref(b));
    go = true;
    t1.join();
    t2.join();
    const auto lines = FileLines(file);
    ASSERT_EQ(lines.size(), 2u * kEach);
    std::vector<int> next(2, 0);
    for (const auto& line : lines) {
        ASSERT_TRUE(HasLogStamp(line)) << line.substr(0, 40);
        const std::string message = line.substr(18);
        // a's lines start with 'a' and b's with 'b', so the first byte of a message tells which
        // thread wrote it. next then tracks the counter each thread should show next.
        const int who = message[0] == 'a' ? 0 : 1;
        const std::string& body = who == 0 ? a : b;
        ASSERT_EQ(message, body + std::to_string(next[static_cast<std::size_t>(who)]))
            << "an entry was mixed with another one";
        ++next[static_cast<std::size_t>(who)];
    }
}

// After the file is removed, the next Write must produce a new file that holds only the entry
// written after the removal.
TEST_F(ErrorLog, ADeletedLogIsCreatedAgainByTheNextEntry) {
    CLog log(file);
    log.Write("first");
    ASSERT_TRUE(std::filesystem::remove(file));
    log.Write("second");
    const auto lines = FileLines(file);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].substr(18), "second");
}

// For each unusable path the test only requires that Write returns without throwing. /dev/full
// rejects writes with ENOSPC.
TEST_F(ErrorLog, ALogThatCannotBeWrittenDropsEntriesAndTheCallerGoesOn) {
    // A folder in the log's place, a folder that does not exist, and a device
    // that refuses every byte.
    std::filesystem::create_directory(dir / "taken");
    for (const std::filesystem::path& path :
         {dir / "taken", dir / "missing" / "errors.log", std::filesystem::path("/dev/full")}) {
        CLog log(path);
        log.Write("lost", " entry");
        log.Write("");
    }
    // The failed writes must not have created anything: the folder in the log's place stays empty,
    // and the missing parent folder is not made.
    EXPECT_TRUE(std::filesystem::is_directory(dir / "taken"));
    EXPECT_TRUE(std::filesystem::is_empty(dir / "taken"));
    EXPECT_FALSE(std::filesystem::exists(dir / "missing"));
}

// kLogParseForMemo holds a line feed followed by " \r ", so one entry becomes two lines when the
// file is split on line feeds.
TEST_F(ErrorLog, TheParseForMemoEntrySpansTwoLinesOfTheFile) {
    CLog log(file);
    log.Write(logtext::kLogParseForMemo, "failure");
    const std::string text = ReadFileBytes(file);
    ASSERT_GE(text.size(), 18u);
    // The raw bytes after the stamp must be the prefix, the failure and one line feed, with the
    // inner control characters unchanged.
    EXPECT_EQ(text.substr(18), std::string(logtext::kLogParseForMemo) + "failure\n");
    const auto lines = FileLines(file);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(HasLogStamp(lines[0]));
    EXPECT_EQ(lines[0].substr(18, 14), "ParseForMemo: ");
    // The second line starts right after the prefix's embedded line feed, so it begins with the "
    // \r " that follows it.
    EXPECT_EQ(lines[1].substr(0, 3), " \r ");
}

// SetFolder changes the shared CLog instance, and LogError writes through it. The log name inside
// the folder must be errors.log, the same name the fixture's file uses. The folder is not set back
// after the test.
TEST_F(ErrorLog, LogErrorWritesIntoTheProcessLogsFolder) {
    CLog::Instance().SetFolder(dir.Path());
    EXPECT_EQ(CLog::Instance().Path(), file);
    LogError(logtext::kLogSaveContacts, "disk full");
    const auto lines = FileLines(file);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].substr(18), std::string(logtext::kLogSaveContacts) + "disk full");
}

TEST(LogText, PrefixesAreWindows1251Bytes) {
    // "Ошибка" in windows-1251, after each operation's own text.
    EXPECT_EQ(logtext::kLogFormShow.substr(0, 17), "FormShow:  \xCE\xF8\xE8\xE1\xEA\xE0");
    // These two constants are compared whole, so their trailing ": " and any doubled spaces are
    // part of the checked bytes.
    EXPECT_EQ(logtext::kLogLoadContacts,
              "LoadContacts: \xCE\xF8\xE8\xE1\xEA\xE0 \xEF\xF0\xE8 \xE7\xE0\xE3\xF0\xF3\xE7\xEA\xE5 "
              "\xF1\xEF\xE8\xF1\xEA\xE0 \xEA\xEE\xED\xF2\xE0\xEA\xF2\xEE\xE2 \xE8\xE7 \xF4\xE0\xE9\xEB\xE0: ");
    EXPECT_EQ(logtext::kLogInitAudio,
              "InitAudio: \xCE\xF8\xE8\xE1\xEA\xE0 \xEF\xF0\xE8  "
              "\xC8\xCD\xC8\xD6\xC8\xC0\xCB\xC8\xC7\xC0\xD6\xC8\xC8 \xC0\xD3\xC4\xC8\xCE: ");
}

// name labels a failure, bytes is the constant as stored, and utf8 is the same text in UTF-8 that
// ToWindows1251 turns into the expected bytes.
struct PrefixCase {
    const char* name;
    std::string_view bytes;
    const char* utf8;
};

// Every prefix as the operator reads it; the log must hold its windows-1251 form.
const PrefixCase kPrefixes[] = {
    {"kLogWaveWorkerQueue", logtext::kLogWaveWorkerQueue,
     "MyWaveInWorker:  Ошибка при наполнении буфера аудио потоков: "},
    {"kLogWaveWorkerEncode", logtext::kLogWaveWorkerEncode, "MyWaveInWorker:  Ошибка возможно при сжатии аудио: "},
    {"kLogFormShow", logtext::kLogFormShow, "FormShow:  Ошибка Инициализации при открытии формы: "},
    {"kLogFormClose", logtext::kLogFormClose, "FormClose:  Ошибка при закрытии формы: "},
    {"kLogSendTextRow", logtext::kLogSendTextRow,
     "SendText:  Ошибка при наполнении буфера при отсылке клиенту чата по номеру из списка: "},
    {"kLogSendTextContact", logtext::kLogSendTextContact,
     "SendText:  Ошибка при наполнении буфера при отсылке клиенту чата по указателю: "},
    {"kLogTimer1Queue", logtext::kLogTimer1Queue, "Timer1Timer: Ошибка наполнения буфера аудио потоков: "},
    {"kLogTimer1Other", logtext::kLogTimer1Other, "Timer1Timer: Ошибка возможно при аудио захвате: "},
    {"kLogServerSocketGetThread", logtext::kLogServerSocketGetThread,
     "ServerSocket1GetThread: Ошибка включения выключения аудио или при смене картинок: "},
    {"kLogUpdateOnLine", logtext::kLogUpdateOnLine, "UpdateOnLine: Ошибка при обновлении спаска активных клиентов: "},
    {"kLogListView2Data", logtext::kLogListView2Data,
     "ListView2Data: Ошибка при обновлении спаска активных клиентов: "},
    {"kLogListView2DrawItem", logtext::kLogListView2DrawItem,
     "ListView2DrawItem: Ошибка при перерисовке списка Он лайновых клиентов в ListView-ере: "},
    {"kLogListView2SelectItem", logtext::kLogListView2SelectItem,
     "ListView2SelectItem: Ошибка при событии выбора клиента из списка: "},
    {"kLogLoadContacts", logtext::kLogLoadContacts, "LoadContacts: Ошибка при загрузке списка контактов из файла: "},
    {"kLogSaveContacts", logtext::kLogSaveContacts, "SaveContacts: Ошибка при сохранении списка контактов в файл: "},
    {"kLogParseForMemo", logtext::kLogParseForMemo,
     "ParseForMemo: Ошибка при Парсилке \n \r для чат сообщений  и вывода в мемо: "},
    {"kLogTimer3Queue", logtext::kLogTimer3Queue, "Timer3Timer: Ошибка наполнения буфера аудио или видео потоков: "},
    {"kLogStartCamera", logtext::kLogStartCamera, "StartCamera: Ошибка Инициализвция камеры по номеру: "},
    {"kLogSetActiveCamera", logtext::kLogSetActiveCamera, "SetActiveCamera: Ошибка Установка активной кмеры: "},
    {"kLogClearChat", logtext::kLogClearChat, "SpeedButton16Click: Ошибка при очистке истории чата: "},
    {"kLogInitAudio", logtext::kLogInitAudio, "InitAudio: Ошибка при  ИНИЦИАЛИЗАЦИИ АУДИО: "},
    {"kLogGrabCopyRows", logtext::kLogGrabCopyRows, "cap4BitmapGrabbed:  for( int y = 0; y < 240; y++ ) Ошибка "},
    {"kLogVideoQueue", logtext::kLogVideoQueue, "VideoStreamCallback:  Ошибка при наполнении буфера видео потоков: "},
    {"kLogGrabOther", logtext::kLogGrabOther, "cap1BitmapGrabbed:  Ошибка при наполнении буфера видео потоков: "},
    {"kLogFormDestroy", logtext::kLogFormDestroy, "VideoStreamCallback:  Ошибка при pfrhsnvvvvvvv"},
    {"kLogSendChat", logtext::kLogSendChat, "ActionSendTextExecute: Ошибка при Экшин отправки Чата: "},
    {"kLogStreamHeader", logtext::kLogStreamHeader,
     "void \t__fastcall TMyServerSendThread::SendVideoAudioChat() if(!Terminated && ClientSocket->Connected)"},
    {"kLogGetCommand", logtext::kLogGetCommand,
     "int __fastcall TMyServerSendThread::GetCommand(void) \t\tpStream = new TWinSocketStream(ClientSocket, 2000);"},
    {"kLogEditGraphConfig", logtext::kLogEditGraphConfig, "bool EditGraphConfig(TGraphConfig* config):  Ошибка "},
    {"kLogGraphConfigCreate", logtext::kLogGraphConfigCreate,
     "void __fastcall TFGraphConfig::FormCreate(TObject *Sender):  Ошибка "},
    {"kLogOptionsApply", logtext::kLogOptionsApply, "Timer3Timer: Ошибка Action установки битрейтов и кейфремов: "},
    {"kLogStartRecord", logtext::kLogStartRecord, "SpeedButton12Click: Ошибка Старт записи видео и аудио в файл: "},
    {"kLogStopRecord", logtext::kLogStopRecord, "SpeedButton13Click: Ошибка Остановка записи видео и аудио в файл: "},
    {"kLogRequestsDropped", logtext::kLogRequestsDropped, "GetCommand: Слишком частые запросы зрителей, пропущено: "},
    {"kLogFileSendRegistry", logtext::kLogFileSendRegistry,
     "TForm1::SpeedButton17Click: Ошибка записи файла отсылки в реестр: "},
};

TEST(LogText, EveryPrefixIsItsRussianTextInWindows1251) {
    for (const PrefixCase& c : kPrefixes) {
        // The bytes are copied into a std::string so the comparison is byte by byte. The name
        // shows which constant differs.
        EXPECT_EQ(std::string(c.bytes), ToWindows1251(c.utf8)) << c.name;
    }
}

}  // namespace
}  // namespace halvora
