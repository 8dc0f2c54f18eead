// Ranged reads of a 1 GiB service video through the media scheme's handler (resolution,
// cached signed address, storage window streamed through a pipe, taken from it as the shell's
// endpoint takes it) against the same reads straight from the stand-in's storage, bytes
// discarded (with --handed-over: handed over through a pipe to another thread, as any server of
// them must). Prints throughput, their ratio and the process's resident memory along the way;
// asserts nothing. With --json the last line is the figures of each round as JSON (bench/run.mjs
// reads it).
//
//   build/bench/media_bench [rounds] [--json] [--handed-over]
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <future>
#include <string>
#include <utility>
#include <vector>

#include "core/app_state.h"
#include "core/secrets.h"
#include "fake_platform.h"
#include "media/media.h"
#include "media/storage_client.h"
#include "standin.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr uint64_t kObject = 1ull << 30;
constexpr uint64_t kWindow = media::kRangeWindow;

long rss_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
  return -1;
}

// Takes a pipe to its end the way the shell's endpoint does: moved on in the kernel (256 KiB
// at a time), here into /dev/null where the endpoint moves it into the page's socket.
uint64_t drain(int fd) {
  static const int sink = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  uint64_t total = 0;
  for (;;) {
    const ssize_t n = ::splice(fd, nullptr, sink, nullptr, 256 * 1024, SPLICE_F_MOVE);
    if (n <= 0) break;
    total += static_cast<uint64_t>(n);
  }
  ::close(fd);
  return total;
}

struct Pass {
  double seconds = 0;
  uint64_t bytes = 0;
  double mib_per_s() const { return static_cast<double>(bytes) / (1 << 20) / seconds; }
};

}  // namespace

