/*
 * FillValues builds a message text in one scan of the wording, copying plain characters and
 * replacing %1 to %9 and %%. Both Text overloads pass the message's own values through it, and the
 * one without arguments uses the built-in wording.
 */
#include "common/UserMessage.h"

namespace halvora {

std::string FillValues(std::string_view wording, const std::vector<std::string>& values) {
    std::string out;
    out.reserve(wording.size());
    for (std::size_t i = 0; i < wording.size(); ++i) {
        const char c = wording[i];
        // A lone % at the very end of the wording is copied as it is.
        if (c != '%' || i + 1 == wording.size()) {
            out += c;
            continue;
        }
        const char next = wording[i + 1];
        if (next == '%') {
            out += '%';
            ++i;
        } else if (next >= '1' && next <= '9') {
            // %1 selects values[0], and %5 with only three values adds nothing.
            const auto index = static_cast<std::size_t>(next - '1');
            if (index < values.size()) {
                out += values[index];
            }
            ++i;
        } else {
            // A % followed by anything else, such as %0 or %a, keeps the % and lets the next
            // character be copied on its own.
            out += c;
        }
    }
    return out;
}

std::string UserMessage::Text() const { return wording_ == nullptr ? std::string() : Text(wording_->builtin); }

std::string UserMessage::Text(std::string_view wording) const { return FillValues(wording, values_); }

}  // namespace halvora
