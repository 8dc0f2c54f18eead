#include "shell/loopback_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "shell/app.h"
#include "shell/command_channel.h"
#include "shell/fd_io.h"
#include "shell/guard.h"
#include "shell/loopback_http.h"
#include "shell/loopback_loop.h"

namespace shell {

namespace loopback {

SchemeResponder responder_for(std::shared_ptr<Mailbox> mailbox, uint64_t connection) {
  struct Pending {
    Pending(std::shared_ptr<Mailbox> m, uint64_t c) : mailbox(std::move(m)), connection(c) {}
    ~Pending() {
      if (answered.exchange(true)) return;
      Response failed;
      failed.status = 500;
      mailbox->post(connection, std::move(failed));
    }
    std::shared_ptr<Mailbox> mailbox;
    uint64_t connection;
    std::atomic<bool> answered{false};
  };
  auto pending = std::make_shared<Pending>(std::move(mailbox), connection);
  return [pending](Response response) {
    if (!pending->answered.exchange(true)) pending->mailbox->post(pending->connection, std::move(response));
  };
}

}  // namespace loopback

using loopback::kAcceptPause;
using loopback::kListenerTag;
using loopback::kReadChunk;
using loopback::kWakeTag;

bool LoopbackServer::Loop::open() {
  listener.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (listener.get() < 0) return false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  if (::bind(listener.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listener.get(), 128) != 0 ||
      ::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&addr), &len) != 0)
    return false;
  port = ntohs(addr.sin_port);
  poller.reset(::epoll_create1(EPOLL_CLOEXEC));
  mailbox->wake.reset(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
  if (poller.get() < 0 || mailbox->wake.get() < 0) return false;
  add_watch(listener.get(), kListenerTag, EPOLLIN);
  add_watch(mailbox->wake.get(), kWakeTag, EPOLLIN);
  return true;
}

void LoopbackServer::Loop::run() {
  std::vector<epoll_event> events(64);
  while (!stopping.load()) {
    const int n =
        ::epoll_wait(poller.get(), events.data(), static_cast<int>(events.size()), wait_ms(Clock::now()));
    if (n < 0 && errno != EINTR) std::this_thread::sleep_for(kAcceptPause);  // never spin
    for (int i = 0; i < n; ++i) {
      const uint64_t tag = events[i].data.u64;
      if (tag == kListenerTag) {
        accept_all();
      } else if (tag == kWakeTag) {
        uint64_t count = 0;
        [[maybe_unused]] const ssize_t r = ::read(mailbox->wake.get(), &count, sizeof count);
      } else if (tag % 2 == 0) {
        on_socket(tag / 2, events[i].events);
      } else {
        on_source(tag / 2);
      }
    }
    deliver_answers();
    const auto now = Clock::now();
    expire(now);
    if (accept_paused_until && now >= *accept_paused_until) {
      accept_paused_until.reset();
      change_watch(listener.get(), kListenerTag, EPOLLIN);
    }
  }
}

// Until the next deadline; with none (no connection, or only ones waiting for their answer),
// until something happens: a connection, an answer, or the end.
int LoopbackServer::Loop::wait_ms(Clock::time_point now) const {
  std::optional<Clock::time_point> next = accept_paused_until;
  for (const auto& [id, c] : connections)
    if (c.phase != Connection::Phase::kWaiting) next = next ? std::min(*next, c.deadline) : c.deadline;
  if (!next) return -1;
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(*next - now).count();
  return static_cast<int>(std::clamp<int64_t>(ms, 0, INT32_MAX - 1)) + 1;
}

