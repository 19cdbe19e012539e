// contacts.tbl loading: the contacts a damaged or hostile table yields are
// those a model of the format gives (a count, then records of eight
// length-prefixed texts, the eighth a decimal integer; loading stops at the
// first damaged record and keeps what came before; a chat history is kept
// within its bound), nothing larger than the
// file is ever allocated, and load -> save -> load gives the same contacts.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/FuzzSupport.h"
#include "viewers/CContact.h"
#include "viewers/CContactList.h"
#include "viewers/ContactsFile.h"

namespace {

using namespace halvora;

struct Record {
    std::string fields[7];  // name, company, e-mail, phone, interest, address, chat history
    bool blocked = false;
};

class ModelReader {
public:
    explicit ModelReader(std::string_view bytes) : bytes_(bytes) {}

    // False when the file ends before four bytes.
    bool Int32(std::int32_t& value) {
        if (bytes_.size() - at_ < 4) {
            at_ = bytes_.size();
            return false;
        }
        std::uint32_t v = 0;
        for (int i = 3; i >= 0; --i)
            v = (v << 8) | static_cast<unsigned char>(bytes_[at_ + i]);
        at_ += 4;
        value = static_cast<std::int32_t>(v);
        return true;
    }
    // False for a damaged field; a missing one reads as empty.
    bool Text(std::string& out) {
        out.clear();
        std::int32_t length = 0;
        if (!Int32(length))
            return true;
        if (length < 0 || static_cast<std::size_t>(length) > bytes_.size() - at_)
            return false;
        out.assign(bytes_.substr(at_, static_cast<std::size_t>(length)));
        at_ += static_cast<std::size_t>(length);
        out = out.substr(0, out.find('\0'));
        return true;
    }

private:
    std::string_view bytes_;
    std::size_t at_ = 0;
};

bool ModelBlocked(const std::string& text, bool& blocked) {
    const bool sign = !text.empty() && (text[0] == '+' || text[0] == '-');
    std::string digits = text.substr(sign ? 1 : 0);
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos)
        return false;
    digits.erase(0, digits.find_first_not_of('0') == std::string::npos ? digits.size() : digits.find_first_not_of('0'));
    if (digits.size() > 10)
        return false;
    long long v = digits.empty() ? 0 : std::stoll(digits);
    if (text[0] == '-')
        v = -v;
    if (v < -2147483648LL || v > 2147483647LL)
        return false;
    blocked = v != 0;
    return true;
}

std::vector<Record> ModelLoad(std::string_view bytes) {
    ModelReader reader(bytes);
    std::vector<Record> out;
    std::int32_t count = 0;
    if (!reader.Int32(count))
        return out;
    for (std::int32_t i = 0; i < count; ++i) {
        Record r;
        for (auto& field : r.fields) {
            if (!reader.Text(field))
                return out;
        }
        std::string blocked;
        if (!reader.Text(blocked) || !ModelBlocked(blocked, r.blocked))
            return out;
        // A history is kept to its newest lines (the bound is the contact's own rule).
        TrimChatHistory(r.fields[6]);
        out.push_back(std::move(r));
    }
    return out;
}

void RequireSame(CContactList& list, const std::vector<Record>& want, const char* what) {
    fuzz::Require(list.Count() == static_cast<int>(want.size()), what);
    for (int i = 0; i < list.Count(); ++i) {
        const CContact& c = *list.Items(i);
        const Record& r = want[static_cast<std::size_t>(i)];
        const std::string* got[] = {&c.Name, &c.Company, &c.Email, &c.Phone, &c.Interest, &c.Address, &c.ChatHistory};
        for (int f = 0; f < 7; ++f)
            fuzz::RequireEqual(*got[f], r.fields[f], what);
        fuzz::Require(c.Blocked == r.blocked, what);
    }
}

std::vector<Record> Records(CContactList& list) {
    std::vector<Record> out;
    for (int i = 0; i < list.Count(); ++i) {
        const CContact& c = *list.Items(i);
        out.push_back(Record{{c.Name, c.Company, c.Email, c.Phone, c.Interest, c.Address, c.ChatHistory}, c.Blocked});
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto& folder = fuzz::ScratchFolder();
    const auto table = folder / "contacts.tbl";
    const auto saved = folder / "saved.tbl";
    fuzz::WriteFile(table, data, size);

    CContactList first;
    fuzz::AllocationWatch::Start();
    LoadContacts(first, table);
    // The stdio buffer and bookkeeping aside, nothing beyond the file's size.
    fuzz::RequireAllocationsAtMost(size + 8192, "contacts.tbl loading");
    RequireSame(first, ModelLoad(std::string_view(reinterpret_cast<const char*>(data), size)),
                "loaded contacts match the model of the format");

    SaveContacts(first, saved);
    const std::string saved_bytes = fuzz::ReadFile(saved);
    CContactList second;
    LoadContacts(second, saved);
    RequireSame(second, Records(first), "load, save, load gives the same contacts");
    SaveContacts(second, saved);
    fuzz::RequireEqual(fuzz::ReadFile(saved), saved_bytes, "saving the same contacts writes the same bytes");
    return 0;
}
