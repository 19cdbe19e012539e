// fennick: prepares a user's registry for halvora. It registers the MPEG-4
// driver as the video compressor vidc/Dvxx and writes the codec key's default
// bitrate, key-frame interval and server port. No arguments, no output; safe to
// run again (each run re-registers the driver and resets the three values).
// With --if-missing it does all that only when the driver is not registered
// yet, so that a launcher or a service can run it before every start and keep
// the operator's settings.

#include <cstdint>
#include <exception>
#include <iostream>
#include <string_view>

#include "platform/registry/CodecKey.h"
#include "platform/registry/RegistryStore.h"
#include "platform/vcm/CodecManager.h"
#include "platform/vcm/DriverInterface.h"

namespace {

constexpr std::uint32_t kHandlerDvxx = halvora::vcm::MakeFourCC('D', 'v', 'x', 'x');
constexpr const char* kDriverFile = "divxx.so";

constexpr const char* kUsage =
    "Usage: fennick [--if-missing]\n"
    "Registers halvora's video codec driver and writes the default bitrate,\n"
    "key frame interval and port into this user's settings (a fresh start).\n"
    "  --if-missing   only when the driver is not registered yet (keeps settings)\n";

int Run(bool if_missing) {
    using namespace halvora;
    const RegistryStore store;
    if (if_missing && !store.IsDamaged() && vcm::ICIsRegistered(vcm::kTypeVideo, kHandlerDvxx)) {
        return 0;
    }
    if (store.IsDamaged()) {
        // The writes below replace it (the store keeps the old file aside).
        std::cerr << "fennick: " << store.File().string() << " is damaged; writing a new one\n";
    }

    // Whether removal and installation took is not examined: a registration that
    // could not be removed stays, and one that could not be made leaves halvora
    // starting without a server. A registry that cannot be written at all
    // surfaces at the first write below.
    if (vcm::ICIsRegistered(vcm::kTypeVideo, kHandlerDvxx)) {
        vcm::ICRemove(vcm::kTypeVideo, kHandlerDvxx);
    }
    if (!vcm::ICIsRegistered(vcm::kTypeVideo, kHandlerDvxx)) {
        vcm::ICInstall(vcm::kTypeVideo, kHandlerDvxx, kDriverFile);
    }

    CodecKey key(store);  // creates the key when missing
    key.SetBitrate(20000);
    key.SetKeyFrameInterval(10);
    key.SetPortNumber(80);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    bool if_missing = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view a = argv[i];
        if (a == "--if-missing") {
            if_missing = true;
        } else if (a == "--help" || a == "-h") {
            std::cout << kUsage;
            return 0;
        } else {
            std::cerr << "fennick: unknown option '" << a << "'\n\n" << kUsage;
            return 2;
        }
    }
    try {
        return Run(if_missing);
    } catch (const std::exception& e) {
        std::cerr << "fennick: " << e.what() << '\n';
    } catch (...) {
        std::cerr << "fennick: unexpected failure\n";
    }
    return 1;
}
