/*
 * Runs a capture component on top of CaptureSession. settings_ chooses the device, and OpenSession
 * builds a session whose offer callback posts each frame to the main thread. There Deliver passes
 * the frame to the grab and preview handlers. Every open and every close bumps session_id_, and
 * each posted frame carries that id and a weak anchor, so frames from a closed session or a
 * destroyed component are dropped on arrival.
 */
#include "platform/capture/TVideoCapture.h"

#include <exception>
#include <stdexcept>

#include "common/CLog.h"
#include "platform/capture/CaptureSession.h"

namespace halvora {

TVideoCapture::TVideoCapture(IMainThread& main, SourceList sources)
    : main_(main), sources_(sources ? std::move(sources) : SourceList([] { return ListVideoSources(); })),
      anchor_(std::make_shared<Anchor>(Anchor{this})) {
    // The settings every camera slot is designed with: frames grabbed as 24-bit
    // bitmaps, a live preview, no capture to file, no sound from the camera.
    settings_.WantBitmaps = true;
    settings_.BitmapPixelFormat = TGraphConfig::pf24bit;
    settings_.WantPreview = true;
    settings_.WantCapture = false;
    settings_.WantAudio = false;
    settings_.WantAudioPreview = false;
    settings_.WantDVAudio = true;
    settings_.DVResolution = TGraphConfig::dvrDontWorry;
}

TVideoCapture::~TVideoCapture() {
    CloseSession();
    // The session is closed first, which joins its reader; dropping the anchor then leaves frames
    // still queued on the main thread with no owner.
    anchor_.reset();
}

bool TVideoCapture::Init() {
    const auto list = sources_();
    if (list.empty()) {
        return false;
    }
    // A source already chosen is kept, even if it is no longer in the list.
    if (settings_.VideoCaptureSource.empty()) {
        settings_.VideoCaptureSource = list.front().name;
    }
    return true;
}

void TVideoCapture::SaveGraph(TGraphConfig& config) const { config = settings_; }

void TVideoCapture::RestoreGraph(const TGraphConfig& config) {
    // The old session is closed before the settings change, and an empty source leaves the
    // component closed.
    CloseSession();
    settings_ = config;
    if (settings_.VideoCaptureSource.empty()) {
        return;
    }
    OpenSession();
    if (settings_.WantPreview) {
        StartPreview();
    }
}

void TVideoCapture::StartPreview() {
    // A session whose reader has ended is rebuilt rather than restarted, since Start on it would
    // do nothing.
    if (session_ && session_->Ended()) {
        CloseSession();  // the device failed; try it afresh
    }
    if (!session_) {
        // OpenSession throws when the device is unlisted or cannot be opened, so session_ is set
        // once Start is reached.
        OpenSession();
    }
    session_->Start();
}

void TVideoCapture::StopPreview() { CloseSession(); }

void TVideoCapture::StopCapture() { CloseSession(); }

void TVideoCapture::CaptureFrame() noexcept {
    if (session_) {
        session_->RequestFrame();
    }
}

bool TVideoCapture::Running() const { return session_ && session_->Started() && !session_->Ended(); }

void TVideoCapture::SetOnPreviewFrame(std::function<void(const Bitmap&)> on_preview) {
    on_preview_ = std::move(on_preview);
    if (session_) {
        // A null handler turns previews off in the running session.
        session_->SetPreview(static_cast<bool>(on_preview_), preview_interval_);
    }
}

void TVideoCapture::SetPreviewInterval(std::chrono::milliseconds interval) {
    preview_interval_ = interval;
    if (session_) {
        session_->SetPreview(static_cast<bool>(on_preview_), preview_interval_);
    }
}

void TVideoCapture::OpenSession() {
    const std::string& wanted = settings_.VideoCaptureSource;
    if (wanted.empty()) {
        throw std::runtime_error("no video device selected");
    }
    for (const auto& source : sources_()) {
        if (source.name != wanted) {
            continue;
        }
        // Pre-increment gives this session an id that no earlier open or close has used.
        const std::uint64_t id = ++session_id_;
        IMainThread* main = &main_;
        std::weak_ptr<Anchor> anchor = anchor_;
        // Runs on the reader thread; the frame crosses to the main thread, where
        // it is dropped unless this very session is still the component's.
        auto offer = [main, anchor, id](std::shared_ptr<const Bitmap> frame, bool grabbed, bool preview) {
            main->Post([anchor, id, frame = std::move(frame), grabbed, preview] {
                // The lock fails once the component is destroyed, so Deliver is never called on a
                // dead object.
                if (auto alive = anchor.lock()) {
                    alive->owner->Deliver(id, *frame, grabbed, preview);
                }
            });
        };
        session_ = std::make_unique<CaptureSession>(source, std::move(offer));
        session_->SetPreview(static_cast<bool>(on_preview_), preview_interval_);
        mode_text_ = session_->ModeText();
        return;
    }
    throw std::runtime_error("no video device named \"" + wanted + "\"");
}

void TVideoCapture::CloseSession() {
    session_.reset();  // joins the reader thread
    ++session_id_;     // frames already posted are now stale
}

void TVideoCapture::Deliver(std::uint64_t session_id, const Bitmap& frame, bool grabbed, bool preview) {
    // A stale id comes from a session that was closed or replaced after the frame was posted.
    if (session_id != session_id_ || !session_) {
        return;
    }
    try {
        if (preview) {
            // The preview is marked shown before the handlers run, so the reader can offer the
            // next one even if a handler throws.
            session_->PreviewShown();
        }
        if (grabbed && OnBitmapGrabbed) {
            // A copy, so the handler may replace the handler or stop this device.
            auto handler = OnBitmapGrabbed;
            handler(frame);
        }
        // The id is checked again because the grab handler may have closed or reopened the device,
        // which changes session_id_.
        if (preview && session_id == session_id_ && on_preview_) {
            auto handler = on_preview_;
            handler(frame);
        }
    } catch (const std::exception& e) {
        LogError("TVideoCapture: ", std::string("frame handler failed: ") + e.what());
    }
}

}  // namespace halvora
