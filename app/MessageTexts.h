#pragma once

#include <string>

#include "app/LanguageFile.h"
#include "app/WindowKeys.h"
#include "common/UserMessage.h"

namespace halvora {

// The wordings of the texts the program shows besides its components'
// captions (message boxes, the Options dialog's notes, the About text, file
// kinds), kept in the language files' "Messages" section (kMessagesSection),
// with %1..%9 for the values a message carries.

// The windows' own wordings (the subsystems declare theirs beside the code
// that says them).
inline constexpr MessageWording kNotBroadcastingTitle{"NotBroadcastingTitle", "%1 \u2014 not broadcasting"};
inline constexpr MessageWording kGuideMissing{"GuideMissing", "The guide is not installed here: %1 was not found."};
inline constexpr MessageWording kPortOverride{"PortOverride",
                                              "This run listens on port %1 (--port); the stored port is %2."};
inline constexpr MessageWording kVideoSentNow{"VideoSentNow", "Video sent now: %1 Kbps (the last 10 s)"};
inline constexpr MessageWording kVideoNotMeasured{"VideoNotMeasured", "Video sent now: not measured yet"};
inline constexpr MessageWording kOpenSkinTitle{"OpenSkinTitle", "Open skin"};
inline constexpr MessageWording kCompressedSkinKind{"CompressedSkinKind", "Compressed skin"};
inline constexpr MessageWording kUncompressedSkinKind{"UncompressedSkinKind", "UnCompressed skin"};
inline constexpr MessageWording kStreamFileKind{"StreamFileKind", "Audio Video"};
inline constexpr MessageWording kAviFileKind{"AviFileKind", "AVI"};
inline constexpr MessageWording kAboutVersion{"AboutVersion", "Version %1"};
inline constexpr MessageWording kAboutTagline{"AboutTagline", "Live broadcast server"};
inline constexpr MessageWording kAboutFolder{"AboutFolder", "Program folder: %1"};

// Every wording the program has, as a key list for section "Messages".
const WindowKeyList& MessageKeys();

// The message in the current language: its wording from the language file
// (the built-in one where the file has none, and in template mode) with its
// values filled in. Never fails: a file that cannot be read gives the
// built-in wording.
std::string MessageInLanguage(const UserMessage& message);
std::string MessageInLanguage(const MessageWording& wording, std::vector<std::string> values = {});

// Template mode: writes every wording under its key into the language file.
// Reading mode: does nothing. Throws SettingsError when the file cannot be
// written.
void WriteMessageTemplate();

}  // namespace halvora
