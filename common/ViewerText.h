#pragma once

#include <string>
#include <string_view>

namespace halvora {

// Text that a viewer sent (a chat line, a registration value), made safe to
// show to the operator and to store: it stays on one line and reads as what
// the viewer typed. Control characters, line breaks included, become spaces;
// bidirectional formatting characters (the right-to-left overrides and
// isolates, the direction marks) are removed, so a viewer cannot turn the
// rest of a line around.
//
// Viewers send UTF-8; older ones may send windows-1251. A text that is valid
// UTF-8 is cleaned character by character and stays valid UTF-8 (C1 controls
// go too); any other text is taken as windows-1251 bytes, where only bytes
// below 0x20 and 0x7F are controls. The window shows a text by the same rule,
// so what is cleaned is what is shown.
std::string CleanViewerText(std::string_view text);

// True when the text holds nothing but spaces.
bool IsBlank(std::string_view text);

// True when text is well-formed UTF-8 (no overlong forms, no surrogates).
bool IsValidUtf8(std::string_view text);

}  // namespace halvora