void LoopbackServer::Loop::accept_all() {
  for (;;) {
    const int fd = ::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK) return;
      if (errno == EINTR || errno == ECONNABORTED) continue;
      // Anything else (no descriptor left, no memory): the listener rests a moment and
      // the loop goes on; the waiting connections stay queued meanwhile.
      accept_paused_until = Clock::now() + kAcceptPause;
      change_watch(listener.get(), kListenerTag, 0);
      return;
    }
    UniqueFd socket(fd);
    if (connections.size() >= limits.connections && !make_room()) continue;  // every one is busy
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    const uint64_t id = next_id++;
    Connection& c = connections[id];
    c.id = id;
    c.socket = std::move(socket);
    c.last_progress = Clock::now();
    c.deadline = c.last_progress + limits.head_wait;
    add_watch(fd, id * 2, EPOLLIN);
    // The request usually arrives with the connection: read it at once.
    read_input(c);
  }
}

// Closes the connection that has moved no byte for longest: one idle between requests, or
// one whose peer takes no more of its answer (requests sent ahead and never read, say). A
// connection whose answer is still being made is left to it; false when every one is such.
bool LoopbackServer::Loop::make_room() {
  const Connection* stalest = nullptr;
  for (const auto& [id, c] : connections)
    if (c.phase != Connection::Phase::kWaiting && (!stalest || c.last_progress < stalest->last_progress))
      stalest = &c;
  if (!stalest) return false;
  close(stalest->id);
  return true;
}

void LoopbackServer::Loop::close(uint64_t id) {
  const auto it = connections.find(id);
  if (it == connections.end()) return;
  ::epoll_ctl(poller.get(), EPOLL_CTL_DEL, it->second.socket.get(), nullptr);
  if (it->second.source_watched) ::epoll_ctl(poller.get(), EPOLL_CTL_DEL, it->second.source.get(), nullptr);
  connections.erase(it);  // the socket and any body descriptor close here
}

void LoopbackServer::Loop::on_socket(uint64_t id, uint32_t events) {
  const auto it = connections.find(id);
  if (it == connections.end()) return;
  Connection& c = it->second;
  switch (c.phase) {
    case Connection::Phase::kHead:
      read_input(c);
      break;
    case Connection::Phase::kWaiting:
      // Nothing is read while a request is served; only a connection that is gone for good
      // is reported here, and its answer is not wanted any more.
      if (events & (EPOLLHUP | EPOLLERR)) close(id);
      break;
    case Connection::Phase::kWriting:
      if (events & (EPOLLHUP | EPOLLERR)) return close(id);  // nothing can be written any more
      write_some(c);
      break;
  }
}

void LoopbackServer::Loop::on_source(uint64_t id) {
  const auto it = connections.find(id);
  if (it != connections.end() && it->second.phase == Connection::Phase::kWriting) write_some(it->second);
}

void LoopbackServer::Loop::read_input(Connection& c) {
  const uint64_t id = c.id;
  // A head never grows past the limit: beyond it, nothing more is read before it is refused.
  while (!c.peer_done && c.input.size() < kMaxHead) {
    char chunk[kReadChunk];
    const ssize_t n = ::recv(c.socket.get(), chunk, sizeof chunk, 0);
    if (n > 0) {
      c.input.append(chunk, static_cast<size_t>(n));
      c.last_progress = Clock::now();
      if (!c.head_started) {
        c.head_started = true;
        c.deadline = c.last_progress + limits.head_wait;
      }
      continue;
    }
    if (n == 0) {
      c.peer_done = true;
      break;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) break;
    return close(id);
  }
  take_requests(c);
}

void LoopbackServer::Loop::take_requests(Connection& c) {
  if (c.phase != Connection::Phase::kHead) return;
  const size_t end = c.input.find("\r\n\r\n");
  if (end != std::string::npos && end + 4 <= kMaxHead) {
    const std::string head = c.input.substr(0, end);
    c.input.erase(0, end + 4);
    return handle_head(c, head);
  }
  if (end != std::string::npos || c.input.size() >= kMaxHead) return refuse(c, 431);
  if (c.peer_done) close(c.id);  // nothing more will come
}

void LoopbackServer::Loop::refuse(Connection& c, int status) {
  Response refusal;
  refusal.status = status;
  start_answer(c, std::move(refusal), false);
}

