#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/OptionsValues.h"
#include "common/CoalescedCall.h"
#include "common/MainThread.h"
#include "common/RateMeter.h"
#include "media/COggEncoder.h"
#include "media/ICameraView.h"
#include "media/MediaPump.h"
#include "media/VideoCompressor.h"
#include "platform/capture/TGraphConfig.h"
#include "publish/Publisher.h"
#include "recording/FileSenderControl.h"
#include "recording/RecorderControl.h"
#include "server/IConnectionHost.h"
#include "server/ViewerServer.h"
#include "viewers/ActiveConnections.h"
#include "viewers/CChat.h"
#include "viewers/CContactList.h"
#include "viewers/ContactsSaver.h"
#include "viewers/IConnectionsView.h"

namespace halvora {

// What the broadcast tells its operator.
inline constexpr MessageWording kNotBroadcasting{"NotBroadcasting", "The broadcast is not running: %1."};
inline constexpr MessageWording kNotBroadcastingNoCodec{
    "NotBroadcastingNoCodec",
    "The broadcast is not running: the video codec is not registered, or would not start with its settings. Run "
    "fennick once to register it and reset its settings, then start Halvora again."};
inline constexpr MessageWording kNotBroadcastingPortInUse{
    "NotBroadcastingPortInUse",
    "The broadcast is not running: port %1 is in use by another program, perhaps another copy of Halvora. Close "
    "it, or start Halvora with --port and a free port."};
inline constexpr MessageWording kNotBroadcastingPortPrivileged{
    "NotBroadcastingPortPrivileged",
    "The broadcast is not running: port %1 may only be opened with privileges. Start Halvora with --port and a "
    "port from 1024 up, or give it the capability CAP_NET_BIND_SERVICE."};
inline constexpr MessageWording kCameraHasNoPicture{
    "CameraHasNoPicture",
    "Camera %1 has no picture: no device is running in it. Choose one with \"Select video source\" first."};
inline constexpr MessageWording kPortNotOpened{
    "PortNotOpened", "The port %1 cannot be opened (%2). The server still listens on port %3."};
inline constexpr MessageWording kCodecRefusedSettings{
    "CodecRefusedSettings",
    "The video codec would not start with these settings. The previous bitrate and key frame interval are in use "
    "again."};
inline constexpr MessageWording kCodecNotRestarted{
    "CodecNotRestarted",
    "The video codec would not start again. Viewers get no picture until it does; see errors.log."};
inline constexpr MessageWording kPublishNotStarted{"PublishNotStarted", "Publishing did not start: %1"};

class CWaveIn;
class CameraSlots;

// What the operator would otherwise click, for running without a window.
struct HostOptions {
    std::optional<int> port;       // overrides PortNumber for this run only
    bool test_tone = false;        // sound from the synthetic tone instead of the sound card
    bool test_pattern = false;     // list the "Test pattern" device after the real cameras
    std::optional<int> camera;     // start this slot's device and make it active
    std::string record_file;       // record from start-up until shutdown
    std::string send_file;         // send this stream file instead of the live media
    bool operator_online = false;  // chat streams report "~online" from the start
    // Reverse proxies whose X-Forwarded-For names the viewer, besides those
    // setup.ini lists (SETTINGS, TrustedProxies).
    std::vector<std::string> trusted_proxies;
    // Publish from start-up: ingest URLs (rtmp://, rtmps://, srt://) and an
    // HLS folder, at this H.264 bitrate.
    std::vector<std::string> publish_urls;
    std::string hls_folder;
    int publish_kbit_per_second = 400;
    // Where the publisher's state changes are told besides errors.log (the
    // headless program prints them).
    std::function<void(const std::string&)> publish_log;
};

// The non-visual owner of the server's lasting objects: the listening socket,
// the compressor, the sound input and Vorbis encoder, the contacts, the chat,
// the camera slots, the media switches, the recorder and the file sender. The
// main window holds one and forwards its buttons here; without a window the
// program runs the same owner on the headless main loop. It knows the main
// thread and its timers only through IMainThread and IMainTimers, and the
// window only through the two views, and writes nothing to the terminal.
//
// Every member function runs on the main thread unless it says otherwise.
class BroadcastHost : public IConnectionHost {
public:
    enum class StartState { NotStarted, NoCodec, Failed, Started };

    // main and timers outlive the owner. A null view shows nothing (headless).
    BroadcastHost(IMainThread& main, IMainTimers& timers, HostOptions options,
                  IConnectionsView* connections_view = nullptr, ICameraView* camera_view = nullptr);
    ~BroadcastHost() override;
    BroadcastHost(const BroadcastHost&) = delete;
    BroadcastHost& operator=(const BroadcastHost&) = delete;

