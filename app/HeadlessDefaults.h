#pragma once

#include <string>

#include "app/BroadcastHost.h"

namespace halvora {

// What a headless run adds to the options it was given, as nobody is there to
// click: without --camera the first camera is the live picture at once; on a
// machine without a camera the test pattern stands in for it, and without a
// microphone the test tone for the sound. `said` is the one line telling the
// operator what stands in (empty when nothing does).
HostOptions HeadlessDefaults(HostOptions given, bool has_camera, bool has_microphone, std::string& said);

}  // namespace halvora
