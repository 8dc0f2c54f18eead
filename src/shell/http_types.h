// Plain HTTP-like request and response records shared by the command channel, the custom
// URL schemes and the loopback media endpoint.
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace shell {

// Header names are kept in lower case.
using Headers = std::vector<std::pair<std::string, std::string>>;

std::optional<std::string_view> find_header(const Headers& headers, std::string_view lower_name);
std::string to_lower_ascii(std::string_view text);
// Every byte is visible ASCII (32 to 126).
bool is_visible_ascii(std::string_view value);
// Every byte is visible ASCII or TAB: a header value that may be read as it is.
bool is_visible_ascii_or_tab(std::string_view value);

// A response body: nothing, a slice of a shared immutable buffer, or an open file
// descriptor (a file positioned at the first byte to send, or the read end of a pipe).
class Body {
 public:
  Body() = default;
  static Body bytes(std::shared_ptr<const std::string> data, size_t offset, size_t length);
  static Body bytes(std::string data);
  // Takes ownership of `fd`. `length` is known for files, unknown for pipes.
  static Body fd(int fd, std::optional<uint64_t> length);

  Body(Body&& other) noexcept;
  Body& operator=(Body&& other) noexcept;
  Body(const Body&) = delete;
  Body& operator=(const Body&) = delete;
  ~Body();

  bool is_empty() const { return !data_ && fd_ < 0; }
  bool is_fd() const { return fd_ >= 0; }
  // Length when known: bytes slices always, files when given.
  std::optional<uint64_t> length() const;
  std::string_view view() const;  // bytes slices only
  int release_fd();               // hands the descriptor over; the body becomes empty

 private:
  std::shared_ptr<const std::string> data_;
  size_t offset_ = 0;
  size_t length_ = 0;
  int fd_ = -1;
  std::optional<uint64_t> fd_length_;
};

struct Response {
  int status = 200;
  Headers headers;
  Body body;
};

}  // namespace shell
