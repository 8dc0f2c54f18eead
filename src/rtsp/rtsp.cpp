#include "rtsp/rtsp.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <system_error>
#include <utility>

#include "core/files.h"
#include "shell/app.h"

namespace rtsp {

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kInvalidCamera = "Invalid camera";
constexpr const char* kInvalidAddress = "Enter an rtsp:// (or rtsps://) address.";
constexpr const char* kNoCacheFolder = "No cache folder";
constexpr const char* kNoWorkingFolder = "Couldn't create a working folder";
constexpr const char* kStartFailed = "Couldn't start ffmpeg: ";
constexpr const char* kUnwatched =
    "Couldn't connect to the camera safely: this system doesn't let the app limit where ffmpeg sends the "
    "camera's user name and password.";
constexpr const char* kNotInTime =
    "Couldn't connect to the camera in time. Check the address, credentials, and that it's reachable on this "
    "network.";
// kMaxAddress bounds what valid_camera_address accepts; kMaxVersionOutput caps what version_output
// keeps reading, though the last read may pass it by up to one buffer.
constexpr size_t kMaxAddress = 2048;
constexpr size_t kMaxVersionOutput = 64 * 1024;

std::unexpected<std::string> fail(std::string sentence) { return std::unexpected(std::move(sentence)); }

// too_old only changes whether the sentence names the minimum version; `hint` is text such as
// install_hint returns.
std::string not_installed(const std::string& hint, bool too_old) {
  return std::string(too_old ? "ffmpeg 5.0 or newer" : "ffmpeg") +
         " isn't installed on this computer. Install it " + hint +
         " to connect a camera by its network address.";
}

std::string exited(const ExitStatus& status) {
  return "Couldn't connect to the camera (ffmpeg exited: " + describe(status) +
         "). Check the address and credentials.";
}

// stat follows symbolic links, so a link to a regular file counts as one.
bool regular_file(const std::filesystem::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Any file type counts; a missing file or a failed stat reads as empty.
bool non_empty_file(const std::filesystem::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && st.st_size > 0;
}

void remove_folder(const std::filesystem::path& dir) {
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
}

// A new file only this account can read, holding `text`; never through a symbolic link.
bool write_private_file(const std::filesystem::path& path, const std::string& text) {
  // O_EXCL with O_NOFOLLOW fails when anything, a link included, already sits at `path`; O_CLOEXEC
  // keeps the descriptor out of children started later.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // A zero-byte write or any other error ends the loop, and the short `done` then makes the
    // result false.
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  // A failed close also counts as failure; the caller removes the folder, and the file with it.
  return ::close(fd) == 0 && done == text.size();
}

// Every address the camera's host has, with its port; none when it has none.
std::vector<Endpoint> camera_endpoints(std::string_view url) {
  // Empty when the host can't be parsed or resolved; in start an empty list means, per
  // Child::spawn, that every stream connection ffmpeg opens is refused. SOCK_STREAM gives each
  // address once instead of once per socket type, and the port comes from the address, not from
  // getaddrinfo.
  std::vector<Endpoint> endpoints;
  const auto host = camera_host(url);
  if (!host) return endpoints;
  struct addrinfo hints {};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  struct addrinfo* found = nullptr;
  if (::getaddrinfo(host->host.c_str(), nullptr, &hints, &found) != 0) return endpoints;
  for (auto* entry = found; entry; entry = entry->ai_next) {
    Endpoint e;
    e.port = host->port;
    if (entry->ai_family == AF_INET) {
      e.family = AF_INET;
      const auto* in = reinterpret_cast<const sockaddr_in*>(entry->ai_addr);
      std::memcpy(e.address.data(), &in->sin_addr, sizeof in->sin_addr);
    } else if (entry->ai_family == AF_INET6) {
      e.family = AF_INET6;
      const auto* in6 = reinterpret_cast<const sockaddr_in6*>(entry->ai_addr);
      std::memcpy(e.address.data(), &in6->sin6_addr, sizeof in6->sin6_addr);
    } else {
      // Families other than IPv4 and IPv6 are skipped.
      continue;
    }
    endpoints.push_back(e);
  }
  ::freeaddrinfo(found);
  return endpoints;
}

bool closing(RtspState& state) {
  std::lock_guard lock(state.mutex);
  return state.closed;
}

// ASCII only, so the result never depends on the locale.
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// What `ffmpeg -version` prints, read until it ends or `deadline` passes.
std::expected<std::string, std::string> version_output(const std::filesystem::path& program,
                                                       std::chrono::milliseconds deadline) {
  int out[2];
  // The write end becomes the child's standard output; the parent closes its copy right after
  // spawning, so read sees end of file once ffmpeg exits instead of waiting for the deadline.
  if (::pipe2(out, O_CLOEXEC) != 0) return std::unexpected(std::system_category().message(errno));
  auto child = Child::spawn(program, {"-version"}, out[1]);
  ::close(out[1]);
  if (!child) {
    ::close(out[0]);
    return std::unexpected(child.error().text);
  }
  std::string text;
  const auto end = Clock::now() + deadline;
  char buffer[4096];
  while (text.size() < kMaxVersionOutput) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
    if (left.count() <= 0) break;
    struct pollfd p {
      out[0], POLLIN, 0
    };
    // `left` is at least 1 ms here, so poll never returns at once just because of rounding.
    const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    const ssize_t n = ::read(out[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buffer, static_cast<size_t>(n));
  }
  ::close(out[0]);
  // The child is always killed and collected, even after end of file; an empty result is still
  // returned and then counts as new enough.
  child->kill();
  child->wait();
  return text;
}

// The number at the start of `text`, if any.
std::optional<int> leading_number(std::string_view text) {
  // At most six digits, so `value` stays at or below 999999 and can't overflow: "12.3" gives 12,
  // "n5" gives nothing.
  int value = 0;
  size_t digits = 0;
  for (; digits < text.size() && digits < 6 && text[digits] >= '0' && text[digits] <= '9'; ++digits)
    value = value * 10 + (text[digits] - '0');
  if (digits == 0) return std::nullopt;
  return value;
}

}  // namespace

// The caller holds state.mutex. The session is moved out and erased before the kill, and the
// blocking wait happens under that lock; an unknown id does nothing.
void stop_locked(RtspState& state, const std::string& camera_id) {
  auto it = state.sessions.find(camera_id);
  if (it == state.sessions.end()) return;
  Session session = std::move(it->second);
  state.sessions.erase(it);
  session.child.kill();
  session.child.wait();
  if (!session.directory.empty()) remove_folder(session.directory);
}

void stop_all(RtspState& state) {
  std::lock_guard lock(state.mutex);
  // Setting closed makes a start still in progress give up at its next check or just before it
  // would register its child.
  state.closed = true;
  // The ids are copied first because stop_locked erases from the map being walked.
  std::vector<std::string> ids;
  for (const auto& [id, session] : state.sessions) {
    ids.push_back(id);
    state.stopped_at_exit[id] = session.url;
  }
  for (const auto& id : ids) stop_locked(state, id);
}

// Clears closed and takes the remembered cameras under the lock, then queues one start per camera
// through run_in_order outside it; the lambda copies id and url because `stopped` dies when reopen
// returns.
void reopen(shell::App& app) {
  auto& state = app.get<RtspState>();
  std::map<std::string, std::string> stopped;
  {
    std::lock_guard lock(state.mutex);
    state.closed = false;
    stopped = std::exchange(state.stopped_at_exit, {});
  }
  // A camera that cannot come back shows the page a stalled stream, which the page handles.
  for (const auto& [id, url] : stopped)
    (void)app.run_in_order(id, [&app, id, url] { (void)start(app, app.get<RtspState>().options, id, url); });
}

// Search order: ffmpeg beside the running executable (skipped when /proc/self/exe can't be read),
// two fixed paths, then the PATH entries.
Lookup built_in_lookup() {
  Lookup lookup;
  std::error_code ec;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec && self.has_parent_path()) lookup.places.push_back(self.parent_path() / "ffmpeg");
  lookup.places.emplace_back("/usr/bin/ffmpeg");
  lookup.places.emplace_back("/usr/local/bin/ffmpeg");
  if (const char* path = std::getenv("PATH")) lookup.search_path = path;
  return lookup;
}

