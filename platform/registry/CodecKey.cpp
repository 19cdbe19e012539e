/*
 * Wraps one fixed key of a RegistryStore and creates it on construction. Integer values that are
 * missing or of the wrong type become a RegistryError naming the file, the value and the key.
 * Every call reads or writes the store anew.
 */
#include "platform/registry/CodecKey.h"

#include <utility>

#include "platform/settings/WholeFile.h"

namespace halvora {

CodecKey::CodecKey(RegistryStore store) : store_(std::move(store)) { store_.CreateKey(kCodecKeyPath); }

std::int32_t CodecKey::ReadInteger(std::string_view name) const {
    if (const auto value = store_.ReadDWord(kCodecKeyPath, name)) {
        return static_cast<std::int32_t>(*value);
    }
    const std::string what = std::string("value \"") + std::string(name) + "\" of key " + std::string(kCodecKeyPath);
    // A string stored under the name means the value exists but has the wrong type, which gets its
    // own message.
    if (store_.ReadString(kCodecKeyPath, name)) {
        throw RegistryError(FileErrorText(store_.File(), what + " is not a 32-bit number", {}));
    }
    throw RegistryError(FileErrorText(store_.File(), what + " is missing", {}));
}

void CodecKey::WriteInteger(std::string_view name, std::int32_t value) {
    store_.WriteDWord(kCodecKeyPath, name, static_cast<std::uint32_t>(value));
}

void CodecKey::WriteString(std::string_view name, std::string_view value) {
    store_.WriteString(kCodecKeyPath, name, value);
}

const RegistryStore& CodecKey::Store() const { return store_; }

}  // namespace halvora
