#include "shell/loopback_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <future>

#include "shell/app.h"
#include "shell/command_channel.h"
#include "shell/guard.h"

namespace shell {

namespace {

constexpr size_t kMaxHead = 16 * 1024;
constexpr int kHeadDeadlineMs = 10'000;
constexpr int kIdleMs = 30'000;

const char* reason(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 206:
      return "Partial Content";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 304:
      return "Not Modified";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 416:
      return "Range Not Satisfiable";
    case 500:
      return "Internal Server Error";
    case 502:
      return "Bad Gateway";
    default:
      return "Status";
  }
}

// Sends all of `data` on the socket `fd`; a peer that has gone is an error, never SIGPIPE.
bool send_all(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// Reads one request head ("\r\n\r\n"-terminated) into `head`, keeping any extra bytes.
enum class HeadRead { kOk, kClosed, kTooLarge, kTimeout };
HeadRead read_head(int fd, std::string& buffer, std::string& head, int first_wait_ms) {
  int wait = first_wait_ms;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kHeadDeadlineMs);
  for (;;) {
    if (const auto end = buffer.find("\r\n\r\n"); end != std::string::npos) {
      head = buffer.substr(0, end);
      buffer.erase(0, end + 4);
      return HeadRead::kOk;
    }
    if (buffer.size() > kMaxHead) return HeadRead::kTooLarge;
    pollfd p{fd, POLLIN, 0};
    const int r = ::poll(&p, 1, wait);
    if (r == 0) return buffer.empty() && wait == first_wait_ms ? HeadRead::kClosed : HeadRead::kTimeout;
    if (r < 0) {
      if (errno == EINTR) continue;
      return HeadRead::kClosed;
    }
    char chunk[4096];
    const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) return HeadRead::kClosed;
    buffer.append(chunk, static_cast<size_t>(n));
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    wait = static_cast<int>(std::max<int64_t>(left.count(), 1));
  }
}

}  // namespace

bool write_http_response(int fd, Response& response, bool head_only) {
  const auto length = response.body.length();
  std::string head = "HTTP/1.1 " + std::to_string(response.status) + " " + reason(response.status) + "\r\n";
  bool has_length = false;
  for (const auto& [name, value] : response.headers) {
    if (name == "content-length" || name == "connection" || name == "transfer-encoding") continue;
    head += name + ": " + value + "\r\n";
  }
  if (length) {
    head += "content-length: " + std::to_string(*length) + "\r\n";
    has_length = true;
  }
  head += has_length ? "connection: keep-alive\r\n\r\n" : "connection: close\r\n\r\n";
  if (!send_all(fd, head.data(), head.size())) return false;
  if (head_only) return has_length;

  if (!response.body.is_fd()) {
    const auto view = response.body.view();
    return send_all(fd, view.data(), view.size()) && has_length;
  }
  const int src = response.body.release_fd();
  bool ok = true;
  struct stat st {};
  const bool regular = ::fstat(src, &st) == 0 && S_ISREG(st.st_mode);
  if (regular && length) {
    uint64_t left = *length;
    while (left > 0) {
      const ssize_t n = ::sendfile(fd, src, nullptr, std::min<uint64_t>(left, 1 << 30));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        ok = false;
        break;
      }
      left -= static_cast<uint64_t>(n);
    }
  } else {
    std::string buf(256 * 1024, '\0');
    uint64_t left = length.value_or(UINT64_MAX);
    while (left > 0) {
      const ssize_t n = ::read(src, buf.data(), std::min<uint64_t>(left, buf.size()));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        ok = false;
        break;
      }
      if (n == 0) {
        if (length) ok = false;  // the producer ended short of the promised length
        break;
      }
      if (!send_all(fd, buf.data(), static_cast<size_t>(n))) {
        ok = false;
        break;
      }
      left -= static_cast<uint64_t>(n);
    }
  }
  ::close(src);
  return ok && has_length;
}

LoopbackServer::LoopbackServer(App& app, std::map<std::string, SchemeHandler> handlers)
    : app_(app), handlers_(std::move(handlers)), token_(random_key()) {}

LoopbackServer::~LoopbackServer() {
  stopping_ = true;
  if (listen_fd_ >= 0) ::shutdown(listen_fd_, SHUT_RDWR);
  if (acceptor_.joinable()) acceptor_.join();
  if (listen_fd_ >= 0) ::close(listen_fd_);
}

