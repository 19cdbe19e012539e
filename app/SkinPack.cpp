// halvora_skinpack IN.ini OUT.skn: writes the compressed form of an
// uncompressed skin. The build makes each shipped .skn from its .ini with it,
// so the two forms of a skin can never differ.
#include <cstdio>
#include <exception>
#include <fstream>

#include "app/SkinFile.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: halvora_skinpack IN.ini OUT.skn\n");
        return 2;
    }
    try {
        const std::string packed = halvora::CompressSkinSheet(halvora::LoadSkinSheet(argv[1]));
        std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
        out.write(packed.data(), static_cast<std::streamsize>(packed.size()));
        out.close();
        if (!out) {
            std::fprintf(stderr, "halvora_skinpack: cannot write %s\n", argv[2]);
            return 1;
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "halvora_skinpack: %s\n", e.what());
        return 1;
    }
    return 0;
}