// Fixed places only need to be regular files; PATH entries must also pass access(X_OK). With
// "/usr/bin::bin" only "/usr/bin" is tried.
std::optional<std::filesystem::path> find_ffmpeg(const Lookup& lookup) {
  for (const auto& place : lookup.places)
    if (regular_file(place)) return place;
  std::string_view rest = lookup.search_path;
  while (!rest.empty()) {
    const auto colon = rest.find(':');
    const std::string_view entry = rest.substr(0, colon);
    rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
    // A relative entry would depend on whatever folder the program was started from.
    if (!entry.starts_with('/')) continue;
    const auto candidate = std::filesystem::path(entry) / "ffmpeg";
    if (regular_file(candidate) && ::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return std::nullopt;
}

// The first libavformat line with a number decides at once; otherwise the first banner number
// does; neither means new enough. "libavformat    58. 76.100" gives false, "ffmpeg version n6.1"
// gives true.
bool ffmpeg_new_enough(std::string_view output) {
  std::optional<int> release;
  while (!output.empty()) {
    const auto newline = output.find('\n');
    std::string_view line = output.substr(0, newline);
    output = newline == std::string_view::npos ? std::string_view() : output.substr(newline + 1);
    // The demuxer library's major version is the surest sign: 59 came with ffmpeg 5.0.
    if (line.starts_with("libavformat")) {
      line.remove_prefix(std::string_view("libavformat").size());
      while (line.starts_with(' ') || line.starts_with('\t')) line.remove_prefix(1);
      if (auto major = leading_number(line)) return *major >= 59;
    }
    constexpr std::string_view kBanner = "ffmpeg version ";
    // `!release` keeps the first banner's number when several lines match.
    if (line.starts_with(kBanner) && !release) {
      line.remove_prefix(kBanner.size());
      if (line.starts_with('n')) line.remove_prefix(1);  // release tags of source builds
      release = leading_number(line);
    }
  }
  return !release || *release >= 5;
}

// `root` prefixes the relative manager paths; the first manager found in list order wins, so with
// apt and dnf both present the apt command is shown.
std::string install_hint(const std::filesystem::path& root) {
  struct Manager {
    const char* program;
    const char* command;
  };
  constexpr Manager kManagers[] = {
      {"usr/bin/apt", "sudo apt install ffmpeg"},
      {"usr/bin/dnf", "sudo dnf install ffmpeg"},
      {"usr/bin/pacman", "sudo pacman -S ffmpeg"},
      {"usr/bin/zypper", "sudo zypper install ffmpeg"},
  };
  for (const auto& manager : kManagers)
    if (regular_file(root / manager.program)) return std::string("(e.g. `") + manager.command + "`)";
  return "(e.g. with your distribution's package manager)";
}

bool valid_camera_address(std::string_view url) {
  if (url.empty() || url.size() > kMaxAddress) return false;
  for (const char c : url) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f) return false;
  }
  std::string prefix;
  for (const char c : url.substr(0, 8)) prefix.push_back(lower(c));
  return prefix.starts_with("rtsp://") || prefix.starts_with("rtsps://");
}

