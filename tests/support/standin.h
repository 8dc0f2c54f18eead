// The local stand-in of the video service (tests/standin/server.js), started once per test
// process on a free port with a fresh throw-away CA, plus small helpers to talk to it and
// to the sign-in listener.
#pragma once
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "core/client.h"
#include "core/service.h"
#include "core/text.h"
#include "shell/json.h"

extern char** environ;

namespace testing_support {

inline std::filesystem::path standin_dir() {
  // The build names the source folder: __FILE__ may be relative (a compiler cache rewrites it).
  return std::filesystem::path(VELMORA_SOURCE_DIR) / "tests" / "standin";
}

class Standin {
 public:
  static Standin& get() {
    static Standin instance;
    return instance;
  }

  uint16_t port() const { return port_; }
  std::string origin() const { return "https://www.velmora.localhost:" + std::to_string(port_); }
  const std::string& ca_pem() const { return ca_pem_; }
  // The public half of the key the stand-in signs update archives with, in the built-in form
  // (base64 of the two-line text).
  std::string update_pubkey() const {
    std::ifstream in(certs_ / "update.pub", std::ios::binary);
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    std::string out(4 * ((text.size() + 2) / 3), '\0');
    EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                    reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    return out;
  }
  auth::Service service() const { return auth::Service{origin(), ca_pem_}; }

  // A control call; the answer body parsed as JSON.
  shell::Json control(const std::string& method, const std::string& path, const shell::Json& body = nullptr) {
    auto http = auth::client(std::chrono::seconds(10), ca_pem_);
    if (!http) throw std::runtime_error("no client");
    auth::Request request;
    request.method = method;
    request.url = origin() + path;
    if (!body.is_null()) {
      request.headers = {{"Content-Type", "application/json"}};
      request.body = body.dump();
    }
    auto answer = http->send(request);
    if (!answer || answer->status != 200) throw std::runtime_error("stand-in control call failed: " + path);
    return shell::Json::parse(answer->body);
  }

  void reset() { control("POST", "/__standin/reset"); }
  void script(const shell::Json& rule) { control("POST", "/__standin/script", rule); }
  void config(const shell::Json& change) { control("POST", "/__standin/config", change); }
  shell::Json requests() { return control("GET", "/__standin/requests"); }
  // Requests whose path starts with `prefix`.
  std::vector<shell::Json> requests_to(const std::string& prefix) {
    std::vector<shell::Json> out;
    for (auto& r : requests())
      if (r["path"].get<std::string>().starts_with(prefix)) out.push_back(r);
    return out;
  }
  // A token the stand-in accepts for the demo user.
  std::string issue_token(int expires_in = 3600) {
    return control("POST", "/__standin/session", shell::Json{{"expiresIn", expires_in}})["access_token"];
  }

  ~Standin() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
    if (stdin_fd_ >= 0) ::close(stdin_fd_);
    std::error_code ec;
    if (!certs_.empty()) std::filesystem::remove_all(certs_, ec);
  }

 private:
  Standin() {
    char tmpl[] = "/tmp/velmora-standin-XXXXXX";
    if (!mkdtemp(tmpl)) throw std::runtime_error("mkdtemp");
    certs_ = tmpl;
    const std::string make = (standin_dir() / "make-certs.sh").string() + " '" + certs_.string() + "'";
    if (std::system(make.c_str()) != 0) throw std::runtime_error("make-certs.sh failed");
    const std::string make_key =
        (standin_dir() / "make-update-key.sh").string() + " '" + certs_.string() + "'";
    if (std::system(make_key.c_str()) != 0) throw std::runtime_error("make-update-key.sh failed");
    std::ifstream ca(certs_ / "ca.pem");
    ca_pem_.assign(std::istreambuf_iterator<char>(ca), std::istreambuf_iterator<char>());

    int in_pipe[2], out_pipe[2];
    if (::pipe2(in_pipe, O_CLOEXEC) != 0 || ::pipe2(out_pipe, O_CLOEXEC) != 0)
      throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
    const std::string server = (standin_dir() / "server.js").string();
    const std::string certs = certs_.string();
    std::vector<const char*> argv = {"node",    server.c_str(), "--port",        "0",
                                     "--certs", certs.c_str(),  "--watch-stdin", nullptr};
    const int rc =
        posix_spawnp(&pid_, "node", &actions, nullptr, const_cast<char* const*>(argv.data()), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in_pipe[0]);
    ::close(out_pipe[1]);
    stdin_fd_ = in_pipe[1];
    if (rc != 0) throw std::runtime_error("cannot start node");

    std::string line;
    char c;
    pollfd p{out_pipe[0], POLLIN, 0};
    while (line.find('\n') == std::string::npos) {
      if (::poll(&p, 1, 15000) <= 0 || ::read(out_pipe[0], &c, 1) != 1) break;
      line += c;
    }
    ::close(out_pipe[0]);
    const auto at = line.find("STANDIN_PORT=");
    if (at == std::string::npos) throw std::runtime_error("the stand-in did not start: " + line);
    port_ = static_cast<uint16_t>(std::stoi(line.substr(at + 13)));
  }

  std::filesystem::path certs_;
  std::string ca_pem_;
  pid_t pid_ = -1;
  int stdin_fd_ = -1;
  uint16_t port_ = 0;
};

// Sends `request` to 127.0.0.1:`port` as it is and returns everything the peer sent back
// before closing (empty when it closed without a reply). With `half_close` the sending side
// is shut once the request is out.
inline std::string raw_exchange(uint16_t port, const std::string& request, int timeout_ms = 5000,
                                bool half_close = false) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    throw std::runtime_error("cannot connect to the listener");
  }
  size_t sent = 0;
  while (sent < request.size()) {
    const ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<size_t>(n);
  }
  if (half_close) ::shutdown(fd, SHUT_WR);
  std::string reply;
  char buffer[4096];
  pollfd p{fd, POLLIN, 0};
  while (::poll(&p, 1, timeout_ms) > 0) {
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    reply.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  return reply;
}

// The parts of a connect address the client opened in the browser.
struct ConnectAddress {
  std::string challenge, state, redirect_uri;
  uint16_t port = 0;
  std::vector<std::pair<std::string, std::string>> pairs;
};

inline ConnectAddress parse_connect_address(const std::string& url) {
  ConnectAddress out;
  const auto q = url.find('?');
  out.pairs = auth::form_decode(q == std::string::npos ? "" : url.substr(q + 1));
  for (const auto& [k, v] : out.pairs) {
    if (k == "challenge") out.challenge = v;
    if (k == "state") out.state = v;
    if (k == "redirect_uri") out.redirect_uri = v;
  }
  const auto colon = out.redirect_uri.rfind(':');
  if (colon != std::string::npos)
    out.port = static_cast<uint16_t>(std::stoi(out.redirect_uri.substr(colon + 1)));
  return out;
}

}  // namespace testing_support
