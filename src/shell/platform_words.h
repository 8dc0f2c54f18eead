// Operating-system and architecture words of this build, taken from the build target.
#pragma once

namespace shell::platform {

#if defined(__APPLE__)
inline constexpr const char* kOs = "macos";
inline constexpr const char* kUpdateTarget = "darwin";
#elif defined(__linux__)
inline constexpr const char* kOs = "linux";
inline constexpr const char* kUpdateTarget = "linux";
#else
#error "unsupported operating system"
#endif

#if defined(__aarch64__)
inline constexpr const char* kArch = "aarch64";
#elif defined(__x86_64__)
inline constexpr const char* kArch = "x86_64";
#else
#error "unsupported architecture"
#endif

}  // namespace shell::platform