std::string ffmpeg_address(std::string_view url) {
  std::string address(url);
  const auto scheme_end = address.find("://");
  if (scheme_end == std::string::npos) return address;
  for (size_t i = 0; i < scheme_end; ++i) address[i] = lower(address[i]);
  return address;
}

std::optional<CameraHost> camera_host(std::string_view url) {
  const std::string address = ffmpeg_address(url);
  const auto scheme_end = address.find("://");
  if (scheme_end == std::string::npos) return std::nullopt;
  const bool secure = std::string_view(address).substr(0, scheme_end) == "rtsps";
  std::string_view authority = std::string_view(address).substr(scheme_end + 3);
  authority = authority.substr(0, authority.find_first_of("/?#"));
  // Credentials end at the last "@".
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  CameraHost found;
  std::string_view port;
  if (authority.starts_with('[')) {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    found.host = std::string(authority.substr(1, close - 1));
    authority.remove_prefix(close + 1);
    if (authority.starts_with(':')) port = authority.substr(1);
  } else {
    const auto colon = authority.find(':');
    found.host = std::string(authority.substr(0, colon));
    if (colon != std::string_view::npos) port = authority.substr(colon + 1);
  }
  if (found.host.empty()) return std::nullopt;
  if (port.empty()) {
    found.port = secure ? 322 : 554;
    return found;
  }
  unsigned value = 0;
  for (const char c : port) {
    // Checking before multiplying keeps `value` from overflowing on long digit strings: "700000"
    // stops at 70000, while "70000" ends the loop and fails the range check below.
    if (c < '0' || c > '9' || value > 65535) return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value == 0 || value > 65535) return std::nullopt;
  found.port = static_cast<uint16_t>(value);
  return found;
}

