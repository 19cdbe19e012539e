// A viewer's message text: whether it is a call request, a registration or a
// chat line, and the five registration values a contact takes from it. The
// values are compared with a model of the rule (each value runs from just after
// its key up to the '&' before the next key, the last one to the end), and a
// registration formed again from the values reads back the same.

#include <cstdint>
#include <string>
#include <string_view>

#include "common/ViewerText.h"
#include "fuzz/FuzzSupport.h"
#include "server/RequestParser.h"
#include "viewers/CContact.h"

namespace {

using namespace halvora;

// Characters first1 .. end1 - 1, 1-based, of text; the substring rules: a start
// below 1 counts as 1, nothing when the start lies beyond the text or the range
// is empty, the range stops at the end of the text.
std::string ModelRange(std::string_view text, long first1, long end1) {
    const long count = end1 - first1;
    if (first1 < 1)
        first1 = 1;
    std::string out;
    if (count <= 0)
        return out;
    for (long i = first1; i < first1 + count && i <= static_cast<long>(text.size()); ++i) {
        out.push_back(text[static_cast<std::size_t>(i - 1)]);
    }
    return out;
}

struct Registration {
    std::string name, company, email, phone, interest;
};

Registration ModelRegistration(std::string_view text) {
    // 1-based position of a key, 0 when it is missing.
    const auto at = [&](std::string_view key) {
        const auto found = text.find(key);
        return found == std::string_view::npos ? 0L : static_cast<long>(found) + 1;
    };
    const long name = at("name="), company = at("company="), email = at("email="), phone = at("phone="),
               interest = at("interest=");
    const long end = static_cast<long>(text.size()) + 1;
    // Each value is then cleaned as viewer text; a name that reads as the
    // operator's is marked as a viewer's.
    return {ViewerName(CleanViewerText(ModelRange(text, name + 5, company - 1))),
            CleanViewerText(ModelRange(text, company + 8, email - 1)),
            CleanViewerText(ModelRange(text, email + 6, phone - 1)),
            CleanViewerText(ModelRange(text, phone + 6, interest - 1)),
            CleanViewerText(ModelRange(text, interest + 9, end))};
}

bool HoldsAKey(const std::string& value) {
    for (std::string_view key : {"name=", "company=", "email=", "phone=", "interest="}) {
        if (value.find(key) != std::string::npos)
            return true;
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // A message text comes from one request of at most 1024 bytes.
    if (size > kRequestBytes)
        return 0;
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    fuzz::AllocationWatch::Start();
    const Command command = MessageCommand(text);
    const CContact contact(text, "127.0.0.1");
    fuzz::RequireAllocationsAtMost(kRequestBytes + 64, "registration parsing");

    const bool call =
        text.find("~al_start") != std::string_view::npos || text.find("~al_stop") != std::string_view::npos;
    fuzz::Require(command == (call                                                  ? cmdCall
                              : text.find("registration") != std::string_view::npos ? cmdRegistration
                                                                                    : cmdMessage),
                  "message, call or registration");

    const Registration want = ModelRegistration(text);
    fuzz::RequireEqual(contact.Name, want.name, "registration name");
    fuzz::RequireEqual(contact.Company, want.company, "registration company");
    fuzz::RequireEqual(contact.Email, want.email, "registration e-mail");
    fuzz::RequireEqual(contact.Phone, want.phone, "registration phone");
    fuzz::RequireEqual(contact.Interest, want.interest, "registration interest");
    fuzz::Require(contact.Name.size() + contact.Company.size() + contact.Email.size() + contact.Phone.size() +
                          contact.Interest.size() <=
                      5 * text.size() + 7,
                  "values come from the text");
    for (const std::string* v : {&contact.Name, &contact.Company, &contact.Email, &contact.Phone, &contact.Interest}) {
        fuzz::Require(v->find_first_of("\r\n") == std::string::npos, "a value stays on one line");
        fuzz::RequireEqual(CleanViewerText(*v), *v, "a value is clean");
    }

    // Formed again the way the viewer sends it, values that hold no key read back unchanged.
    const std::string values[] = {contact.Name, contact.Company, contact.Email, contact.Phone, contact.Interest};
    bool clean = true;
    for (const auto& v : values)
        clean = clean && !HoldsAKey(v);
    if (clean) {
        const std::string again = "registration&name=" + contact.Name + "&company=" + contact.Company +
                                  "&email=" + contact.Email + "&phone=" + contact.Phone +
                                  "&interest=" + contact.Interest;
        const CContact reread(again, "127.0.0.1");
        fuzz::Require(MessageCommand(again) == cmdRegistration || call, "a formed registration is a registration");
        fuzz::RequireEqual(reread.Name, contact.Name, "name survives a round trip");
        fuzz::RequireEqual(reread.Company, contact.Company, "company survives a round trip");
        fuzz::RequireEqual(reread.Email, contact.Email, "e-mail survives a round trip");
        fuzz::RequireEqual(reread.Phone, contact.Phone, "phone survives a round trip");
        fuzz::RequireEqual(reread.Interest, contact.Interest, "interest survives a round trip");
    }
    return 0;
}
