// What the core reports about the platform it was built for.
#pragma once

namespace vesk::platform {

#if defined(_WIN32)
inline constexpr const char* kName = "windows";
#else
inline constexpr const char* kName = "linux";
#endif

#if defined(__x86_64__) || defined(_M_X64)
inline constexpr const char* kArch = "x86_64";
#elif defined(__aarch64__) || defined(_M_ARM64)
inline constexpr const char* kArch = "aarch64";
#elif defined(__i386__) || defined(_M_IX86)
inline constexpr const char* kArch = "x86";
#elif defined(__arm__)
inline constexpr const char* kArch = "arm";
#else
inline constexpr const char* kArch = "unknown";
#endif

} // namespace vesk::platform