bool has_credentials(std::string_view url) {
  const auto scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return false;
  std::string_view authority = url.substr(scheme_end + 3);
  authority = authority.substr(0, authority.find_first_of("/?#"));
  return authority.find('@') != std::string_view::npos;
}

// For the address a'b the file line reads file 'a'\''b'. The list sets TCP transport and ffmpeg's
// rtsp timeout option to 8000000.
std::string ffmpeg_input_list(std::string_view url) {
  // Single quotes keep every character as it is; a quote itself closes the quotes, is
  // escaped and opens them again. The address holds no line breaks (it was checked).
  std::string quoted;
  for (const char c : ffmpeg_address(url)) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted.push_back(c);
    }
  }
  return "ffconcat version 1.0\nfile '" + quoted +
         "'\n"
         "option rtsp_transport tcp\n"
         "option timeout 8000000\n";
}

// The whitelist lets ffmpeg read the local list and open only the RTSP-related protocols; -safe 0
// lets the list name an address instead of a plain file. Video is copied without re-encoding,
// audio is dropped, and the playlist keeps six one-second segments, deleting older ones.
std::vector<std::string> ffmpeg_arguments(const std::filesystem::path& input_list,
                                          const std::filesystem::path& playlist) {
  return {"-protocol_whitelist",
          "file,tcp,tls,udp,rtp,rtsp,rtsps",
          "-f",
          "concat",
          "-safe",
          "0",
          "-i",
          input_list.string(),
          "-an",
          "-c:v",
          "copy",
          "-f",
          "hls",
          "-hls_time",
          "1",
          "-hls_list_size",
          "6",
          "-hls_flags",
          "delete_segments+append_list+independent_segments",
          "-hls_allow_cache",
          "0",
          playlist.string()};
}

