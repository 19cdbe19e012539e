/*
 * Gathers every wording the program says into one key list for the Messages section, and turns a
 * UserMessage into text in the current language. In template mode, WriteMessageTemplate writes all
 * the built-in wordings into the language file at once. In reading mode, each wording is looked up
 * only when it is said.
 */
#include "app/MessageTexts.h"

#include <array>

#include "app/BroadcastHost.h"
#include "app/LanguageFile.h"
#include "app/OptionsValues.h"
#include "publish/StreamExport.h"
#include "recording/FileSenderControl.h"
#include "recording/RecorderControl.h"

namespace halvora {
namespace {

// A wording becomes a key with its built-in text and an empty third part.
constexpr WindowKey Key(const MessageWording& wording) { return WindowKey{wording.key, wording.builtin, {}}; }

// A wording left out of this list is still said, but is never written into a template.
constexpr std::array kMessages = {
    Key(kErrorCaption),
    Key(kNotBroadcastingTitle),
    Key(kNotBroadcasting),
    Key(kNotBroadcastingNoCodec),
    Key(kNotBroadcastingPortInUse),
    Key(kNotBroadcastingPortPrivileged),
    Key(kCameraHasNoPicture),
    Key(kGuideMissing),
    Key(kBitrateRange),
    Key(kKeyFrameIntervalRange),
    Key(kPortRange),
    Key(kPortNotOpened),
    Key(kCodecRefusedSettings),
    Key(kCodecNotRestarted),
    Key(kPortOverride),
    Key(kVideoSentNow),
    Key(kVideoNotMeasured),
    Key(kOpenSkinTitle),
    Key(kCompressedSkinKind),
    Key(kUncompressedSkinKind),
    Key(kCannotCreateRecording),
    Key(kRecordingNotStarted),
    Key(kStreamFileKind),
    Key(kAviFileKind),
    Key(kSendFileMissing),
    Key(kExportDone),
    Key(kExportStopped),
    Key(kExportFailed),
    Key(kExportNothing),
    Key(kExportProgress),
    Key(kExportCancel),
    Key(kExportKind),
    Key(kPublishNotStarted),
    Key(kPublishIdle),
    Key(kPublishConnecting),
    Key(kPublishLive),
    Key(kPublishRetrying),
    Key(kPublishBadAddress),
    Key(kPublishNoFolder),
    Key(kAboutVersion),
    Key(kAboutTagline),
    Key(kAboutFolder),
};

const WindowKeyList kMessageList{kMessagesSection, kMessages};

}  // namespace

const WindowKeyList& MessageKeys() { return kMessageList; }

std::string MessageInLanguage(const UserMessage& message) {
    const MessageWording* wording = message.Wording();
    // A message without a wording gives an empty string.
    return wording == nullptr ? std::string() : message.Text(WordingInLanguage(*wording));
}

std::string MessageInLanguage(const MessageWording& wording, std::vector<std::string> values) {
    return MessageInLanguage(UserMessage(wording, std::move(values)));
}

void WriteMessageTemplate() {
    if (!ReadLanguageChoice().template_mode) {
        return;  // reading mode looks each wording up when it is said
    }
    const std::vector<std::string> builtin = BuiltinTexts(kMessageList);
    // The returned texts are dropped because only the writing matters; a failed write throws
    // SettingsError.
    LookUpWindowTexts(kMessageList, builtin);
}

}  // namespace halvora
