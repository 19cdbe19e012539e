#pragma once

#include <string>

#include <QString>

namespace halvora {

// Chat texts are bytes. The windows show them as UTF-8 where the bytes are valid
// UTF-8, else as windows-1251 (the single-byte Cyrillic code page older viewers
// send); what the operator types goes out as UTF-8.
QString ChatTextForDisplay(const std::string& bytes);
std::string ChatTextFromInput(const QString& text);

}  // namespace halvora
