/*
 * Owns and wires the broadcast server's lasting objects: the constructor connects the compressor,
 * encoder, media pump, recorder, file sender and publisher through callbacks and registers four
 * main-thread timers. FormShow opens the codec, the listening socket, the contacts and the sound
 * input in that order, then acts on the command-line options, and FormClose undoes it in reverse.
 * Connection threads reach the host only through PostToMain, whose posted calls check the shared
 * open_ flag, so nothing runs once closing began or the owner is gone. ApplyOptions validates
 * everything first, then restarts the codec with new key values and may move the socket through
 * ReopenServer.
 */
#include "app/BroadcastHost.h"

#include <algorithm>
#include <chrono>
#include <system_error>
#include <thread>

#include "common/CLog.h"
#include "common/LogText.h"
#include "common/PacketHeader.h"
#include "common/ProcessClock.h"
#include "media/CWaveIn.h"
#include "media/CameraSlots.h"
#include "platform/capture/VideoDevices.h"
#include "platform/net/TServerSocket.h"
#include "platform/registry/CodecKey.h"
#include "platform/settings/SettingsFile.h"
#include "platform/sound/WaveInput.h"
#include "viewers/ContactsFile.h"

namespace halvora {

using std::chrono::milliseconds;

namespace {

// The proxies of the command line and of setup.ini (SETTINGS, TrustedProxies:
// addresses parted by commas or spaces). A listed name that is no address is
// logged and left out; the others still count.
TrustedProxies TrustedProxiesFor(const HostOptions& options) {
    // Command-line proxies come first; setup.ini entries that parse as addresses are appended
    // after them.
    std::vector<std::string> addresses = options.trusted_proxies;
    std::string listed;
    // A settings file that cannot be read is logged and leaves the list empty, so only the
    // command-line proxies count.
    try {
        listed = SettingsFile::Setup().ReadString("SETTINGS", "TrustedProxies", "");
    } catch (const std::exception& e) {
        LogError(logtext::kLogFormShow, e.what());
    }
    std::size_t at = 0;
    while (at < listed.size()) {
        const std::size_t end = std::min(listed.find_first_of(", \t", at), listed.size());
        const std::string entry = listed.substr(at, end - at);
        // The step past the separator may reach size + 1, which ends the loop.
        at = end + 1;
        if (entry.empty()) {
            continue;
        }
        if (CanonicalAddress(entry).empty()) {
            LogError(logtext::kLogFormShow, "TrustedProxies in setup.ini: \"" + entry + "\" is not an address");
        } else {
            addresses.push_back(entry);
        }
    }
    return TrustedProxies(addresses);
}

}  // namespace

// Members are built in their declaration order, not the order written here, so options_ is ready
// before publisher_ reads publish_kbit_per_second, and contacts_ before everything that holds it.
// The sender's timer callbacks use timer3_ and timer1_, whose ids are assigned only in the body
// below.
BroadcastHost::BroadcastHost(IMainThread& main, IMainTimers& timers, HostOptions options,
                             IConnectionsView* connections_view, ICameraView* camera_view)
    : main_(main), timers_(timers), options_(std::move(options)), saver_(contacts_, ContactsFilePath()),
      view_(connections_view != nullptr ? *connections_view : null_view_),
      camera_view_(camera_view != nullptr ? *camera_view : null_camera_view_),
      list_(contacts_, view_, [this] { saver_.RequestSave(); }),
      refresh_(timers_, kRefreshInterval, [this] { list_.UpdateOnLine(); }), chat_(contacts_, list_, view_),
      server_(std::make_unique<ViewerServer>(ConnectionContext{&contacts_, &saver_, nullptr, this}, &operator_online_)),
      pump_(encoder_, server_->Channels()), recorder_(pump_),
      sender_(pump_, FileSenderControl::Timers{[this](bool on) { timers_.SetTimerEnabled(timer3_, on); },
                                               [this](bool on) { timers_.SetTimerEnabled(timer1_, on); }}),
      publisher_(
          [this](const std::string& line) {
              // Every publisher line goes to the log; the optional publish_log hook is called only
              // when one was given.
              CLog::Instance().Write(line);
              if (options_.publish_log) {
                  options_.publish_log(line);
              }
          },
          options_.publish_kbit_per_second) {
    // server_ already holds a pointer to this atomic, so the start-up presence is set through it
    // rather than passed again.
    operator_online_ = options_.operator_online;
    // Each record the file sender sends is also handed to the publisher, but only while publishing
    // is active.
    sender_.SetOnSent([this](const StreamRecord& record) {
        if (publisher_.Active()) {
            publisher_.PushRecord(record.kind, record.bytes.data(), record.bytes.size());
        }
    });
    // Only the rate timer is enabled here; the header, file and capture timers are switched on
    // later by the camera hooks and the file sender.
    timer1_ = timers_.AddTimer(milliseconds(5000), [this] { Timer1Timer(); });
    timer3_ = timers_.AddTimer(FileSenderControl::kFileStep, [this] { sender_.Timer3Timer(); });
    timer_capture_ = timers_.AddTimer(milliseconds(125), [this] {
        // cameras_ exists only once FormShow has built it, so earlier ticks do nothing.
        if (cameras_) {
            cameras_->TimerCaptureTimer();
        }
    });
    // What the codec sends, sampled every second whether or not a camera is live.
    timer_rate_ = timers_.AddTimer(milliseconds(1000),
                                   [this] { video_rate_.Sample(RateMeter::Clock::now(), pump_.VideoBytesEncoded()); });
    timers_.SetTimerEnabled(timer_rate_, true);
}

// open_ is shared with every posted call, so calls still queued after this object is gone read
// false and skip. The remaining members are then destroyed in reverse declaration order, contacts_
// last.
BroadcastHost::~BroadcastHost() {
    *open_ = false;
    // The timers outlive this owner: none may tick into it afterwards.
    timers_.SetTimerEnabled(timer_rate_, false);
    // The capture thread calls into the pump and the encoder: it stops first.
    if (wave_in_) {
        wave_in_->Close();
    }
    if (server_) {
        server_->Close();
    }
    // The slots go before the other members so that no capture still reaches the compressor or the
    // pump.
    cameras_.reset();
}

// Any exception in the try, including the rethrown socket errors, is logged, sets Failed and skips
// StartFromOptions; a missing codec returns NoCodec before the server opens, with start_message_
// set.
BroadcastHost::StartState BroadcastHost::FormShow() {
    try {
        CameraSlots::Hooks hooks;
        // The publisher gets the raw picture with a process-clock time, before the viewers'
        // compression.
        hooks.compress = [this](const std::uint8_t* bits, const std::function<void(const VideoPayload&)>& deliver) {
            // The ingests get what the viewers get: the live picture, not
            // while a stream file is sent.
            if (publisher_.Active() && pump_.LiveVideo) {
                publisher_.PushPicture(bits, ProcessClockMs());
            }
            return compressor_.CompressFrame(bits, deliver);
        };
        hooks.video_path = [this](const VideoPayload& payload) { pump_.VideoPath(payload); };
        hooks.set_capture_timer = [this](bool on) { timers_.SetTimerEnabled(timer_capture_, on); };
        hooks.set_header_timer = [this](bool on) {
            timers_.SetTimerEnabled(timer1_, on);
            if (on) {
                // A header set at once, so that viewers who join before the
                // timer's first tick start with one.
                Timer1Timer();
            }
        };
        // CameraActive follows whether the slots have an active camera when the live picture is
        // switched on.
        hooks.set_live_video = [this] {
            pump_.LiveVideo = 1;
            pump_.CameraActive = cameras_ != nullptr && cameras_->ActiveCamera() != nullptr;
        };
        hooks.set_active_caption = [this](int slot, bool active) { camera_view_.SetActiveCaption(slot, active); };
        hooks.set_select_enabled = [this](int slot, bool enabled) { camera_view_.SetSelectEnabled(slot, enabled); };
        hooks.set_active_enabled = [this](int slot, bool enabled) { camera_view_.SetActiveEnabled(slot, enabled); };
        // The test pattern switch is set before the slots are built.
        SetTestPatternEnabled(options_.test_pattern);
        cameras_ = std::make_unique<CameraSlots>(main_, std::move(hooks));
        if (camera_view_.WantsPreviews()) {
            for (int slot = 0; slot < CameraSlots::kSlotCount; ++slot) {
                cameras_->Component(slot).SetOnPreviewFrame(
                    [this, slot](const Bitmap& picture) { camera_view_.ShowPreview(slot, picture); });
            }
        }

        pump_.LiveVideo = 1;
        if (!compressor_.OpenVideoCodec()) {
            start_message_ = UserMessage(kNotBroadcastingNoCodec);
            state_ = StartState::NoCodec;
            return state_;
        }

        // The port is chosen in rising precedence: 80, then the stored PortNumber, then --port;
        // with 8080 stored and --port 9000 the server uses 9000.
        int port = 80;
        try {
            port = CodecKey().PortNumber();
        } catch (const std::exception&) {
            // A key that cannot be opened, or no stored port, leaves the default.
        }
        if (options_.port) {
            port = *options_.port;
        }
        server_->SetPort(port);
        server_->SetTrustedProxies(TrustedProxiesFor(options_));
        try {
            server_->Open();
        } catch (const std::system_error& e) {
            // The two usual causes get words the operator can act on.
            if (e.code() == std::errc::address_in_use) {
                start_message_ = UserMessage(kNotBroadcastingPortInUse, {std::to_string(port)});
            } else if (e.code() == std::errc::permission_denied) {
                start_message_ = UserMessage(kNotBroadcastingPortPrivileged, {std::to_string(port)});
            } else {
                start_message_ = NotBroadcastingMessage(e.what());
            }
            // The rethrow reaches the outer catch, which sets Failed but keeps the message set
            // here.
            throw;
        } catch (const std::exception& e) {
            start_message_ = NotBroadcastingMessage(e.what());
            throw;
        }

        // CameraActive stays false until a camera goes live through set_live_video.
        pump_.RecordMedia = false;
        pump_.LiveAudio = true;
        pump_.CameraActive = false;
        // contacts_loaded_ is set only after loading returns, so a throw here keeps FormClose from
        // writing an empty table over the stored one.
        LoadContacts(contacts_, ContactsFilePath());
        contacts_loaded_ = true;
        saver_.Enable();
        // InitAudio logs its own failures, so the start counts as Started even without sound.
        InitAudio();
        state_ = StartState::Started;
    } catch (const std::exception& e) {
        LogError(logtext::kLogFormShow, e.what());
        state_ = StartState::Failed;
        return state_;
    }
    // Runs outside the try, and only after a complete start.
    StartFromOptions();
    return state_;
}

// The capture callback runs on the capture thread: every buffer goes to the pump, and to the
// publisher only while visible, with an active camera and live audio.
void BroadcastHost::InitAudio() {
    try {
        wave_in_ = std::make_unique<CWaveIn>(kWaveInBufferCount, kWaveInBufferSize);
        const int device = options_.test_tone ? kWaveDeviceTestTone : kWaveMapper;
        wave_in_->Open(
            device, WaveFormat::Capture(),
            [this](const std::uint8_t* data, std::uint32_t bytes, std::uintptr_t user) {
                if (publisher_.Active() && pump_.Visible && pump_.CameraActive && pump_.LiveAudio) {
                    publisher_.PushSound(data, bytes, ProcessClockMs());
                }
                return pump_.MyWaveInWorker(data, bytes, user);
            },
            0);
        {
            // The capture thread's pump uses the encoder, so it is initialised under its lock, and
            // before Start lets buffers flow.
            std::lock_guard guard(encoder_);
            encoder_.Init(1, 8000, COggEncoder::kBroadcastQuality, 16);
        }
        wave_in_->Start();
    } catch (const std::exception& e) {
        LogError(logtext::kLogInitAudio, e.what());
    }
}

UserMessage BroadcastHost::NotBroadcastingMessage(const std::string& why) {
    return UserMessage(kNotBroadcasting, {why});
}

// Each failure overwrites start_message_, so only the last remains: a refused record file and a
// missing send file leave only the missing-file message.
void BroadcastHost::StartFromOptions() {
    if (options_.camera && cameras_) {
        cameras_->StartCamera(*options_.camera);
        cameras_->SetActiveCamera(*options_.camera);
    }
    if (!options_.record_file.empty()) {
        UserMessage why;
        if (!recorder_.StartRecord(options_.record_file, why)) {
            record_refused_ = true;
            start_message_ = why;
        }
    }
    try {
        // A Start that throws skips the remaining URLs and the HLS folder.
        for (const std::string& url : options_.publish_urls) {
            publisher_.Start(PublishTarget::Url(url));
        }
        if (!options_.hls_folder.empty()) {
            publisher_.Start(PublishTarget::HlsFolder(options_.hls_folder));
        }
    } catch (const std::exception& e) {
        start_message_ = UserMessage(kPublishNotStarted, {e.what()});
        LogError(logtext::kLogFormShow, e.what());
    }
    if (!options_.send_file.empty()) {
        // Only a missing file is reported; other start results pass silently.
        if (sender_.StartSend(options_.send_file) == FileSenderControl::StartResult::Missing) {
            start_message_ = FileSenderControl::MissingFileMessage(options_.send_file);
        }
    }
}

// The order matters: visible_ and open_ are cleared first so posted work skips, the cameras stop
// before the codec closes, and the contacts are freed only after the server has closed, since
// connection threads use them until then. An exception skips the remaining steps and is logged.
void BroadcastHost::FormClose() {
    try {
        if (cameras_) {
            cameras_->SetClosing();
        }
        visible_ = false;
        *open_ = false;
        pump_.Visible = false;
        refresh_.Cancel();
        timers_.SetTimerEnabled(timer1_, false);
        timers_.SetTimerEnabled(timer_capture_, false);
        timers_.SetTimerEnabled(timer_rate_, false);
        if (cameras_) {
            cameras_->StopAll();
        }
        compressor_.CloseVideoCodec();
        // What the dialogs would do when the window closes under them.
        if (recorder_.Recording()) {
            recorder_.StopRecord();
        }
        if (sender_.Sending()) {
            sender_.StopSend();
        }
        // Ingests get their stream's end; an HLS folder its closing playlist.
        publisher_.StopAll();
        if (contacts_loaded_) {
            saver_.StopAndSave();
        } else {
            saver_.Stop();
        }
        server_->Close();
        contacts_.DestroyAll();
    } catch (const std::exception& e) {
        LogError(logtext::kLogFormClose, e.what());
    }
}

// False when there are no slots, the dialog was cancelled, or no device was named;
// ApplyDialogConfig's errors propagate to the caller.
bool BroadcastHost::SelectDialogCamera(const std::function<bool(TGraphConfig&)>& edit) {
    if (!cameras_) {
        return false;
    }
    TGraphConfig& config = cameras_->PrepareDialogConfig();
    if (!edit(config) || config.VideoCaptureSource.empty()) {
        return false;
    }
    // SetActiveCamera inside moves the Active caption to slot 0 through the view.
    cameras_->ApplyDialogConfig();
    camera_view_.SetSlotTexts(0, cameras_->ModeString(0), config.VideoCaptureSource);
    return true;
}

void BroadcastHost::StartCamera(int slot) {
    if (cameras_) {
        cameras_->StartCamera(slot);
    }
}

// An empty message means done, or that there are no slots yet.
UserMessage BroadcastHost::MakeCameraActive(int slot) {
    if (!cameras_) {
        return {};
    }
    // Only a slot whose device runs has a picture to broadcast; making any
    // other one live would send nothing at all.
    const TVideoCapture* capture = cameras_->StartedCameras(slot);
    if (capture == nullptr || !capture->Running()) {
        // The operator sees slots counted from one: slot 0 is reported as camera 1.
        return UserMessage(kCameraHasNoPicture, {std::to_string(slot + 1)});
    }
    cameras_->SetActiveCamera(slot);
    return {};
}

void BroadcastHost::SendChat(std::string& input_line) { chat_.SpeedButton15Click(input_line); }

void BroadcastHost::ClearChat() { chat_.SpeedButton16Click(); }

void BroadcastHost::SelectViewer(int row) { list_.ListView2SelectItem(row); }

std::optional<std::string> BroadcastHost::ViewerAddress(int row) const { return list_.RowAddress(row); }

bool BroadcastHost::IsChatTargetRow(int row) const {
    // The row and the target are compared as pointers; with no target, no row matches.
    const CContact* target = list_.ChatTarget();
    return target != nullptr && list_.ContactAtRow(row) == target;
}

std::optional<std::string> BroadcastHost::ChatTargetAddress() const {
    const CContact* target = list_.ChatTarget();
    if (target == nullptr) {
        return std::nullopt;
    }
    // Connection threads change contacts, so the address is copied out under the list's lock.
    std::lock_guard guard(contacts_);
    return target->Address;
}

std::string BroadcastHost::ChatTargetHistory() const {
    const CContact* target = list_.ChatTarget();
    if (target == nullptr) {
        return {};
    }
    std::lock_guard guard(contacts_);
    return target->ChatHistory;
}

// The lambda captures the shared flag rather than this for its check, so a call that runs after
// destruction reads a live flag and skips.
void BroadcastHost::PostToMain(std::function<void()> call) {
    main_.Post([open = open_, call = std::move(call)] {
        if (*open) {
            call();
        }
    });
}

void BroadcastHost::ConnectionsChanged() {
    PostToMain([this] {
        if (visible_) {
            // Request coalesces bursts: many connects within kRefreshInterval cost one rebuild.
            refresh_.Request();
        }
    });
}

void BroadcastHost::ViewerSaid(const std::string& line, const std::string& address, const std::string& key) {
    // The strings are captured by value because the caller's references may be gone when the main
    // thread runs the call.
    PostToMain([this, line, address, key] {
        if (!visible_) {
            return;
        }
        // Contacts are never removed while the server runs; the viewer who
        // spoke is found again here.
        if (CContact* contact = contacts_.FindViewer(address, key)) {
            chat_.SendText(line, -1, contact);
        }
    });
}

void BroadcastHost::Timer1Timer() { pump_.Timer1Timer(); }

// Any read that throws puts its text into error and gives nothing, so the dialog is not shown.
std::optional<CodecValues> BroadcastHost::ReadCodecValues(std::string& error) const {
    try {
        const CodecKey key;
        CodecValues values;
        values.bitrate = key.Bitrate();
        values.keyframe_interval = key.KeyFrameInterval();
        values.port = key.PortNumber();
        return values;
    } catch (const std::exception& e) {
        error = e.what();
        return std::nullopt;
    }
}

// Checks run in order bitrate, key frame interval, port range, then bind; a port equal to
// ListeningPort is neither bind-checked nor moved.
BroadcastHost::ApplyResult BroadcastHost::ApplyOptions(const OptionsChoice& choice) {
    // A value that cannot be applied is refused before anything stops, so
    // that a typing slip never freezes the broadcast.
    if (choice.bitrate < kMinBitrate || choice.bitrate > kMaxBitrate) {
        return {ApplyOutcome::RefusedBitrate, BitrateRangeText()};
    }
    if (choice.keyframe_interval < kMinKeyFrameInterval || choice.keyframe_interval > kMaxKeyFrameInterval) {
        return {ApplyOutcome::RefusedKeyFrameInterval, KeyFrameIntervalRangeText()};
    }
    if (choice.port < 1 || choice.port > 65535) {
        return {ApplyOutcome::RefusedPort, UserMessage(kPortRange)};
    }
    // Compared with the bound port, not the stored PortNumber, which differs when --port was
    // given.
    const bool port_changes = choice.port != ListeningPort();
    if (port_changes) {
        try {
            TServerSocket::CheckPortCanBind(choice.port);
        } catch (const std::exception& e) {
            return {ApplyOutcome::RefusedPort, UserMessage(kPortNotOpened, {std::to_string(choice.port), e.what(),
                                                                            std::to_string(ListeningPort())})};
        }
    }

    try {
        // The throw lands in the catch below, so Failed is returned before the capture timer or
        // codec stop.
        if (choice.language_file.empty()) {
            throw std::runtime_error("no language file is listed");
        }
        SettingsFile settings = SettingsFile::Setup();
        settings.WriteString("SETTINGS", "LanguageFileName", choice.language_file);
        settings.WriteString("SETTINGS", "SKIN", skin_file_);
    } catch (const std::exception& e) {
        LogError(logtext::kLogOptionsApply, e.what());
        return {ApplyOutcome::Failed, {}};
    }

    ApplyResult result;
    // No grab may use the compressor while it is closed.
    timers_.SetTimerEnabled(timer_capture_, false);
    try {
        CodecKey key;
        // The old values are read before anything changes, so they can be written back.
        const std::int32_t old_bitrate = key.Bitrate();
        const std::int32_t old_interval = key.KeyFrameInterval();
        const std::int32_t old_stored_port = key.PortNumber();
        // The compressor is closed before the key is written, and the codec takes the new values
        // when it opens again.
        compressor_.RestartVideoCodecClose();
        // A write that throws still reopens the compressor, whose result is ignored, and the outer
        // catch reports Failed.
        try {
            key.SetBitrate(choice.bitrate);
            key.SetKeyFrameInterval(choice.keyframe_interval);
            // The port of a run started with --port is not stored unless the
            // operator changes it.
            if (port_changes || !PortFromCommandLine()) {
                key.SetPortNumber(choice.port);
            }
        } catch (...) {
            // Whatever was stored, the compressor must run again.
            compressor_.RestartVideoCodecOpen();
            throw;
        }
        // Only bitrate and interval are restored; the port move below still runs.
        if (!compressor_.RestartVideoCodecOpen()) {
            key.SetBitrate(old_bitrate);
            key.SetKeyFrameInterval(old_interval);
            const bool back = compressor_.RestartVideoCodecOpen();
            LogError(logtext::kLogOptionsApply, "the video codec did not start with bitrate " +
                                                    std::to_string(choice.bitrate) + " and key frame interval " +
                                                    std::to_string(choice.keyframe_interval));
            result = {ApplyOutcome::CodecNotReopened, UserMessage(back ? kCodecRefusedSettings : kCodecNotRestarted)};
        }
        // A port failure overwrites a CodecNotReopened result, since result is assigned again.
        if (port_changes) {
            try {
                ReopenServer(choice.port);
            } catch (const std::exception& e) {
                LogError(logtext::kLogOptionsApply, e.what());
                try {
                    // Restores the stored port read before the apply.
                    key.SetPortNumber(old_stored_port);
                } catch (const std::exception& e2) {
                    LogError(logtext::kLogOptionsApply, e2.what());
                }
                // ListeningPort is read after ReopenServer has gone back to the old port.
                result = {ApplyOutcome::PortNotOpened,
                          UserMessage(kPortNotOpened,
                                      {std::to_string(choice.port), e.what(), std::to_string(ListeningPort())})};
            }
        }
    } catch (const std::exception& e) {
        LogError(logtext::kLogOptionsApply, e.what());
        result = {ApplyOutcome::Failed, {}};
    }
    timers_.SetTimerEnabled(timer_capture_, true);
    return result;
}

// For port 8081 this gives "~port 8081".
std::string BroadcastHost::MovedStatus(int port) { return "~port " + std::to_string(port); }

void BroadcastHost::ReopenServer(int port) {
    // Refused before the old port closes, so its viewers stay connected.
    TServerSocket::CheckPortCanBind(port);
    // The old port is kept so a failed open can return to it.
    const int old_port = server_->Port();
    // Viewers are told where the server goes before their streams end, so
    // that they reconnect there (viewers that do not know the status pass it
    // over). The sender threads get a moment to write it out.
    const std::string moved = MovedStatus(port);
    std::size_t told = 0;
    for (const ChannelKind kind : {ChannelKind::Chat, ChannelKind::AudioVideo}) {
        // The record's bytes are sent without a terminator, and told sums what both channel kinds
        // report.
        told += server_->Channels().Distribute(kind, reinterpret_cast<const std::uint8_t*>(moved.data()),
                                               static_cast<std::uint32_t>(moved.size()), 1, pkStatus);
    }
    if (told > 0) {
        // Waits only when at least one viewer was sent the status.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    server_->Close();
    server_->SetPort(port);
    try {
        server_->Open();
    } catch (...) {
        // Taken between the check and the open: back to the old port.
        server_->SetPort(old_port);
        server_->Open();
        throw;
    }
}

}  // namespace halvora