void LoopbackServer::Loop::handle_head(Connection& c, const std::string& head) {
  auto parsed = loopback::parse_request_head(head);
  if (!parsed) return refuse(c, 400);
  auto& [method, target, headers, has_body, hosts] = *parsed;
  // Nothing but GET and HEAD without a body, for this very host (named once), is answered.
  const auto host = find_header(headers, "host");
  if (hosts != 1 || *host != "127.0.0.1:" + std::to_string(port) || has_body) return refuse(c, 400);
  if (method != "GET" && method != "HEAD") return refuse(c, 405);
  // "/<token>/<scheme>/<rest>"
  const std::string prefix = "/" + token + "/";
  bool token_ok = target.size() >= prefix.size();
  unsigned char diff = 0;
  for (size_t i = 0; token_ok && i < prefix.size(); ++i)
    diff |= static_cast<unsigned char>(target[i] ^ prefix[i]);
  token_ok = token_ok && diff == 0;
  const std::string rest = token_ok ? target.substr(prefix.size()) : std::string();
  const auto slash = rest.find('/');
  const auto handler = slash == std::string::npos ? handlers.end() : handlers.find(rest.substr(0, slash));
  if (!token_ok || handler == handlers.end()) return refuse(c, 404);

  SchemeRequest request;
  request.method = method;
  request.uri = handler->first + "://localhost/" + rest.substr(slash + 1);
  request.headers = std::move(headers);
  request.webview_label = "main";
  request.via_media_endpoint = true;
  c.phase = Connection::Phase::kWaiting;
  c.head_only = method == "HEAD";
  watch_socket(c, 0);
  // The handler answers now or from another thread; either way the answer comes back through
  // the mailbox.
  handler->second(app, std::move(request), responder_for(mailbox, c.id));
}

void LoopbackServer::Loop::deliver_answers() {
  std::deque<std::pair<uint64_t, Response>> answers;
  {
    std::lock_guard lock(mailbox->mutex);
    answers.swap(mailbox->answers);
  }
  for (auto& [id, response] : answers) {
    const auto it = connections.find(id);
    if (it == connections.end() || it->second.phase != Connection::Phase::kWaiting) continue;
    start_answer(it->second, std::move(response), true);
  }
}

void LoopbackServer::Loop::expire(Clock::time_point now) {
  std::vector<uint64_t> late;
  for (const auto& [id, c] : connections)
    if (c.phase != Connection::Phase::kWaiting && now >= c.deadline) late.push_back(id);
  for (const uint64_t id : late) close(id);
}

LoopbackServer::LoopbackServer(App& app, std::map<std::string, SchemeHandler> handlers)
    : LoopbackServer(app, std::move(handlers), Limits{}) {}

LoopbackServer::LoopbackServer(App& app, std::map<std::string, SchemeHandler> handlers, Limits limits)
    : loop_(std::make_unique<Loop>(app, std::move(handlers), limits)) {}

LoopbackServer::~LoopbackServer() {
  loop_->stopping = true;
  if (loop_->thread.joinable()) {
    loop_->mailbox->ring();
    loop_->thread.join();
  }
  std::deque<std::pair<uint64_t, Response>> dropped;
  {
    std::lock_guard lock(loop_->mailbox->mutex);
    loop_->mailbox->closed = true;
    dropped.swap(loop_->mailbox->answers);
  }
}

bool LoopbackServer::start() {
  if (!loop_->open()) return false;
  try {
    loop_->thread = std::thread([loop = loop_.get()] {
      set_thread_name("media-endpoint");
      guarded([loop] { loop->run(); });
    });
  } catch (const std::exception&) {
    return false;
  }
  return true;
}

uint16_t LoopbackServer::port() const { return loop_->port; }
const std::string& LoopbackServer::token() const { return loop_->token; }
std::string LoopbackServer::origin() const { return "http://127.0.0.1:" + std::to_string(loop_->port); }
std::string LoopbackServer::base() const { return origin() + "/" + loop_->token + "/"; }

}  // namespace shell