    // The start-up: compressor, port, listening socket, contacts, sound. A
    // missing codec ends it silently before the server opens; any other failure
    // is logged and the steps after it are skipped.
    StartState FormShow();
    // A stop was asked for (a signal, from any thread): from now on what the
    // connections post finds the window hidden and does nothing, so the
    // FormClose queued behind it is reached quickly. FormClose must still
    // follow.
    void BeginClose() { visible_ = false; }
    // The shutdown: frames ignored, timers and cameras stopped, compressor
    // closed, contacts saved, listening socket closed (every connection thread
    // stopped and waited for), contacts freed.
    void FormClose();

    // "Select video source" of slot 0: edit is the capture graph dialog, run on
    // the record filled from cap0 (true when the user confirmed). A confirmed
    // record that names a device rebuilds cap0 from it, shows the slot's mode and
    // source and makes slot 0 active; true then. Errors propagate.
    bool SelectDialogCamera(const std::function<bool(TGraphConfig&)>& edit);

    // What the start-up has to tell the operator besides the log (empty for
    // nothing): the stream file to send is missing.
    const UserMessage& StartMessage() const { return start_message_; }
    // What the operator is told when the broadcast could not start.
    static UserMessage NotBroadcastingMessage(const std::string& why);
    // The status record that tells viewers the server now listens on port.
    static std::string MovedStatus(int port);
    // The video bitrate the codec actually produces, over the latest 10 s
    // (kbit/s); nothing until a second of it was measured.
    std::optional<double> VideoKbitPerSecond() const { return video_rate_.KbitPerSecond(); }
    // The --record file could not be created (StartMessage says why).
    bool RecordRefused() const { return record_refused_; }

    // The operator's presence that chat streams report: "~online" or "~offline".
    void SetOperatorOnline(bool online) { operator_online_ = online; }
    bool OperatorOnline() const { return operator_online_.load(); }

    // The longest a connect or disconnect waits for its rebuild of the online
    // list and the header step that comes with it. A burst of connects costs one
    // rebuild (and one header record to every viewer) per interval, not one per
    // connection.
    static constexpr std::chrono::milliseconds kRefreshInterval{100};

    // IConnectionHost, from connection and sender threads: each posts its
    // work to the main thread and returns. A change of the online viewers
    // rebuilds the list at once, or within kRefreshInterval when the last
    // rebuild was less than that ago.
    bool IsVisible() const override { return visible_.load(); }
    void ConnectionsChanged() override;
    void ViewerSaid(const std::string& line, const std::string& address, const std::string& key) override;

    // Timer1's tick, and the header step every rebuild ends with.
    void Timer1Timer();

    // The Options dialog's opening: Bitrate, Max Keyframe Interval and
    // PortNumber from the codec key (created when missing). Nothing, and
    // `error` says which value and why, when one is missing or unreadable: the
    // dialog is then not shown.
    std::optional<CodecValues> ReadCodecValues(std::string& error) const;

    // What the Options dialog hands over on OK.
    struct OptionsChoice {
        std::string language_file;           // the chosen language's file name; empty when none is listed
        std::int32_t bitrate = 0;            // bit/s
        std::int32_t keyframe_interval = 0;  // frames between key frames
        int port = 0;
    };
    enum class ApplyOutcome {
        Applied,
        RefusedBitrate,           // nothing stored or stopped; the dialog stays open
        RefusedKeyFrameInterval,  // likewise
        RefusedPort,              // likewise (out of range, or a port that cannot be opened now)
        CodecNotReopened,         // the codec refused the new values: the old ones run again
        PortNotOpened,            // everything else applied; still listening on the old port
        Failed,                   // logged; later steps skipped, but the codec and capture timer run again
    };
    struct ApplyResult {
        ApplyOutcome outcome = ApplyOutcome::Applied;
        UserMessage message;  // for the operator, when there is something to say
    };
    // The Options dialog's OK. Every value is checked first, the new port
    // too (that it can be opened now), and a refused one changes nothing. Then
    // LanguageFileName and SKIN are stored, the capture timer stops, the
    // compressor closes, the codec key is written, and the compressor opens
    // again (the codec takes the new values as compression begins); a codec
    // that will not open with them gets the old values back and runs again,
    // and the operator is told. Then the listening socket moves when the port
    // differs from the one it listens on (every viewer connection ends), and
    // the capture timer starts again whatever failed once it was stopped. A
    // settings file that cannot be written (or no language listed) is logged
    // and stops the apply before anything stops. A port taken between the
    // check and the move is logged and leaves the server on its old port with
    // PortNumber unchanged.
    ApplyResult ApplyOptions(const OptionsChoice& choice);