// Returns the stream's URL, or a sentence for the user. Two starts that both miss the version
// cache each run ffmpeg -version, and emplace keeps the first answer.
std::expected<std::string, std::string> start(shell::App& app, const Options& options,
                                              const std::string& camera_id, const std::string& url) {
  if (!app::valid_video_id(camera_id)) return fail(kInvalidCamera);
  if (!valid_camera_address(url)) return fail(kInvalidAddress);
  const auto program = find_ffmpeg(options.lookup);
  if (!program) return fail(not_installed(options.install_hint, false));
  auto& state = app.get<RtspState>();
  std::optional<bool> new_enough;
  {
    std::lock_guard lock(state.mutex);
    if (const auto it = state.new_enough.find(*program); it != state.new_enough.end())
      new_enough = it->second;
  }
  if (!new_enough) {
    const auto version = version_output(*program, options.version_deadline);
    if (!version) return fail(kStartFailed + version.error());
    new_enough = ffmpeg_new_enough(*version);
    std::lock_guard lock(state.mutex);
    state.new_enough.emplace(*program, *new_enough);
  }
  if (!*new_enough) return fail(not_installed(options.install_hint, true));

  {
    std::lock_guard lock(state.mutex);
    // The previous session must end first: it uses the same folder, which is wiped just below.
    stop_locked(state, camera_id);
    state.stopped_at_exit.erase(camera_id);
  }
  if (app.cache_dir().empty()) return fail(kNoCacheFolder);
  const auto dir = app.cache_dir() / "rtsp" / camera_id;
  // Wiping leftovers stops an old playlist from passing the non-empty check at once.
  remove_folder(dir);
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec || !std::filesystem::is_directory(dir, ec)) return fail(kNoWorkingFolder);

  // The input list holds the password: it goes with the folder on every path where no ffmpeg
  // reads it.
  const auto input = dir / "input.ffconcat";
  if (!write_private_file(input, ffmpeg_input_list(url))) {
    remove_folder(dir);
    return fail(kNoWorkingFolder);
  }
  const auto playlist = dir / "stream.m3u8";
  // ffmpeg follows an RTSP redirect to any host, the camera's credentials with it, and has no
  // option against it: its stream connections may go only where the address points. Without a
  // watch, only a camera that has no credentials to lose runs.
  const auto only_to = camera_endpoints(url);
  // Standard output goes to the null device; only an address with credentials is refused where the
  // system offers no watch.
  auto child = Child::spawn(*program, ffmpeg_arguments(input, playlist), -1, &only_to,
                            has_credentials(url) ? WithoutWatch::kRefuse : WithoutWatch::kRun);
  if (!child) {
    remove_folder(dir);
    return fail(child.error().no_watch ? kUnwatched : kStartFailed + child.error().text);
  }

  // Used where ffmpeg may still be running; the exit path below skips it because try_wait has
  // already collected the child.
  const auto end_child = [&] {
    child->kill();
    child->wait();
    remove_folder(dir);
  };
  const auto deadline = Clock::now() + options.deadline;
  for (;;) {
    // The playlist is checked first, so a stream that is ready wins even when the deadline or a
    // close arrives in the same round.
    if (non_empty_file(playlist)) break;
    if (closing(state)) {
      end_child();
      return fail(kNotInTime);
    }
    if (const auto status = child->try_wait()) {
      remove_folder(dir);
      return fail(exited(*status));
    }
    const auto now = Clock::now();
    if (now >= deadline) {
      end_child();
      return fail(kNotInTime);
    }
    // Wakes early when ffmpeg ends.
    child->wait_until_ended(
        std::min(options.poll_interval, std::chrono::ceil<std::chrono::milliseconds>(deadline - now)));
  }

  // ffmpeg has read its input list long before it writes a playlist.
  ::unlink(input.c_str());
  {
    std::unique_lock lock(state.mutex);
    // stop_all may have run since the last check and could not see this child, which isn't in
    // sessions yet, so it is ended here.
    if (state.closed) {
      lock.unlock();
      end_child();
      return fail(kNotInTime);
    }
    // A camera's starts and stops run one at a time, so nothing has taken this id meanwhile.
    state.sessions.emplace(camera_id, Session{std::move(*child), dir, url});
  }
  return "velmora-rtsp://localhost/" + camera_id + "/stream.m3u8";
}

// Kills and collects under the mutex; an unknown id does nothing.
void stop(shell::App& app, const std::string& camera_id) {
  auto& state = app.get<RtspState>();
  std::lock_guard lock(state.mutex);
  stop_locked(state, camera_id);
  state.stopped_at_exit.erase(camera_id);
}

void remove_stream_folders(const std::filesystem::path& cache_dir) {
  // An empty cache_dir does nothing instead of removing an "rtsp" folder relative to the working
  // directory.
  if (!cache_dir.empty()) remove_folder(cache_dir / "rtsp");
}

}  // namespace rtsp
