/*
 * Reads and writes whole files as raw binary bytes, with no newline translation, for tests that
 * compare exact file contents.
 */
#include "tests/support/FileBytes.h"

#include <fstream>
#include <iterator>
#include <stdexcept>

namespace halvora::test {

std::string ReadFileBytes(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    // A file that cannot be opened yields no characters from the iterators, so the result is an
    // empty string.
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteFileBytes(const std::filesystem::path& file, std::string_view bytes) {
    if (file.has_parent_path()) {
        std::filesystem::create_directories(file.parent_path());
    }
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    // The check follows close() so that a failure while flushing is caught as well as a failed
    // open or write.
    if (!out) {
        throw std::runtime_error("cannot write " + file.string());
    }
}

}  // namespace halvora::test
