#pragma once

class QWidget;

namespace halvora {

class SkinStore;

// Shows the store's skin on every window of the application at once, the open
// ones included (the sheet is the application's style sheet).
void ApplySkin(const SkinStore& store);

// Start-up: loads the skin that SKIN names into store and shows it. A skin
// file that cannot be used is reported in a message box over parent with the
// reason, and false is returned: start-up goes no further.
bool StartUpSkin(SkinStore& store, QWidget* parent);

}  // namespace halvora
