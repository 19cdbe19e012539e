// Writes setup.ini-style files with the program's settings writer, for the
// fuzz seed corpus (bench/fuzz/make_seeds.sh).
// Usage: settings_seed_writer FILE SECTION KEY VALUE [SECTION KEY VALUE ...]

#include <cstdio>

#include "platform/settings/SettingsFile.h"

int main(int argc, char** argv) {
    if (argc < 5 || (argc - 2) % 3 != 0) {
        std::fprintf(stderr, "usage: %s FILE SECTION KEY VALUE [SECTION KEY VALUE ...]\n", argv[0]);
        return 2;
    }
    try {
        halvora::SettingsFile file(argv[1]);
        for (int i = 2; i + 2 < argc; i += 3)
            file.WriteString(argv[i], argv[i + 1], argv[i + 2]);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
