/*
 * Reads and writes contacts.tbl: a 32-bit count, then eight length-prefixed text fields per
 * contact. Loading goes through ContactReader, which tracks the bytes left so that each length is
 * checked before anything is allocated. Saving is split: ContactsTableBytes copies the table into
 * memory under the list's lock, and WriteContactsFile writes it without that lock, through a
 * temporary file renamed over the target.
 */
#include "viewers/ContactsFile.h"

#include <unistd.h>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>

#include "common/CLog.h"
#include "common/LogText.h"
#include "common/ProcessClock.h"
#include "platform/paths/ProgramFolder.h"
#include "viewers/CContact.h"
#include "viewers/CContactList.h"

namespace halvora {
namespace {

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

}  // namespace

ContactReader::ContactReader(std::FILE* file) : file_(file), remaining_(0) {
    const long here = std::ftell(file);
    // If the position or the size cannot be found, remaining_ stays 0 and every read reports the
    // end of the file.
    if (here >= 0 && std::fseek(file, 0, SEEK_END) == 0) {
        const long end = std::ftell(file);
        std::fseek(file, here, SEEK_SET);
        remaining_ = end > here ? end - here : 0;
    }
}

bool ContactReader::ReadInt32(std::int32_t& value) {
    std::uint8_t bytes[4];
    if (remaining_ < 4 || std::fread(bytes, 1, 4, file_) != 4) {
        // Zeroed on failure so that every later read fails too.
        remaining_ = 0;
        return false;
    }
    remaining_ -= 4;
    value = static_cast<std::int32_t>(GetLe32(bytes));
    return true;
}

std::int32_t ContactReader::ReadCount() {
    std::int32_t count = 0;
    // A negative count makes LoadContacts read no records.
    return ReadInt32(count) ? count : 0;
}

std::string ContactReader::ReadText() {
    std::int32_t length = 0;
    // Because the end reads as empty, a record cut short ends with an empty eighth field, which
    // fails the integer check and throws.
    if (!ReadInt32(length)) {
        return {};  // the file ended: the field reads as empty
    }
    if (length < 0) {
        throw ContactsFileError("negative field length " + std::to_string(length));
    }
    // Example: a length of 1000 with 200 bytes left throws before any allocation.
    if (length > remaining_) {
        throw ContactsFileError("field length " + std::to_string(length) + " beyond the end of the file");
    }
    std::string text(static_cast<std::size_t>(length), '\0');
    if (length > 0 && std::fread(text.data(), 1, text.size(), file_) != text.size()) {
        throw ContactsFileError("read error");
    }
    remaining_ -= length;
    // A stored text ends at its first zero byte.
    const auto zero = text.find('\0');
    if (zero != std::string::npos) {
        text.resize(zero);
    }
    return text;
}

void ContactWriter::WriteCount(std::int32_t count) {
    std::uint8_t bytes[4];
    PutLe32(bytes, static_cast<std::uint32_t>(count));
    out_.append(reinterpret_cast<const char*>(bytes), 4);
}

void ContactWriter::WriteText(const std::string& text) {
    std::uint8_t bytes[4];
    // The whole text is written, so a text holding a zero byte reads back cut at that byte.
    PutLe32(bytes, static_cast<std::uint32_t>(text.size()));
    out_.append(reinterpret_cast<const char*>(bytes), 4);
    out_.append(text);
}

std::filesystem::path ContactsFilePath() { return ProgramFolder() / "contacts.tbl"; }

void LoadContacts(CContactList& contacts, const std::filesystem::path& file) {
    // Held for the whole load, so other lockers see the list only before or after it.
    std::lock_guard guard(contacts);
    FilePtr in(std::fopen(file.c_str(), "rb"));
    if (!in) {
        return;
    }
    try {
        ContactReader reader(in.get());
        const std::int32_t count = reader.ReadCount();
        for (std::int32_t i = 0; i < count; ++i) {
            contacts.Adopt(std::make_unique<CContact>(reader));
        }
    } catch (const std::exception& e) {
        // Contacts adopted before the failing record stay in the list.
        LogError(logtext::kLogLoadContacts, e.what());
    }
}

std::string ContactsTableBytes(CContactList& contacts) {
    std::string table;
    std::lock_guard guard(contacts);
    ContactWriter writer(table);
    const int count = contacts.Count();
    writer.WriteCount(count);
    for (int i = 0; i < count; ++i) {
        contacts.Items(i)->SaveToFile(writer);
    }
    return table;
}

void WriteContactsFile(const std::string& table, const std::filesystem::path& file) {
    // One writer at a time: two saves must not share the temporary file, and
    // the later table must be the one left in place.
    static std::mutex writing;
    std::lock_guard guard(writing);
    std::filesystem::path temp = file;
    temp += ".tmp";
    FilePtr out(std::fopen(temp.c_str(), "wb"));
    if (!out) {
        return;
    }
    try {
        const bool write_failed = std::fwrite(table.data(), 1, table.size(), out.get()) != table.size() ||
                                  std::fflush(out.get()) != 0 || std::ferror(out.get()) != 0;
        // Saved at once, before fsync and fclose can change errno.
        const int write_errno = errno;
        if (!write_failed) {
            ::fsync(fileno(out.get()));
        }
        // release hands the stream to fclose, so FilePtr never closes it a second time.
        if (std::fclose(out.release()) != 0 || write_failed) {
            std::remove(temp.c_str());
            LogError(logtext::kLogSaveContacts, std::strerror(write_failed ? write_errno : errno));
            return;
        }
        std::error_code ec;
        // The rename replaces the old table in one step; on failure the old file stays and the
        // temporary one is removed.
        std::filesystem::rename(temp, file, ec);
        if (ec) {
            std::remove(temp.c_str());
            LogError(logtext::kLogSaveContacts, ec.message());
        }
    } catch (const std::exception& e) {
        // Closes the stream if fclose has not yet taken it.
        out.reset();
        std::remove(temp.c_str());
        LogError(logtext::kLogSaveContacts, e.what());
    }
}

void SaveContacts(CContactList& contacts, const std::filesystem::path& file) {
    std::string table;
    try {
        table = ContactsTableBytes(contacts);
    } catch (const std::exception& e) {
        LogError(logtext::kLogSaveContacts, e.what());
        return;
    }
    // Called after ContactsTableBytes has released the list's lock.
    WriteContactsFile(table, file);
}

}  // namespace halvora
