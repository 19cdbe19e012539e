#pragma once

#include <cstddef>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

namespace halvora {

// A skin file that cannot be used. The message names the file and the reason.
class SkinError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A skin is a Qt style sheet. An uncompressed skin (any name but *.skn) holds
// the sheet as UTF-8 text; a compressed skin (*.skn, letter case ignored) holds
// the same bytes as one zlib stream.
inline constexpr std::size_t kMaxSkinFileBytes = 1024 * 1024;
inline constexpr std::size_t kMaxSkinSheetBytes = 4 * 1024 * 1024;

// The style sheet of a skin file. Throws SkinError when the file cannot be
// read, is larger than the limits above (compressed or unpacked), or is a
// damaged compressed skin (not zlib, truncated, or followed by other bytes).
std::string LoadSkinSheet(const std::filesystem::path& file);

// sheet as a compressed skin's bytes.
std::string CompressSkinSheet(std::string_view sheet);

// The unpacked sheet of a compressed skin's bytes; what names the source in
// the error message.
std::string UncompressSkinSheet(std::string_view bytes, std::string_view what);

// sheet with each relative url(...) (an image the skin ships beside itself)
// made absolute against folder, since Qt reads such names from the working
// folder. Absolute names, Qt resources (":/...") and URLs with a scheme stay.
std::string ResolveSkinUrls(std::string_view sheet, const std::filesystem::path& folder);

// The skin compiled into the program, used while SKIN is empty.
std::string_view BuiltinSkinSheet();

// The main window's current skin: the sheet on screen and the file it came
// from (empty for the built-in skin), which the Options dialog stores as SKIN.
class SkinStore {
public:
    SkinStore();

    // Loads file and makes it current; on failure the current skin stays.
    void LoadFile(const std::filesystem::path& file);
    void UseBuiltin();

    const std::string& FileName() const { return file_name_; }
    const std::string& Sheet() const { return sheet_; }

private:
    std::string file_name_;
    std::string sheet_;
};

// Start-up: loads the skin that SKIN in setup.ini names (a relative name is
// taken from the program folder) into store; an empty SKIN keeps the built-in
// skin. Throws SkinError when the named file cannot be used.
void LoadStartupSkin(SkinStore& store);

}  // namespace halvora
