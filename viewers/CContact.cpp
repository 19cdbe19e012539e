/*
 * Holds one viewer's record, built either from a registration text or field by field from a
 * contacts file, and written back as the same eight fields in the same order. The two append
 * methods and TrimChatHistory keep ChatHistory bounded by dropping whole old lines. ViewerName
 * keeps a registered name from starting like the operator's lines.
 */
#include "viewers/CContact.h"

#include <stdexcept>

#include "common/AsciiText.h"
#include "common/ViewerText.h"
#include "viewers/ContactsFile.h"

namespace halvora {
namespace {

// The eighth field holds Blocked as decimal text; anything that is not a
// 32-bit decimal integer is a damaged record.
bool ParseDecimal(const std::string& text, long long& value) {
    std::size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) {
        negative = text[i] == '-';
        ++i;
    }
    // An empty text or a lone sign is rejected.
    if (i == text.size()) {
        return false;
    }
    long long v = 0;
    for (; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9') {
            return false;
        }
        v = v * 10 + (text[i] - '0');
        // The bound is 2147483648 so that "-2147483648" passes while "2147483648" fails the range
        // test below; it also keeps v from overflowing.
        if (v > 2147483648LL) {
            return false;
        }
    }
    value = negative ? -v : v;
    return value >= -2147483648LL && value <= 2147483647LL;
}

}  // namespace

CContact::CContact(std::string_view registration_text, std::string address) : Address(std::move(address)) {
    ParseRegistration(registration_text);
}

CContact::CContact(ContactReader& reader) {
    Name = reader.ReadText();
    Company = reader.ReadText();
    Email = reader.ReadText();
    Phone = reader.ReadText();
    Interest = reader.ReadText();
    Address = reader.ReadText();
    ChatHistory = reader.ReadText();
    // A stored history longer than the bound is cut on load.
    TrimChatHistory(ChatHistory);
    const std::string blocked = reader.ReadText();
    long long value = 0;
    if (!ParseDecimal(blocked, value)) {
        throw ContactsFileError("'" + blocked + "' is not a valid integer value");
    }
    // Any nonzero value, such as -5, reads as blocked.
    Blocked = value != 0;
}

CContact::~CContact() {
    std::lock_guard guard(Channels);
    while (Channels.Count() > 0) {
        Channels.Delete(0);
    }
}

void CContact::ParseRegistration(std::string_view text) {
    const long n = static_cast<long>(text.size());
    const long name = Pos(text, "name=");
    const long company = Pos(text, "company=");
    const long email = Pos(text, "email=");
    const long phone = Pos(text, "phone=");
    const long interest = Pos(text, "interest=");
    // Each value runs from just past its key to the '&' before the next key; the extra 1 in each
    // length leaves that '&' out. The keys must appear in this order, and the interest value runs
    // to the end of the text.
    Name = SubString(text, name + 5, company - name - 6);
    Company = SubString(text, company + 8, email - company - 9);
    Email = SubString(text, email + 6, phone - email - 7);
    Phone = SubString(text, phone + 6, interest - phone - 7);
    Interest = SubString(text, interest + 9, n - interest - 8);
    Name = ViewerName(CleanViewerText(Name));
    Company = CleanViewerText(Company);
    Email = CleanViewerText(Email);
    Phone = CleanViewerText(Phone);
    Interest = CleanViewerText(Interest);
}

void CContact::AppendViewerLine(std::string_view line) {
    // The line feed always comes first, so the history can hold empty lines, which ParseForMemo
    // skips.
    ChatHistory.append("\n").append(line);
    TrimChatHistory(ChatHistory);
}

void CContact::AppendOperatorLine(std::string_view packet) {
    if (!ChatHistory.empty() && ChatHistory.back() != '\n') {
        ChatHistory.push_back('\n');
    }
    ChatHistory.append(packet);
    TrimChatHistory(ChatHistory);
}

void TrimChatHistory(std::string& history) {
    if (history.size() <= CContact::kMaxChatHistory) {
        return;
    }
    const std::size_t excess = history.size() - CContact::kMaxChatHistory;
    // Cut after the first line feed at or past the excess, so that only whole
    // lines go; a last line longer than the bound keeps its newest bytes.
    const std::size_t feed = history.find('\n', excess);
    const std::size_t cut = feed == std::string::npos ? excess : feed + 1;
    history.erase(0, cut);
}

std::string ViewerName(std::string_view cleaned_name) {
    const std::string_view name = TrimBlanks(cleaned_name);
    constexpr std::string_view kOperator = "server";
    // The test uses the trimmed name, but the prefix goes on the name as given.
    if (name.size() >= kOperator.size() && EqualNoCase(name.substr(0, kOperator.size()), kOperator)) {
        return "viewer " + std::string(cleaned_name);
    }
    return std::string(cleaned_name);
}

void CContact::SaveToFile(ContactWriter& writer) const {
    writer.WriteText(Name);
    writer.WriteText(Company);
    writer.WriteText(Email);
    writer.WriteText(Phone);
    writer.WriteText(Interest);
    writer.WriteText(Address);
    writer.WriteText(ChatHistory);
    // Written as "1" or "0", which ParseDecimal reads back.
    writer.WriteText(Blocked ? "1" : "0");
}

bool CContact::IsOnline() const { return Channels.Count() != 0; }

}  // namespace halvora
