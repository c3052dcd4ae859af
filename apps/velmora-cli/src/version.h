/*
 * Holds the program's version and the names of the system and processor it is compiled for, chosen
 * by predefined macros, with "unknown" as the fallback.
 */
#pragma once

namespace velmora::cli {

inline constexpr const char* kVersion = "0.17.1";

#if defined(__linux__)
inline constexpr const char* kOsName = "linux";
#elif defined(__APPLE__)
inline constexpr const char* kOsName = "macos";
#else
inline constexpr const char* kOsName = "unknown";
#endif

#if defined(__x86_64__)
inline constexpr const char* kArchName = "x86_64";
#elif defined(__aarch64__)
inline constexpr const char* kArchName = "aarch64";
#else
inline constexpr const char* kArchName = "unknown";
#endif

} // namespace velmora::cli