bool LoopbackServer::start() {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0) return false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listen_fd_, 64) != 0 ||
      ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    ::close(listen_fd_);
    listen_fd_ = -1;
    return false;
  }
  port_ = ntohs(addr.sin_port);
  acceptor_ = std::thread([this] {
    set_thread_name("media-endpoint");
    guarded([this] { accept_loop(); });
  });
  return true;
}

std::string LoopbackServer::origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
std::string LoopbackServer::base() const { return origin() + "/" + token_ + "/"; }

void LoopbackServer::accept_loop() {
  while (!stopping_) {
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      if (stopping_) return;
      if (errno == EMFILE || errno == ENFILE) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        continue;
      }
      return;
    }
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    std::thread([this, fd] {
      set_thread_name("media-conn");
      guarded([this, fd] { serve_connection(fd); });
      ::close(fd);
    }).detach();
  }
}

void LoopbackServer::serve_connection(int fd) {
  std::string buffer;
  const std::string expected_host = "127.0.0.1:" + std::to_string(port_);
  int wait = kHeadDeadlineMs;
  for (;;) {
    std::string head;
    const HeadRead hr = read_head(fd, buffer, head, wait);
    if (hr != HeadRead::kOk) return;
    wait = kIdleMs;

    // Request line.
    const auto line_end = head.find("\r\n");
    const std::string line = head.substr(0, line_end);
    const auto sp1 = line.find(' ');
    const auto sp2 = line.rfind(' ');
    Response refusal;
    refusal.status = 400;
    if (sp1 == std::string::npos || sp2 == sp1) {
      write_http_response(fd, refusal, false);
      return;
    }
    const std::string method = line.substr(0, sp1);
    const std::string target = line.substr(sp1 + 1, sp2 - sp1 - 1);
    Headers headers;
    size_t pos = line_end == std::string::npos ? head.size() : line_end + 2;
    bool has_body = false;
    while (pos < head.size()) {
      auto end = head.find("\r\n", pos);
      if (end == std::string::npos) end = head.size();
      const std::string h = head.substr(pos, end - pos);
      pos = end + 2;
      const auto colon = h.find(':');
      if (colon == std::string::npos) continue;
      std::string value = h.substr(colon + 1);
      const auto first = value.find_first_not_of(" \t");
      const auto last = value.find_last_not_of(" \t");
      value = first == std::string::npos ? "" : value.substr(first, last - first + 1);
      std::string name = to_lower_ascii(h.substr(0, colon));
      if (name == "content-length" && value != "0") has_body = true;
      if (name == "transfer-encoding") has_body = true;
      headers.emplace_back(std::move(name), std::move(value));
    }
    // Nothing but GET and HEAD without a body, for this very host, is answered.
    const auto host = find_header(headers, "host");
    if (!host || *host != expected_host || has_body) {
      write_http_response(fd, refusal, false);
      return;
    }
    if (method != "GET" && method != "HEAD") {
      refusal.status = 405;
      write_http_response(fd, refusal, false);
      return;
    }
    // "/<token>/<scheme>/<rest>"
    const std::string prefix = "/" + token_ + "/";
    bool token_ok = target.size() >= prefix.size();
    unsigned char diff = 0;
    for (size_t i = 0; token_ok && i < prefix.size(); ++i)
      diff |= static_cast<unsigned char>(target[i] ^ prefix[i]);
    token_ok = token_ok && diff == 0;
    std::string rest = token_ok ? target.substr(prefix.size()) : std::string();
    const auto slash = rest.find('/');
    const auto handler = slash == std::string::npos ? handlers_.end() : handlers_.find(rest.substr(0, slash));
    if (!token_ok || handler == handlers_.end()) {
      refusal.status = 404;
      write_http_response(fd, refusal, false);
      return;
    }
    SchemeRequest request;
    request.method = method;
    request.uri = handler->first + "://localhost/" + rest.substr(slash + 1);
    request.headers = std::move(headers);
    request.webview_label = "main";

    auto promise = std::make_shared<std::promise<Response>>();
    auto future = promise->get_future();
    auto once = std::make_shared<std::atomic<bool>>(false);
    handler->second(app_, std::move(request), [promise, once](Response r) {
      if (!once->exchange(true)) promise->set_value(std::move(r));
    });
    Response response;
    try {
      response = future.get();
    } catch (const std::future_error&) {  // the handler dropped the request unanswered
      response.status = 500;
    }
    if (!write_http_response(fd, response, method == "HEAD")) return;
  }
}

}  // namespace shell
