#pragma once

#include <span>
#include <string_view>

namespace halvora {

// One key of a window's section in a language file.
struct WindowKey {
    // The key: a component's name, "Caption" for the window title, or the name
    // of a state text ("Active", "Inactive") that no component shows by itself.
    std::string_view key;
    // The text the window shows when the language file lacks the key.
    std::string_view builtin;
    // The components whose caption the key sets: the component the key names
    // first, then the rest of its family (the main window's five mode labels
    // all take "Label8"). Empty for "Caption" and for state texts.
    std::span<const std::string_view> components;
};

// The fixed list of keys one window looks up, in the order it looks them up.
struct WindowKeyList {
    std::string_view section;  // the window's section in the language file
    std::span<const WindowKey> keys;
};

// The lists of the translated windows.
const WindowKeyList& Form1Keys();               // main window
const WindowKeyList& Form2Keys();               // Options
const WindowKeyList& Form3Keys();               // Recorder
const WindowKeyList& Form5Keys();               // File sender
const WindowKeyList& FormPublishKeys();         // Publish
const WindowKeyList& FGraphConfigKeys();        // capture graph configuration
const WindowKeyList& FormQuillonTMAboutKeys();  // About

// Every list above, main window first.
std::span<const WindowKeyList* const> AllWindowKeyLists();

// The key that gives a window its title.
inline constexpr std::string_view kCaptionKey = "Caption";

// The main window's state texts: the captions of the active camera's toggle
// button and of the others.
inline constexpr std::string_view kActiveKey = "Active";
inline constexpr std::string_view kInactiveKey = "Inactive";

}  // namespace halvora
