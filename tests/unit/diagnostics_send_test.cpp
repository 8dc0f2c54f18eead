// Sending a crash report against a local HTTPS stub (Node.js) whose certificate comes from a
// throw-away authority made for the test run.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "diagnostics/internal.h"
#include "diagnostics_support.h"

// Passed to posix_spawnp so the stub runs with the test's own environment.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using shell::Json;
using testing_support::lines_of;
using testing_support::names_in;
using testing_support::set_mtime_ms;
using testing_support::slurp;
using testing_support::spit;
using testing_support::TempDir;

// Answers each request with the next status of its list (the last one repeats), records the
// request as one JSON line, and, on a 2xx answer, drops a new crash item into `crashes` first:
// an item written while the report was on its way.
constexpr const char* kStub = R"JS(
const https = require('https');
const fs = require('fs');
const [key, cert, statuses, record, crashes] = process.argv.slice(2);
const queue = statuses.split(',').map(Number);
const server = https.createServer({key: fs.readFileSync(key), cert: fs.readFileSync(cert)}, (req, res) => {
  const chunks = [];
  req.on('data', (c) => chunks.push(c));
  req.on('end', () => {
    fs.appendFileSync(record, JSON.stringify({method: req.method, url: req.url, headers: req.headers,
                                              body: Buffer.concat(chunks).toString('utf8')}) + '\n');
    const status = queue.length > 1 ? queue.shift() : queue[0];
    if (status >= 200 && status < 300) fs.writeFileSync(crashes + '/webview-1.txt', 'in flight');
    const headers = status === 302 ? {location: 'https://127.0.0.1:1/elsewhere'} : {};
    res.writeHead(status, headers);
    res.end('body that nobody reads');
  });
});
server.listen(0, '127.0.0.1', () => console.log(server.address().port));
)JS";

// True only when the shell command exits with status 0.
bool run(const std::string& command) { return std::system(command.c_str()) == 0; }

class Send : public ::testing::Test {
 protected:
  void SetUp() override {
    d = diagnostics::open_record(t.path / "data", std::string("/Users/ann"));
    const fs::path p = t.path;
    // Every command starts by changing into the temporary directory, so keys, certificates and the
    // serial file land there.
    const std::string q = "cd '" + p.string() + "' && ";
    ASSERT_TRUE(run(q + "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes "
                        "-keyout ca.key -out ca.pem -days 1 -subj '/CN=Velmora Test CA' 2>/dev/null"));
    ASSERT_TRUE(run(q + "openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes "
                        "-keyout server.key -out server.csr -subj /CN=127.0.0.1 "
                        "-addext subjectAltName=IP:127.0.0.1 2>/dev/null"));
    // -copy_extensions copy carries the alternative name from the request into the signed
    // certificate.
    ASSERT_TRUE(run(q + "openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial "
                        "-out server.pem -days 1 -copy_extensions copy 2>/dev/null"));
    ca = slurp(p / "ca.pem");
    ASSERT_FALSE(ca.empty());
    spit(p / "stub.js", kStub);
  }

  // Stops and reaps the stub, if one was started, so no server outlives its test.
  void TearDown() override {
    if (stub_pid > 0) {
      kill(stub_pid, SIGTERM);
      waitpid(stub_pid, nullptr, 0);
    }
  }