    // The skin file of this run (SKIN is written from it by ApplyOptions);
    // empty for the built-in skin.
    const std::string& SkinFileName() const { return skin_file_; }
    void SetSkinFileName(std::string file) { skin_file_ = std::move(file); }
    bool CaptureTimerRunning() const { return timers_.TimerEnabled(timer_capture_); }

    // The operator's verbs, for the windows (main thread).
    // Cameras: start the device of a slot; make a running slot the live one.
    void StartCamera(int slot);
    // Makes the slot the live picture when its device runs; otherwise changes
    // nothing and says why (for the operator).
    UserMessage MakeCameraActive(int slot);
    // Chat: "Send" the input line to the selected viewer (the line is emptied
    // once sent), "Clear" that viewer's history, select a viewer's row.
    void SendChat(std::string& input_line);
    void ClearChat();
    void SelectViewer(int row);
    // The connections list, row by row: the address shown, and whether the
    // row is the chat target's (drawn highlighted).
    std::optional<std::string> ViewerAddress(int row) const;
    bool IsChatTargetRow(int row) const;
    // The address and the chat history of the chat target, if there is one.
    std::optional<std::string> ChatTargetAddress() const;
    std::string ChatTargetHistory() const;
    // Recorder and file sender.
    // False, with the reason in `why`, when the file cannot be created.
    bool StartRecord(const std::string& file, UserMessage& why) { return recorder_.StartRecord(file, why); }
    void StopRecord() { recorder_.StopRecord(); }
    bool Recording() const { return recorder_.Recording(); }
    FileSenderControl::StartResult StartSend(const std::string& file) { return sender_.StartSend(file); }
    void StopSend() { sender_.StopSend(); }
    bool Sending() const { return sender_.Sending(); }

    // Publishing to ingests and HLS (the Publish window's verbs).
    Publisher& Publishing() { return publisher_; }
    const Publisher& Publishing() const { return publisher_; }

    // What the broadcast is doing, for tests and the tools: read only.
    const ViewerServer& Server() const { return *server_; }
    const MediaPump& Pump() const { return pump_; }
    bool CodecOpen() const { return compressor_.IsOpen(); }
    int ContactCount() const { return contacts_.Count(); }
    const CameraSlots* Cameras() const { return cameras_.get(); }
    StartState State() const { return state_; }
    int ListeningPort() const { return server_->BoundPort(); }
    // This run's port was given on the command line (and PortNumber is not
    // what the server listens on).
    bool PortFromCommandLine() const { return options_.port.has_value(); }

private:
    void InitAudio();
    void StartFromOptions();
    // Moves the listening socket to `port`; on failure it listens on the old
    // port again and the failure is rethrown.
    void ReopenServer(int port);

    // Posts the call to the main thread, where it runs while this owner is
    // alive and not closed.
    void PostToMain(std::function<void()> call);

    IMainThread& main_;
    IMainTimers& timers_;
    const HostOptions options_;
    // Main thread: false once FormClose has begun, or the owner has gone;
    // what connections posted before then finds it so and does nothing.
    std::shared_ptr<bool> open_ = std::make_shared<bool>(true);
    std::atomic<bool> visible_{true};
    std::atomic<bool> operator_online_{false};
    StartState state_ = StartState::NotStarted;
    UserMessage start_message_;
    RateMeter video_rate_;  // sampled every second
    bool record_refused_ = false;
    // contacts.tbl is written back at close only if it was read at start: a
    // start-up that stopped early must not replace the stored table with an
    // empty one.
    bool contacts_loaded_ = false;
    std::string skin_file_;

    // Declared first, destroyed last: connection threads reach the contacts
    // until the server has closed.
    CContactList contacts_;
    ContactsSaver saver_;
    NullConnectionsView null_view_;
    IConnectionsView& view_;
    NullCameraView null_camera_view_;
    ICameraView& camera_view_;
    ActiveConnections list_;
    CoalescedCall refresh_;
    CChat chat_;

    VideoCompressor compressor_;
    COggEncoder encoder_;
    std::unique_ptr<ViewerServer> server_;
    MediaPump pump_;
    RecorderControl recorder_;
    FileSenderControl sender_;
    std::unique_ptr<CameraSlots> cameras_;
    // Declared after the pump and before the capture: the producers feed it
    // until the capture stops, and its threads end before the pump goes.
    Publisher publisher_;
    std::unique_ptr<CWaveIn> wave_in_;

    IMainTimers::TimerId timer1_ = 0;         // header step, 5000 ms
    IMainTimers::TimerId timer3_ = 0;         // file step, FileSenderControl::kFileStep
    IMainTimers::TimerId timer_capture_ = 0;  // capture, 125 ms
    IMainTimers::TimerId timer_rate_ = 0;     // the video rate's samples, 1000 ms
};

}  // namespace halvora
