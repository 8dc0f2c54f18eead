/*
 * Implements the header text helpers and the ownership rules of `Body`, which holds either a
 * bounded slice of a shared string or one owned descriptor. The descriptor is closed by the
 * destructor, by a move assignment that overwrites it, or never, once `release_fd` has handed it
 * over.
 */
#include "shell/http_types.h"

#include <unistd.h>

#include <algorithm>

namespace shell {

// Only the bytes 'A' to 'Z' are shifted by 32; bytes of 128 and above pass unchanged, so UTF-8
// text is never altered.
std::string to_lower_ascii(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
  return out;
}

bool is_visible_ascii(std::string_view value) {
  for (char c : value) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 32 || u > 126) return false;
  }
  return true;
}

bool is_visible_ascii_or_tab(std::string_view value) {
  for (char c : value) {
    const auto u = static_cast<unsigned char>(c);
    if ((u < 32 || u > 126) && c != '\t') return false;
  }
  return true;
}

// The comparison is exact, so callers must pass a lower-case name; with duplicate names the first
// pair wins.
std::optional<std::string_view> find_header(const Headers& headers, std::string_view lower_name) {
  for (const auto& [name, value] : headers)
    if (name == lower_name) return std::string_view(value);
  return std::nullopt;
}

Body Body::bytes(std::shared_ptr<const std::string> data, size_t offset, size_t length) {
  Body b;
  // Both values are clamped to the buffer: for a 10-byte string, offset 12 becomes 10 and length
  // 0, while offset 4 with length 100 becomes length 6. A null buffer yields 0 and 0.
  offset = std::min(offset, data ? data->size() : 0);
  length = std::min(length, data ? data->size() - offset : 0);
  b.data_ = std::move(data);
  b.offset_ = offset;
  b.length_ = length;
  return b;
}

Body Body::bytes(std::string data) {
  auto shared = std::make_shared<const std::string>(std::move(data));
  const size_t n = shared->size();
  return bytes(std::move(shared), 0, n);
}

Body Body::fd(int fd, std::optional<uint64_t> length) {
  Body b;
  b.fd_ = fd;
  b.fd_length_ = length;
  return b;
}

Body::Body(Body&& other) noexcept { *this = std::move(other); }

Body& Body::operator=(Body&& other) noexcept {
  if (this != &other) {
    // A descriptor this body already owns would otherwise leak when it is overwritten.
    if (fd_ >= 0) ::close(fd_);
    data_ = std::move(other.data_);
    offset_ = other.offset_;
    length_ = other.length_;
    fd_ = std::exchange(other.fd_, -1);
    fd_length_ = other.fd_length_;
    other.length_ = 0;
  }
  return *this;
}

Body::~Body() {
  if (fd_ >= 0) ::close(fd_);
}

std::optional<uint64_t> Body::length() const {
  if (fd_ >= 0) return fd_length_;
  // A body with no buffer and no descriptor reports a known length of 0.
  return data_ ? length_ : 0;
}

std::string_view Body::view() const {
  if (!data_) return {};
  return std::string_view(*data_).substr(offset_, length_);
}

int Body::release_fd() { return std::exchange(fd_, -1); }

}  // namespace shell
