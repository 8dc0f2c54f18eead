// Peak memory of storing a recorded live piece (`save_segment`) as the command channel now
// hands it over: the body written to a private file as it arrives, then synced and moved into
// the piece folder. Side by side, in the same run, with a plain file copy of the same bytes
// (read in blocks, written, synced, renamed) and, for scale, with the piece held in memory as it
// was before (at a size that path took). Each measurement runs in a child process of its own;
// its figure is the child's peak resident memory above that of a child that only set up.
// Prints a table; asserts nothing. The last line is the figures as JSON.
//
//   build/bench/piece_memory [folder (default /tmp)] [rounds (default 3)]
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/app_state.h"
#include "fake_platform.h"
#include "main/commands.h"
#include "rtsp/live.h"
#include "shell/body_file.h"
#include "shell/fd_io.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
constexpr uint64_t kGiB = uint64_t{1} << 30;
constexpr size_t kBlock = size_t{256} << 10;  // as the channel reads a body

// The bytes of a piece, generated block by block (byte i is i % 251) as a body arrives.
class Source {
 public:
  explicit Source(uint64_t size) : size_(size), pattern_(kBlock + 251) {
    for (size_t i = 0; i < pattern_.size(); ++i) pattern_[i] = static_cast<char>(i % 251);
  }
  size_t read(std::span<char> buffer) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(buffer.size(), size_ - sent_));
    std::memcpy(buffer.data(), pattern_.data() + sent_ % 251, n);
    sent_ += n;
    return n;
  }

 private:
  uint64_t size_;
  uint64_t sent_ = 0;
  std::vector<char> pattern_;
};

struct Setup {
  testing_support::TestApp t;
  Setup(const fs::path& folder) {
    // The cache folder on the folder given (it decides where the bytes go).
    t.app = std::make_unique<shell::App>(std::make_unique<testing_support::FakePlatform>(t.shared),
                                         t.root / "data",
                                         folder / ("velmora-bench-" + std::to_string(::getpid())));
    t.app->state().manage(std::make_shared<app::AppState>());
  }
  ~Setup() {
    std::error_code ec;
    fs::remove_all(t.app->cache_dir(), ec);
  }
};

int run_request(shell::App& app, shell::InvokeRequest request) {
  for (const auto& row : app::command_table()) {
    if (row.name != request.name) continue;
    shell::Invoke invoke{std::move(request), shell::Responder([](shell::Responder::Answer) {}), nullptr};
    const auto result = row.run(app, invoke);
    if (!result) std::fprintf(stderr, "save_segment: %s\n", result.error().c_str());
    return result ? 0 : 1;
  }
  return 1;
}

// The app's path: the body written to a file as it arrives, then stored.
int store_streamed(shell::App& app, uint64_t size) {
  auto file = shell::BodyFile::create(*rtsp::piece_body_place(app));
  if (!file) return 1;
  Source source(size);
  file->fill([&](std::span<char> buffer) -> std::optional<size_t> { return source.read(buffer); });
  return run_request(app, {"save_segment", std::make_shared<shell::BodyFile>(std::move(*file)), {}, "main"});
}

// As before: the body collected in memory, joined, then written by the command.
int store_in_memory(shell::App& app, uint64_t size) {
  std::vector<std::unique_ptr<char[]>> blocks;
  Source source(size);
  for (uint64_t got = 0; got < size;) {
    blocks.push_back(std::make_unique_for_overwrite<char[]>(kBlock));
    got += source.read(std::span<char>(blocks.back().get(), kBlock));
  }
  std::string body;
  body.resize_and_overwrite(size, [&](char* data, size_t n) {
    for (size_t at = 0, i = 0; at < n; at += kBlock, ++i)
      std::memcpy(data + at, blocks[i].get(), std::min(kBlock, n - at));
    return n;
  });
  blocks.clear();
  return run_request(app, {"save_segment", std::move(body), {}, "main"});
}

