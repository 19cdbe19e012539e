#pragma once

namespace halvora {

// The Help button: opens the guide that the current language file names
// (HELP/<HelpFile> in the program folder) in the desktop's browser. Returns
// whether the desktop took the request; the button ignores it, as a missing
// guide or browser is nothing the operator can fix from the window.
bool OpenHelpDocument();

}  // namespace halvora
