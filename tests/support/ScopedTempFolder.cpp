/*
 * Creates a uniquely named folder under the system temporary folder and deletes its whole tree
 * when the object goes.
 */
#include "tests/support/ScopedTempFolder.h"

#include <stdlib.h>

#include <cerrno>
#include <string>
#include <system_error>

namespace halvora::test {

ScopedTempFolder::ScopedTempFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "halvora-test-XXXXXX").string();
    // mkdtemp replaces the trailing XXXXXX in the string in place, so path_ takes the name
    // actually created.
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::system_error(errno, std::generic_category(), "cannot create a temporary folder from " + pattern);
    }
    path_ = pattern;
}

ScopedTempFolder::~ScopedTempFolder() {
    // Every call reports through this error code instead of throwing, since a destructor must not
    // throw; the walk stops at its first error.
    std::error_code ec;
    // A test may have left a read-only folder behind: make everything
    // removable first, the folder itself included.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
    for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        // Linked folders are left alone, so nothing outside the tree gets its permissions changed.
        if (it->is_directory(ec) && !it->is_symlink(ec)) {
            std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::add, ec);
        }
    }
    std::filesystem::remove_all(path_, ec);
}

}  // namespace halvora::test