// The reference: a plain copy of the same bytes into a file beside, synced and renamed.
int plain_copy(shell::App& app, uint64_t size) {
  const fs::path folder = app.cache_dir() / "live";
  fs::create_directories(folder);
  const fs::path part = folder / ".copy.part";
  const shell::UniqueFd fd(::open(part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (fd.get() < 0) return 1;
  Source source(size);
  std::vector<char> buffer(kBlock);
  for (size_t n; (n = source.read(buffer)) > 0;)
    if (!shell::write_all(fd.get(), std::string_view(buffer.data(), n))) return 1;
  if (::fsync(fd.get()) != 0) return 1;
  return ::rename(part.c_str(), (folder / "copy.webm").c_str()) == 0 ? 0 : 1;
}

struct Figure {
  long peak_kib = -1;
  double seconds = 0;
};

// Runs `work` in a child of its own: the child's peak resident memory and the time taken.
Figure in_child(const fs::path& folder, const std::function<int(shell::App&)>& work) {
  const auto start = Clock::now();
  const pid_t pid = ::fork();
  if (pid == 0) {
    int code = 0;
    {
      Setup setup(folder);
      code = work(*setup.t.app);
    }
    ::_exit(code);
  }
  int status = 0;
  rusage usage{};
  ::wait4(pid, &status, 0, &usage);
  Figure f;
  f.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) f.peak_kib = usage.ru_maxrss;
  return f;
}

double mib(long kib) { return static_cast<double>(kib) / 1024.0; }

}  // namespace

int main(int argc, char** argv) {
  const fs::path folder = argc > 1 ? fs::path(argv[1]) : fs::path("/tmp");
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
  struct Row {
    const char* name;
    uint64_t size;
    std::function<int(shell::App&)> work;
    std::vector<Figure> figures;
  };
  std::vector<Row> rows = {
      {"idle (set-up only)", 0, [](shell::App&) { return 0; }, {}},
      {"save_segment, 1 GiB written as it arrives",
       kGiB,
       [](shell::App& a) { return store_streamed(a, kGiB); },
       {}},
      {"plain file copy, 1 GiB (reference)", kGiB, [](shell::App& a) { return plain_copy(a, kGiB); }, {}},
      {"save_segment held in memory (before), 256 MiB",
       kGiB / 4,
       [](shell::App& a) { return store_in_memory(a, kGiB / 4); },
       {}},
  };
  // Round by round the measurements take turns.
  for (int round = 0; round < rounds; ++round)
    for (auto& row : rows) row.figures.push_back(in_child(folder, row.work));

  const auto median = [](std::vector<Figure> v, auto field) {
    std::sort(v.begin(), v.end(), [&](const Figure& a, const Figure& b) { return field(a) < field(b); });
    return field(v[v.size() / 2]);
  };
  const double idle = mib(median(rows[0].figures, [](const Figure& f) { return f.peak_kib; }));
  std::printf("Peak resident memory of one store, median of %d rounds, files in %s\n", rounds,
              folder.c_str());
  std::printf("%-50s %12s %14s %10s\n", "", "peak (MiB)", "above idle", "MiB/s");
  std::string json =
      "{\"folder\":\"" + folder.string() + "\",\"rounds\":" + std::to_string(rounds) + ",\"rows\":[";
  for (size_t i = 0; i < rows.size(); ++i) {
    const auto& row = rows[i];
    const double peak = mib(median(row.figures, [](const Figure& f) { return f.peak_kib; }));
    const double seconds = median(row.figures, [](const Figure& f) { return f.seconds; });
    const double rate = row.size && seconds > 0 ? static_cast<double>(row.size) / (1 << 20) / seconds : 0;
    std::printf("%-50s %12.1f %14.1f %10.0f\n", row.name, peak, peak - idle, rate);
    char item[256];
    std::snprintf(
        item, sizeof item,
        "%s{\"name\":\"%s\",\"bytes\":%llu,\"peak_mib\":%.1f,\"above_idle_mib\":%.1f,\"mib_per_s\":%.0f}",
        i ? "," : "", row.name, static_cast<unsigned long long>(row.size), peak, peak - idle, rate);
    json += item;
  }
  json += "]}";
  std::printf("%s\n", json.c_str());
  return 0;
}
