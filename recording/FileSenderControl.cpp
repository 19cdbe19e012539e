#include "recording/FileSenderControl.h"

#include <filesystem>
#include <memory>

#include "common/CLog.h"
#include "common/LogText.h"
#include "media/MediaPump.h"
#include "platform/registry/CodecKey.h"
#include "recording/CVideo.h"

namespace halvora {

FileSenderControl::FileSenderControl(MediaPump& pump, Timers timers) : pump_(pump), timers_(std::move(timers)) {}

FileSenderControl::~FileSenderControl() = default;

std::string FileSenderControl::MissingFileMessage(const std::string& file_name) {
    return "The file " + file_name + " does not exist.";
}

FileSenderControl::StartResult FileSenderControl::StartSend(const std::string& file_name) {
    if (file_name.empty()) {
        return StartResult::EmptyName;
    }
    std::error_code ec;
    if (!std::filesystem::exists(file_name, ec)) {
        return StartResult::Missing;
    }
    pump_.LiveVideo = 0;
    pump_.LiveAudio = false;
    pump_.ForgetKept();
    player_ = std::make_unique<CVideo>(file_name, CVideo::Mode::Read);
    if (timers_.set_file_timer) {
        timers_.set_file_timer(true);
    }
    if (timers_.set_header_timer) {
        timers_.set_header_timer(false);
    }
    sending_ = true;
    try {
        CodecKey().SetFileSend(std::filesystem::absolute(file_name).string());
    } catch (const std::exception& e) {
        LogError(logtext::kLogFileSendRegistry, e.what());
    }
    return StartResult::Started;
}

void FileSenderControl::StopSend() {
    if (timers_.set_file_timer) {
        timers_.set_file_timer(false);
    }
    player_.reset();
    pump_.ForgetKept();
    pump_.LiveVideo = 1;
    pump_.LiveAudio = true;
    sending_ = false;
}

void FileSenderControl::Timer3Timer() {
    if (!player_) {
        return;
    }
    std::optional<StreamRecord> record;
    try {
        record = player_->ReadRecord();
    } catch (const std::exception& e) {
        LogError(logtext::kLogTimer3Queue, e.what());
        return;
    }
    if (record) {
        pump_.DistributeToViewers(record->bytes.data(), static_cast<std::uint32_t>(record->bytes.size()),
                                  record->key_flag, record->kind, logtext::kLogTimer3Queue);
    }
}

}  // namespace halvora
