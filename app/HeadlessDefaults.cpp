/*
 * Fills in a headless run's sources: missing hardware switches on the test pattern or tone, an
 * unset camera becomes slot 0, and said gets a matching sentence.
 */
#include "app/HeadlessDefaults.h"

namespace halvora {

HostOptions HeadlessDefaults(HostOptions given, bool has_camera, bool has_microphone, std::string& said) {
    said.clear();
    // These are true only when this call switches a source on, so an explicit --test-pattern or
    // --test-tone gives no message.
    const bool pattern = !has_camera && !given.test_pattern;
    const bool tone = !has_microphone && !given.test_tone;
    if (!given.camera) {
        given.camera = 0;  // the test pattern, when it is the only source
    }
    given.test_pattern = given.test_pattern || pattern;
    given.test_tone = given.test_tone || tone;
    if (pattern && tone) {
        said = "No camera and no microphone found: broadcasting the test pattern and the test tone.";
    } else if (pattern) {
        said = "No camera found: broadcasting the test pattern.";
    } else if (tone) {
        said = "No microphone found: broadcasting the test tone.";
    }
    return given;
}

}  // namespace halvora