int main(int argc, char** argv) {
  const int reads = static_cast<int>(kObject / kWindow);
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  bool json = false, handed = false;
  for (int i = 2; i < argc; ++i) {
    json = json || std::string_view(argv[i]) == "--json";
    handed = handed || std::string_view(argv[i]) == "--handed-over";
  }
  auto& standin = testing_support::Standin::get();
  testing_support::TestApp t;
  auto state = std::make_shared<app::AppState>();
  state->data_dir = t.root / "data";
  state->session = auth::StoredSession{standin.issue_token(), auth::now_secs() + 3600, "usr_demo_0001"};
  t.app->state().manage(state);

  media::Context context;
  context.service = standin.service();
  context.storage_ca_pem = standin.ca_pem();
  context.storage_domain = "s3.velmora.localhost";
  const std::string path = "/api/videos/bytes-" + std::to_string(kObject) + "/stream";
  const std::string encoded = "/%2Fapi%2Fvideos%2Fbytes-" + std::to_string(kObject) + "%2Fstream";

  // The signed address, resolved once (as the first request of a video does).
  {
    std::promise<shell::Response> first;
    media::serve(*t.app, context, encoded, "bytes=0-0",
                 [&](shell::Response r) { first.set_value(std::move(r)); });
    shell::Response r = first.get_future().get();
    if (r.body.is_fd()) drain(r.body.release_fd());
  }
  const std::string address = state->signed_urls.at(path).url;
  auto client = media::s3_client(standin.ca_pem());

  // One window through the handler, entered as the shell's endpoint enters it: the request is
  // served on one of the app's task threads (reused from window to window, as in the app).
  auto through_handler = [&](uint64_t start, Pass& pass) -> bool {
    const auto began = Clock::now();
    shell::SchemeRequest request;
    request.method = "GET";
    request.uri = "velmora-media://localhost" + encoded;
    request.headers.emplace_back("range", "bytes=" + std::to_string(start) + "-");
    auto promise = std::make_shared<std::promise<shell::Response>>();
    auto future = promise->get_future();
    media::handle_with(context, *t.app, std::move(request),
                       [promise](shell::Response r) { promise->set_value(std::move(r)); });
    shell::Response r = future.get();
    const bool ok = r.status == 206 && r.body.is_fd();
    if (ok) pass.bytes += drain(r.body.release_fd());
    pass.seconds += std::chrono::duration<double>(Clock::now() - began).count();
    return ok;
  };
  // The same window straight from storage, on the same signed address and client.
  auto straight = [&](uint64_t start, Pass& pass, const std::function<bool(std::string_view)>& take) -> bool {
    const auto began = Clock::now();
    media::StorageRequest request;
    request.url = address;
    request.range = "bytes=" + std::to_string(start) + "-" + std::to_string(start + kWindow - 1);
    request.total_limit = std::chrono::seconds(60);
    request.on_data = [&](std::string_view piece) {
      pass.bytes += piece.size();
      return take(piece);
    };
    const bool ok = client->get(request).has_value();
    pass.seconds += std::chrono::duration<double>(Clock::now() - began).count();
    return ok;
  };
  // Bytes discarded where they arrive: what the target compares with.
  auto discarded = [&](uint64_t start, Pass& pass) {
    return straight(start, pass, [](std::string_view) { return true; });
  };
  // Bytes handed over as any server of them must hand them over, arranged as the handler's
  // reads are: fetched on an app task thread, gathered into writes of 256 KiB into a 1 MiB pipe,
  // and taken from it here. Shows what handing the bytes over costs by itself. (Not timed beside
  // the other two: its pipe traffic between the handler's windows slows the handler.)
  auto handed_over = [&](uint64_t start, Pass& pass) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return false;
    ::fcntl(fds[1], F_SETPIPE_SZ, 1 << 20);
    const auto began = Clock::now();
    auto fetched = std::make_shared<std::promise<bool>>();
    auto result = fetched->get_future();
    const int writer = fds[1];
    Pass fetching;  // its clock stops before the pipe's last bytes are taken
    const bool started = t.app->spawn([&, writer, fetched] {
      std::string gathered;
      gathered.reserve(256 * 1024);
      bool written = true;
      const auto write_all = [&] {
        for (std::string_view rest = gathered; written && !rest.empty();) {
          const ssize_t n = ::write(writer, rest.data(), rest.size());
          written = n > 0;
          if (written) rest.remove_prefix(static_cast<size_t>(n));
        }
        gathered.clear();
        return written;
      };
      bool ok = straight(start, fetching, [&](std::string_view piece) {
        gathered.append(piece);
        return gathered.size() < 256 * 1024 || write_all();
      });
      ok = write_all() && ok;
      ::close(writer);
      fetched->set_value(ok);
    });
    if (!started) {
      ::close(fds[0]);
      ::close(fds[1]);
      return false;
    }
    pass.bytes += drain(fds[0]);
    const bool ok = result.get();
    pass.seconds += std::chrono::duration<double>(Clock::now() - began).count();
    return ok;
  };

  // The two alternate window by window, so load from elsewhere on the machine falls on both.
  Pass handler, direct;
  std::vector<std::pair<Pass, Pass>> per_round;
  const long rss_start = rss_kib();
  long rss_min = rss_start, rss_max = rss_start;
  for (int round = 0; round < rounds; ++round) {
    Pass round_handler, round_direct;
    for (int i = 0; i < reads; ++i) {
      const uint64_t start = static_cast<uint64_t>(i) * kWindow;
      if (!through_handler(start, round_handler) ||
          !(handed ? handed_over(start, round_direct) : discarded(start, round_direct))) {
        std::fprintf(stderr, "a read failed\n");
        return 1;
      }
      if (i % 16 == 0) {
        const long r = rss_kib();
        rss_min = std::min(rss_min, r);
        rss_max = std::max(rss_max, r);
      }
    }
    per_round.emplace_back(round_handler, round_direct);
    handler.seconds += round_handler.seconds;
    handler.bytes += round_handler.bytes;
    direct.seconds += round_direct.seconds;
    direct.bytes += round_direct.bytes;
  }
  const long rss_end = rss_kib();

  std::printf("ranged reads of a 1 GiB video, %d windows of 4 MiB, %d rounds each\n", reads, rounds);
  std::printf("  through the media handler          : %8.1f MiB/s  (%llu bytes in %.2f s)\n",
              handler.mib_per_s(), static_cast<unsigned long long>(handler.bytes), handler.seconds);
  std::printf("  straight from storage%s: %8.1f MiB/s  (%llu bytes in %.2f s)\n",
              handed ? ", handed over " : "              ", direct.mib_per_s(),
              static_cast<unsigned long long>(direct.bytes), direct.seconds);
  std::printf("  throughput ratio handler/direct: %.2f\n", handler.mib_per_s() / direct.mib_per_s());
  std::printf("  process RSS: %ld KiB at the start, %ld..%ld KiB during, %ld KiB at the end\n", rss_start,
              rss_min, rss_max, rss_end);
  std::printf("  service resolutions: %zu\n", standin.requests_to(path).size());
  if (json) {
    std::printf("{\"rounds\":[");
    for (size_t i = 0; i < per_round.size(); ++i)
      std::printf("%s{\"handler_mib_s\":%.1f,\"direct_mib_s\":%.1f}", i ? "," : "",
                  per_round[i].first.mib_per_s(), per_round[i].second.mib_per_s());
    std::printf("],\"rss_kib\":{\"start\":%ld,\"min\":%ld,\"max\":%ld,\"end\":%ld}}\n", rss_start, rss_min,
                rss_max, rss_end);
  }
  return 0;
}
