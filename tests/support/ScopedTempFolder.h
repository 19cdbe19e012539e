#pragma once

#include <filesystem>
#include <string_view>

namespace halvora::test {

// A fresh folder with a unique name under the system's temporary folder,
// removed with everything in it when the object goes (read-only folders a test
// left behind included).
class ScopedTempFolder {
public:
    ScopedTempFolder();
    ~ScopedTempFolder();
    ScopedTempFolder(const ScopedTempFolder&) = delete;
    ScopedTempFolder& operator=(const ScopedTempFolder&) = delete;

    const std::filesystem::path& Path() const { return path_; }
    std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

}  // namespace halvora::test