  // Starts the stub answering `statuses` in turn; the origin to send to.
  std::string start_stub(const std::string& statuses) {
    // The stub prints its listening port on stdout; listen(0) lets the system choose a free one.
    int out[2];
    if (pipe(out) != 0) return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    // The child keeps only the write end, duplicated onto its stdout.
    posix_spawn_file_actions_addclose(&actions, out[0]);
    const std::string dir = t.path.string();
    const std::string args[] = {
        "node",   dir + "/stub.js",        dir + "/server.key",          dir + "/server.pem",
        statuses, dir + "/requests.jsonl", (d->dir / "crashes").string()};
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const int rc = posix_spawnp(&stub_pid, "node", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // With the parent's write end closed, the read below ends if the stub exits without printing.
    close(out[1]);
    // On spawn failure the empty origin makes the tests' ASSERT_FALSE(origin.empty()) stop them.
    if (rc != 0) {
      close(out[0]);
      stub_pid = -1;
      return {};
    }
    // Reads one byte at a time up to the first line feed, so nothing past the port is consumed.
    std::string port;
    char c;
    while (read(out[0], &c, 1) == 1 && c != '\n') port += c;
    close(out[0]);
    return "https://127.0.0.1:" + port;
  }

  // Each line of requests.jsonl is one request the stub answered; with no file there are no
  // requests.
  std::vector<Json> requests() {
    std::vector<Json> out;
    for (const auto& line : lines_of(slurp(t.path / "requests.jsonl"))) out.push_back(Json::parse(line));
    return out;
  }

  // Keeps the text after the "[report] " tag (9 bytes) of each app.log line holding it.
  std::vector<std::string> report_lines() {
    std::vector<std::string> out;
    for (const auto& line : lines_of(slurp(d->dir / "app.log"))) {
      const size_t at = line.find("[report] ");
      if (at != std::string::npos) out.push_back(line.substr(at + 9));
    }
    return out;
  }

  // Ten items of over 256 KiB, with panic-0 the newest, so the budget carries eight; each starts
  // with the home path to check its replacement.
  void ten_big_items() {
    for (int i = 0; i < 10; ++i) {
      const fs::path p = d->dir / "crashes" / ("panic-" + std::to_string(i) + ".txt");
      spit(p, "Panic: " + std::to_string(i) + " /Users/ann/x " + std::string(300'000, 'z'));
      set_mtime_ms(p, 1'738'000'000'000 - static_cast<uint64_t>(i) * 1000);
    }
  }

  TempDir t;
  std::unique_ptr<diagnostics::Diag> d;
  std::string ca;
  pid_t stub_pid = -1;
};

// Three attempts against answers 500, 302 and 204. Neither failure deletes anything or writes the
// seen file, and a redirect is not followed. The success deletes the eight carried items, leaving
// the two left out by the budget and the item the stub wrote while answering.
TEST_F(Send, FailedStatusKeepsEverythingThenSuccessForgetsWhatWasSent) {
  const std::string origin = start_stub("500,302,204");
  ASSERT_FALSE(origin.empty());
  ten_big_items();
  const std::string token = "vlm_" + std::string(43, 'A');

  struct Step {
    int status;
    // The expected error text, or nullptr when the send should succeed.
    const char* failure;  // nullptr: answered null
    size_t files_after;
    const char* log_line;
  } steps[] = {
      {500, "The report couldn't be sent (500). Please try again.", 10, "send failed (500)"},
      {302, "The report couldn't be sent (302). Please try again.", 10, "send failed (302)"},
      // The two items left out by the budget stay, and so does the item written while the
      // report was on its way.
      {204, nullptr, 3, "sent 8 item(s)"},
  };
  for (size_t i = 0; i < std::size(steps); ++i) {
    const auto& s = steps[i];
    // Arguments after the note: include-log on, manual off, then the origin and the test CA.
    const auto result = diagnostics::send_report(d.get(), token, "it\tfroze\r\n", true, false, origin, ca);
    if (s.failure) {
      ASSERT_FALSE(result.has_value()) << s.status;
      EXPECT_EQ(result.error(), s.failure);
      EXPECT_FALSE(fs::exists(d->dir / "os-reports-seen"));
    } else {
      ASSERT_TRUE(result.has_value()) << result.error();
      EXPECT_EQ(*result, Json(nullptr));
    }
    EXPECT_EQ(names_in(d->dir / "crashes").size(), s.files_after) << s.status;
    // Each attempt with an answer appends one "[report]" line, status failures included.
    EXPECT_EQ(report_lines().back(), s.log_line);
    // Exactly one request per attempt: a failed status is not retried.
    ASSERT_EQ(requests().size(), i + 1);
  }
  EXPECT_EQ(names_in(d->dir / "crashes"),
            (std::vector<std::string>{"panic-8.txt", "panic-9.txt", "webview-1.txt"}));
  EXPECT_GT(diagnostics::read_seen(d->dir), 0u);

  const Json request = requests().back();
  EXPECT_EQ(request["method"], "POST");
  EXPECT_EQ(request["url"], "/api/desktop/crash-report");
  EXPECT_EQ(request["headers"]["authorization"], "Bearer " + token);
  EXPECT_EQ(request["headers"]["content-type"], "application/json");
  EXPECT_EQ(request["headers"]["user-agent"], "VelmoraDesktop/0.1.12");
  // The body is sent without an Expect header, so there is no 100-continue exchange.
  EXPECT_FALSE(request["headers"].contains("expect"));
  const Json body = Json::parse(request["body"].get<std::string>());
  EXPECT_EQ(body["kind"], "crash");
  // Tab and CR are removed from the note; the final line feed stays.
  EXPECT_EQ(body["note"], "itfroze\n");
  EXPECT_EQ(body["items"].size(), 8u);
  EXPECT_EQ(body["items"][0]["name"], "panic-0.txt");
  EXPECT_TRUE(body["items"][0]["text"].get<std::string>().starts_with("Panic: 0 ~/x zzz"));
  // The log is read when the report is built, so it already holds the line from the 302 attempt.
  EXPECT_NE(body["log"].get<std::string>().find("send failed (302)"), std::string::npos);
}

// Without a token, the send stops before any request or log line, and all ten items stay.
TEST_F(Send, WithoutTokenNothingIsSentOrLogged) {
  const std::string origin = start_stub("204");
  ASSERT_FALSE(origin.empty());
  ten_big_items();
  const auto result = diagnostics::send_report(d.get(), std::nullopt, "", false, false, origin, ca);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "Sign in to Velmora to send a report.");
  EXPECT_TRUE(requests().empty());
  EXPECT_TRUE(report_lines().empty());
  EXPECT_EQ(names_in(d->dir / "crashes").size(), 10u);
}

// An empty CA argument leaves only the system store; the stub never records a request, and the
// failure gives the same message as having no listener.
TEST_F(Send, UntrustedCertificateIsNoAnswer) {
  const std::string origin = start_stub("204");
  ASSERT_FALSE(origin.empty());
  ten_big_items();
  // Without the test authority the stub's certificate is refused by the system store.
  const auto result = diagnostics::send_report(d.get(), std::string("tok"), "", false, false, origin, "");
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "Velmora could not be reached. Check your connection.");
  EXPECT_TRUE(requests().empty());
  EXPECT_TRUE(report_lines().empty());
  EXPECT_EQ(names_in(d->dir / "crashes").size(), 10u);
}

TEST_F(Send, NoListenerOrPlainHttpIsNoAnswerWithoutContact) {
  // A listening socket that nobody accepts from: a plain-http address must not reach it.
  const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(listen(listener, 4), 0);
  socklen_t len = sizeof addr;
  // Reads back the port the system picked for port 0.
  getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
  const std::string port = std::to_string(ntohs(addr.sin_port));

  const auto plain = diagnostics::post_report("http://127.0.0.1:" + port, ca, "tok", "{}");
  ASSERT_FALSE(plain.has_value());
  EXPECT_EQ(plain.error(), diagnostics::PostError::kNoAnswer);
  // Non-blocking, so accept returns at once when no connection is queued instead of waiting.
  fcntl(listener, F_SETFL, O_NONBLOCK);
  const int accepted = accept(listener, nullptr, nullptr);
  EXPECT_LT(accepted, 0) << "the plain-http request connected";
  if (accepted >= 0) close(accepted);
  close(listener);  // now nothing listens on that port

  const auto result = diagnostics::send_report(d.get(), std::string("tok"), "", false, false,
                                               "https://127.0.0.1:" + port, ca);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "Velmora could not be reached. Check your connection.");
  EXPECT_TRUE(report_lines().empty());
}

}  // namespace
