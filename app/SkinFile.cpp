/*
 * Reads skin files, unpacking *.skn ones with zlib within fixed size limits, and keeps the current
 * sheet and its file name in SkinStore. SkinStore::LoadFile reads the sheet, then rewrites its
 * relative url(...) names against the file's folder, and only replaces its state after both steps
 * succeed. LoadStartupSkin finds the file that SKIN names and hands it to LoadFile.
 * CompressSkinSheet is the reverse of the unpacking, for the packing tool.
 */
#include "app/SkinFile.h"

#include <zlib.h>

#include <algorithm>
#include <climits>

#include "common/AsciiText.h"
#include "platform/paths/ProgramFolder.h"
#include "platform/settings/SettingsFile.h"
#include "platform/settings/WholeFile.h"

namespace halvora {
namespace {

// Only the extension decides the format: "a.SKN" is compressed, while "a.ini" or a name without an
// extension is read as text.
bool IsCompressedSkinName(const std::filesystem::path& file) { return EqualNoCase(file.extension().string(), ".skn"); }

std::string SkinErrorText(std::string_view what, std::string_view reason) {
    return std::string(what) + ": " + std::string(reason);
}

}  // namespace

std::string CompressSkinSheet(std::string_view sheet) {
    // compressBound is the most compress2 can write for this input. compress2 sets size to the
    // bytes it actually wrote, so the string is cut to that afterwards.
    uLongf size = compressBound(static_cast<uLong>(sheet.size()));
    std::string out(size, '\0');
    const int rc = compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(sheet.data()),
                             static_cast<uLong>(sheet.size()), Z_BEST_COMPRESSION);
    if (rc != Z_OK) {
        throw SkinError(SkinErrorText("skin sheet", "cannot be compressed"));
    }
    out.resize(size);
    return out;
}

std::string UncompressSkinSheet(std::string_view bytes, std::string_view what) {
    z_stream zs{};
    if (inflateInit(&zs) != Z_OK) {
        throw SkinError(SkinErrorText(what, "cannot start decompression"));
    }
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    zs.avail_in = static_cast<uInt>(bytes.size());
    std::string out;
    // Output comes in 16 KiB pieces so that the running total is checked against
    // kMaxSkinSheetBytes before an oversized sheet is fully built.
    char chunk[16384];
    int rc = Z_OK;
    while (rc == Z_OK) {
        zs.next_out = reinterpret_cast<Bytef*>(chunk);
        zs.avail_out = sizeof chunk;
        rc = inflate(&zs, Z_NO_FLUSH);
        if (rc != Z_OK && rc != Z_STREAM_END) {
            break;
        }
        out.append(chunk, sizeof chunk - zs.avail_out);
        if (out.size() > kMaxSkinSheetBytes) {
            inflateEnd(&zs);
            throw SkinError(SkinErrorText(what, "unpacks to more than the largest skin allowed"));
        }
        if (rc == Z_OK && zs.avail_in == 0 && zs.avail_out != 0) {
            rc = Z_BUF_ERROR;  // the input ended before the stream did
        }
    }
    // This is read before inflateEnd, while zs still counts the unread input: a complete stream
    // followed by more bytes is refused.
    const bool trailing = rc == Z_STREAM_END && zs.avail_in != 0;
    inflateEnd(&zs);
    if (rc != Z_STREAM_END) {
        throw SkinError(SkinErrorText(what, "is not a complete compressed skin"));
    }
    if (trailing) {
        throw SkinError(SkinErrorText(what, "has bytes after its compressed sheet"));
    }
    return out;
}

std::string LoadSkinSheet(const std::filesystem::path& file) {
    std::string bytes;
    if (const auto ec = ReadWholeFile(file, kMaxSkinFileBytes, bytes)) {
        throw SkinError(FileErrorText(file, "cannot read skin", ec));
    }
    if (IsCompressedSkinName(file)) {
        return UncompressSkinSheet(bytes, file.string());
    }
    return bytes;
}

SkinStore::SkinStore() : sheet_(BuiltinSkinSheet()) {}

std::string ResolveSkinUrls(std::string_view sheet, const std::filesystem::path& folder) {
    std::string out;
    out.reserve(sheet.size());
    std::size_t from = 0;
    for (;;) {
        const std::size_t at = sheet.find("url(", from);
        // end stays npos both when no "url(" is left and when its ")" is missing; either way the
        // rest of the sheet is copied unchanged.
        const std::size_t end = at == std::string_view::npos ? at : sheet.find(')', at);
        if (end == std::string_view::npos) {
            out.append(sheet.substr(from));
            return out;
        }
        out.append(sheet.substr(from, at + 4 - from));
        std::string_view name = TrimBlanks(sheet.substr(at + 4, end - at - 4));
        // Matching quotes are dropped, so url('img/a.png') and url(img/a.png) both give img/a.png.
        if (name.size() >= 2 && (name.front() == '"' || name.front() == '\'') && name.back() == name.front()) {
            name = name.substr(1, name.size() - 2);
        }
        // A name containing a double quote is kept as written, because the rewritten name is
        // wrapped in double quotes.
        const bool relative = !name.empty() && name.front() != '/' && name.front() != ':' &&
                              name.find("://") == std::string_view::npos && name.find('"') == std::string_view::npos;
        if (relative) {
            // For example, folder /opt/skins/dark and name ../img/a.png become
            // "/opt/skins/img/a.png" after lexically_normal.
            out += '"' + (folder / std::string(name)).lexically_normal().string() + '"';
        } else {
            out.append(sheet.substr(at + 4, end - at - 4));
        }
        out += ')';
        from = end + 1;
    }
}

void SkinStore::LoadFile(const std::filesystem::path& file) {
    std::error_code ec;
    const std::filesystem::path whole = std::filesystem::absolute(file, ec);
    std::string sheet = ResolveSkinUrls(LoadSkinSheet(file), (ec ? file : whole).parent_path());
    // The sheet and name change only here, after reading and resolving have both succeeded, so a
    // SkinError above leaves the store as it was.
    sheet_ = std::move(sheet);
    file_name_ = file.string();
}

void SkinStore::UseBuiltin() {
    sheet_ = std::string(BuiltinSkinSheet());
    file_name_.clear();
}

void LoadStartupSkin(SkinStore& store) {
    const std::string skin = SettingsFile::Setup().ReadString("SETTINGS", "SKIN", "");
    if (skin.empty()) {
        return;
    }
    std::filesystem::path file(skin);
    if (file.is_relative()) {
        // "Skins/dark.skn": from the program folder, else where the shipped
        // skins are (beside the executable, or installed).
        file = ProgramFolder() / skin;
        // The first element of the name, such as "Skins" in "Skins/dark.skn", picks the shipped
        // places. Each place is joined with the rest, "dark.skn", and the first one that exists is
        // used. Otherwise the program-folder path stays.
        const std::filesystem::path relative(skin);
        if (!std::filesystem::exists(file) && relative.begin() != relative.end()) {
            const std::string first = relative.begin()->string();
            for (const auto& place : ShippedFolderPlaces(first)) {
                const auto candidate = place / relative.lexically_relative(first);
                if (std::filesystem::exists(candidate)) {
                    file = candidate;
                    break;
                }
            }
        }
    }
    store.LoadFile(file);
}

}  // namespace halvora
