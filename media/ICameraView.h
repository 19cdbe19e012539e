#pragma once

#include <string>

#include "platform/capture/Bitmap.h"

namespace halvora {

// The main window's five camera panels, as the camera slots see them: the Active
// and Select buttons, the "Video mode:" / "Video source:" values and the live
// previews. Main thread only. An implementation only shows what it is told: it
// never blocks and never calls back into the owner. Without a window
// (headless) nothing is shown (NullCameraView).
class ICameraView {
public:
    virtual ~ICameraView() = default;
    // The slot's Active button reads ActiveText (true) or InactiveText.
    virtual void SetActiveCaption(int slot, bool active) = 0;
    virtual void SetSelectEnabled(int slot, bool enabled) = 0;
    virtual void SetActiveEnabled(int slot, bool enabled) = 0;
    // The values beside "Video mode:" and "Video source:".
    virtual void SetSlotTexts(int slot, const std::string& mode, const std::string& source) = 0;
    // A new preview picture for the slot (any size; the panel scales it).
    virtual void ShowPreview(int slot, const Bitmap& picture) = 0;
    // Whether previews are wanted at all: pictures are converted only for a view
    // that shows them.
    virtual bool WantsPreviews() const = 0;
};

class NullCameraView final : public ICameraView {
public:
    void SetActiveCaption(int, bool) override {}
    void SetSelectEnabled(int, bool) override {}
    void SetActiveEnabled(int, bool) override {}
    void SetSlotTexts(int, const std::string&, const std::string&) override {}
    void ShowPreview(int, const Bitmap&) override {}
    bool WantsPreviews() const override { return false; }
};

}  // namespace halvora
