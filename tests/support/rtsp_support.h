// What the camera session and child process tests share: fake ffmpeg version texts, small
// file helpers and loopback listeners.
#pragma once
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>

namespace testing_support {

// Two version banners in the tool's printed form, each with a libavformat line. They differ only
// in the versions reported.
inline constexpr const char* kNewVersion =
    "ffmpeg version 6.1.1 Copyright (c) 2000-2023 the FFmpeg developers\n"
    "libavformat    60. 16.100 / 60. 16.100\n";
inline constexpr const char* kOldVersion =
    "ffmpeg version 4.4.2-0ubuntu0.22.04.1 Copyright (c) 2000-2021\n"
    "libavformat    58. 76.100 / 58. 76.100\n";

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  // The whole file is read in binary mode; a missing file gives an empty string, since the stream
  // simply fails.
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void write_file(const std::filesystem::path& path, const std::string& text,
                       std::filesystem::perms perms = std::filesystem::perms::owner_all) {
  {
    std::ofstream out(path, std::ios::binary);
    out << text;
  }
  std::filesystem::permissions(path, perms);
}

// Signal 0 sends nothing and only checks. Only ESRCH counts as gone; EPERM (the process exists but
// is not ours) returns false.
inline bool process_gone(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

// A listening loopback socket (127.0.0.1 or ::1) on an ephemeral port, and that port.
inline std::pair<int, uint16_t> listener(int family = AF_INET) {
  const int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_storage address{};
  // The port is left at 0 so the kernel picks an ephemeral one, read back by getsockname. length
  // starts at the IPv4 size and is switched for IPv6.
  socklen_t length = sizeof(sockaddr_in);
  if (family == AF_INET6) {
    auto& in6 = reinterpret_cast<sockaddr_in6&>(address);
    in6.sin6_family = AF_INET6;
    in6.sin6_addr = in6addr_loopback;
    length = sizeof in6;
  } else {
    auto& in = reinterpret_cast<sockaddr_in&>(address);
    in.sin_family = AF_INET;
    in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  }
  // Any failed step yields {-1, 0} instead of a descriptor.
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(fd, 8) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
    return {-1, 0};
  const uint16_t port = family == AF_INET6 ? reinterpret_cast<sockaddr_in6&>(address).sin6_port
                                           : reinterpret_cast<sockaddr_in&>(address).sin_port;
  // getsockname fills the port in network byte order; ntohs turns it into a host number.
  return {fd, ntohs(port)};
}
}  // namespace testing_support
