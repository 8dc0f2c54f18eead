// The event loop of the loopback media endpoint (shell/loopback_server.h), shared by its two
// files: loopback_server.cpp takes connections and requests, loopback_answer.cpp writes the
// answers. Nothing else includes this.
#pragma once
#include <sys/epoll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>

#include "shell/command_channel.h"
#include "shell/fd_io.h"
#include "shell/loopback_server.h"
#include "shell/scheme.h"

namespace shell {

namespace loopback {

using Clock = std::chrono::steady_clock;

inline constexpr size_t kReadChunk = 16 * 1024;
inline constexpr size_t kPipeChunk = 256 * 1024;
inline constexpr uint64_t kFileChunk = 1 << 20;
// After an accept the system refused (no descriptor left, say), the listener rests this long.
inline constexpr auto kAcceptPause = std::chrono::milliseconds(100);

// Event tags: the listener, the wake-up descriptor, then per connection its socket (id * 2)
// and the descriptor its answer's body comes from (id * 2 + 1); ids start at 1.
inline constexpr uint64_t kListenerTag = 0;
inline constexpr uint64_t kWakeTag = 1;

// Answers handed over by handlers, on any thread, to the loop.
struct Mailbox {
  std::mutex mutex;
  std::deque<std::pair<uint64_t, Response>> answers;
  UniqueFd wake;  // an event counter the loop watches
  bool closed = false;

  void post(uint64_t connection, Response response) {
    {
      std::lock_guard lock(mutex);
      if (closed) return;  // the loop has ended: the answer (and its descriptor) goes
      answers.emplace_back(connection, std::move(response));
    }
    ring();
  }
  void ring() const {
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(wake.get(), &one, sizeof one);
  }
};

// The responder of one request: the first answer goes to the loop; a responder dropped without
// an answer answers 500, so no connection waits for ever.
SchemeResponder responder_for(std::shared_ptr<Mailbox> mailbox, uint64_t connection);

struct Connection {
  enum class Phase { kHead, kWaiting, kWriting };
  uint64_t id = 0;
  UniqueFd socket;
  Phase phase = Phase::kHead;
  std::string input;                // received, not yet taken as a request
  bool peer_done = false;           // the peer has sent all it will send
  bool head_started = false;        // a byte of the next request has arrived
  Clock::time_point deadline;       // for the request head, or for progress while writing
  Clock::time_point last_progress;  // the last byte read or written, or the accept
  uint32_t socket_events = EPOLLIN;
  // The answer being written.
  bool head_only = false;
  bool keep = false;
  std::string out;  // the head, then pieces read from a body descriptor
  size_t out_at = 0;
  Body bytes;  // a body in memory
  size_t bytes_at = 0;
  UniqueFd source;  // a body read from a descriptor
  bool source_is_file = false;
  bool source_is_pipe = false;  // moved into the socket in the kernel, never copied out
  bool source_watched = false;
  std::optional<uint64_t> left;  // body bytes still to send, when known
};

}  // namespace loopback

struct LoopbackServer::Loop {
  using Clock = loopback::Clock;
  using Connection = loopback::Connection;
  using Mailbox = loopback::Mailbox;

  Loop(App& a, std::map<std::string, SchemeHandler> h, Limits l)
      : app(a), handlers(std::move(h)), limits(l), token(random_key()) {}

  App& app;
  std::map<std::string, SchemeHandler> handlers;
  Limits limits;
  std::string token;
  uint16_t port = 0;
  UniqueFd listener;
  UniqueFd poller;
  std::shared_ptr<Mailbox> mailbox = std::make_shared<Mailbox>();
  std::unordered_map<uint64_t, Connection> connections;
  uint64_t next_id = 1;
  std::atomic<bool> stopping{false};
  std::optional<Clock::time_point> accept_paused_until;
  std::thread thread;

  bool open();
  void run();
  void accept_all();
  bool make_room();
  void add_watch(int fd, uint64_t tag, uint32_t events) {
    epoll_event e{};
    e.events = events;
    e.data.u64 = tag;
    ::epoll_ctl(poller.get(), EPOLL_CTL_ADD, fd, &e);
  }
  void change_watch(int fd, uint64_t tag, uint32_t events) {
    epoll_event e{};
    e.events = events;
    e.data.u64 = tag;
    ::epoll_ctl(poller.get(), EPOLL_CTL_MOD, fd, &e);
  }
  void watch_socket(Connection& c, uint32_t events) {
    if (c.socket_events == events) return;
    c.socket_events = events;
    change_watch(c.socket.get(), c.id * 2, events);
  }
  // A body's descriptor is watched only while the loop waits for it: a pipe whose writer has
  // gone would report so for as long as it stays watched.
  void watch_source(Connection& c, bool on) {
    if (on == c.source_watched) return;
    if (on) {
      add_watch(c.source.get(), c.id * 2 + 1, EPOLLIN);
    } else {
      ::epoll_ctl(poller.get(), EPOLL_CTL_DEL, c.source.get(), nullptr);
    }
    c.source_watched = on;
  }
  // Waits for room on the socket, or for more of the body.
  void wait_for_socket(Connection& c) {
    watch_source(c, false);
    watch_socket(c, EPOLLOUT);
  }
  void wait_for_source(Connection& c) {
    watch_socket(c, 0);
    watch_source(c, true);
  }
  void close(uint64_t id);
  void on_socket(uint64_t id, uint32_t events);
  void on_source(uint64_t id);
  void read_input(Connection& c);
  void take_requests(Connection& c);
  void handle_head(Connection& c, const std::string& head);
  void refuse(Connection& c, int status);
  void start_answer(Connection& c, Response response, bool may_keep);
  void write_some(Connection& c);
  void finish(Connection& c);
  void deliver_answers();
  void expire(Clock::time_point now);
  int wait_ms(Clock::time_point now) const;
};

}  // namespace shell
