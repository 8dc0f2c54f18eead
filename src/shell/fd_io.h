// Small POSIX file-descriptor helpers.
#pragma once
#include <unistd.h>

#include <cerrno>
#include <string_view>

namespace shell {

// Writes all of `data` to `fd`, retrying short writes and interruptions.
inline bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

}  // namespace shell
