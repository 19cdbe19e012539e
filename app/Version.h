/*
 * The product's name and version, as compile-time constants shared by the whole program.
 */
#pragma once

namespace halvora {

inline constexpr const char* kProductName = "Halvora";
inline constexpr const char* kProductVersion = "0.1.0";

}  // namespace halvora
