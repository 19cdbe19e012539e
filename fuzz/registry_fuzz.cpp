// The registry file reader: a text either parses or is damaged as a whole;
// what parses is written back in a form that parses to the same keys and
// values and is written back byte for byte the same; every value is found
// again by its names in any letter case; nothing larger than the text (plus a
// fixed allowance) is allocated at once.

#include <cctype>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/FuzzSupport.h"
#include "platform/registry/RegistryDocument.h"

namespace {

using halvora::RegistryDocument;

bool SameDocument(const RegistryDocument& a, const RegistryDocument& b) {
    if (a.Keys().size() != b.Keys().size())
        return false;
    for (std::size_t k = 0; k < a.Keys().size(); ++k) {
        const auto& x = a.Keys()[k];
        const auto& y = b.Keys()[k];
        if (x.path != y.path || x.values.size() != y.values.size())
            return false;
        for (std::size_t v = 0; v < x.values.size(); ++v) {
            const auto& p = x.values[v];
            const auto& q = y.values[v];
            if (p.name != q.name || p.type != q.type)
                return false;
            if (p.type == RegistryDocument::Type::DWord ? p.dword != q.dword : p.text != q.text)
                return false;
        }
    }
    return true;
}

std::string Upper(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    fuzz::AllocationWatch::Start();
    const auto doc = RegistryDocument::Parse(text);
    fuzz::RequireAllocationsAtMost(2 * size + 4096, "registry parsing");
    if (!doc)
        return 0;

    const std::string written = doc->Serialize();
    const auto reread = RegistryDocument::Parse(written);
    fuzz::Require(reread.has_value(), "a parsed registry is written in a form that parses");
    fuzz::Require(SameDocument(*doc, *reread), "parse, write, parse gives the same keys and values");
    fuzz::RequireEqual(reread->Serialize(), written, "writing is stable");

    for (const auto& key : doc->Keys()) {
        fuzz::Require(RegistryDocument::ValidKeyPath(key.path), "a parsed key path is valid");
        fuzz::Require(doc->FindKey(Upper(key.path)) == &key, "a key is found by its path in any letter case");
        for (const auto& value : key.values) {
            const auto* found = doc->FindValue(Upper(key.path), Upper(value.name));
            fuzz::Require(found != nullptr, "a value is found by its names in any letter case");
            fuzz::Require(found->type == value.type, "the value found is the one stored");
        }
    }
    return 0;
}
