// The loopback media endpoint. WebKitGTK's media pipeline plays only http, https and blob
// addresses, so video and audio elements reach the custom schemes through this small HTTP
// server: 127.0.0.1, an ephemeral port, this run's random token as the first path segment,
// an exact Host check, GET and HEAD only.
//
// One thread serves every connection with an event loop: an idle connection costs a
// descriptor and a little memory, never a thread, and the number of connections is capped
// well below the process's descriptor limit, so a flood of connections from other local
// programs cannot starve the rest of the program of descriptors. At the cap, the connection
// that has moved no byte for longest (idle between requests, or stuck with an answer its peer
// does not read) makes room for the new one; one whose answer is still being made stays.
// With nothing due, the thread sleeps until a connection or an answer arrives.
#pragma once
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "shell/scheme.h"

namespace shell {

class App;

class LoopbackServer {
 public:
  struct Limits {
    size_t connections = 64;                       // open at once
    std::chrono::milliseconds head_wait{10'000};   // for a whole request head
    std::chrono::milliseconds idle_wait{30'000};   // for the next request on a kept connection
    std::chrono::milliseconds stall_wait{60'000};  // for a peer that takes no more of an answer
  };
  // The longest request head, its blank line included.
  static constexpr size_t kMaxHead = 16 * 1024;

  LoopbackServer(App& app, std::map<std::string, SchemeHandler> handlers);
  LoopbackServer(App& app, std::map<std::string, SchemeHandler> handlers, Limits limits);
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  // Binds and starts serving; false when no socket or thread could be had.
  bool start();
  uint16_t port() const;
  const std::string& token() const;
  // "http://127.0.0.1:<port>"
  std::string origin() const;
  // "http://127.0.0.1:<port>/<token>/"
  std::string base() const;

 private:
  struct Loop;
  std::unique_ptr<Loop> loop_;
};

}  // namespace shell
