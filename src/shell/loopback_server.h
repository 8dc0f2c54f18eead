// The loopback media endpoint. WebKitGTK's media pipeline plays only http, https and blob
// addresses, so video and audio elements reach the custom schemes through this small HTTP
// server: 127.0.0.1, an ephemeral port, this run's random token as the first path segment,
// an exact Host check, GET and HEAD only.
#pragma once
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "shell/scheme.h"

namespace shell {

class App;

class LoopbackServer {
 public:
  LoopbackServer(App& app, std::map<std::string, SchemeHandler> handlers);
  ~LoopbackServer();

  // Binds and starts serving; false when no socket could be had.
  bool start();
  uint16_t port() const { return port_; }
  const std::string& token() const { return token_; }
  // "http://127.0.0.1:<port>"
  std::string origin() const;
  // "http://127.0.0.1:<port>/<token>/"
  std::string base() const;

 private:
  void accept_loop();
  void serve_connection(int fd);

  App& app_;
  std::map<std::string, SchemeHandler> handlers_;
  std::string token_;
  int listen_fd_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread acceptor_;
};

// Writes `response` as HTTP/1.1 to `fd`; the body is left out for HEAD. Returns false when
// the connection must close afterwards (unknown length or a write failure).
bool write_http_response(int fd, Response& response, bool head_only);

}  // namespace shell
