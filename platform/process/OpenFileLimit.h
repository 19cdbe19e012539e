#pragma once

namespace halvora {

// Raises this process's open-file limit to its hard limit (one descriptor per
// viewer connection); returns the new soft limit, or -1 when it cannot be read.
long RaiseOpenFileLimit();

}  // namespace halvora
