#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace halvora {

// The wording of one thing the program tells its operator: its key in the
// "Messages" section of a language file, and the built-in English text. %1 to
// %9 in the text stand for the message's values (a file name, a port, the
// system's reason). The subsystems say what happened with these; the window
// puts them in the operator's language, and the headless program prints the
// built-in wording.
struct MessageWording {
    std::string_view key;
    std::string_view builtin;
};

// One message: its wording and its values.
class UserMessage {
public:
    UserMessage() = default;
    UserMessage(const MessageWording& wording, std::vector<std::string> values = {})
        : wording_(&wording), values_(std::move(values)) {}

    bool empty() const { return wording_ == nullptr; }
    // The wording; nullptr for an empty message.
    const MessageWording* Wording() const { return wording_; }
    const std::vector<std::string>& Values() const { return values_; }

    // The built-in text with the values filled in; empty for an empty message.
    std::string Text() const;
    // Another wording of the same message (a language file's) with the values
    // filled in.
    std::string Text(std::string_view wording) const;

private:
    const MessageWording* wording_ = nullptr;
    std::vector<std::string> values_;
};

// wording with each %1..%9 replaced by that value (an empty text where there
// is none) and "%%" by "%". Values are put in as they are, never read for
// placeholders of their own, so a file name holding "%2" stays that name.
std::string FillValues(std::string_view wording, const std::vector<std::string>& values);

}  // namespace halvora
