// Running camera stream sessions: one ffmpeg child per network camera, turning its RTSP
// stream into a rolling HLS playlist in a working folder of the cache folder.
#pragma once
#include <chrono>
#include <expected>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "rtsp/process.h"

namespace shell {
class App;
}

namespace rtsp {

struct Session {
  Child child;                      // the ffmpeg process
  std::filesystem::path directory;  // its working folder
  std::string url;                  // the camera's address, as the page gave it
};

// Where ffmpeg is looked for: regular files at `places` in order, then "ffmpeg" in each
// absolute folder of `search_path` (a PATH-style list), where it must also be executable.
struct Lookup {
  std::vector<std::filesystem::path> places;
  std::string search_path;
};

// The program's own folder, /usr/bin and /usr/local/bin, then the PATH of this process.
Lookup built_in_lookup();

std::optional<std::filesystem::path> find_ffmpeg(const Lookup& lookup);

// True unless the output of `ffmpeg -version` names a release older than 5.0 (before it,
// "-timeout" meant a listen time-out and no camera could connect). Output it cannot read
// passes: the run itself then tells.
bool ffmpeg_new_enough(std::string_view version_output);

// The parenthesised install hint of the "isn't installed" sentences, for the package manager
// found under `root`, e.g. "(e.g. `sudo apt install ffmpeg`)".
std::string install_hint(const std::filesystem::path& root = "/");

struct Options {
  Lookup lookup = built_in_lookup();
  std::chrono::milliseconds deadline{12'000};         // for the first playlist
  std::chrono::milliseconds poll_interval{150};       // between looks at it
  std::chrono::milliseconds version_deadline{5'000};  // for `ffmpeg -version`
  std::string install_hint = rtsp::install_hint();
};

struct RtspState {
  std::mutex mutex;
  std::map<std::string, Session> sessions;
  // Set at exit by `stop_all` (until `reopen`): a start still under way then ends its ffmpeg instead of
  // adding a session.
  bool closed = false;
  // The cameras `stop_all` stopped, by id, with their addresses: `reopen` starts them again. A
  // start or stop of one of them meanwhile takes it off.
  std::map<std::string, std::string> stopped_at_exit;
  // Whether each ffmpeg found is new enough, from its `-version`: asked once per run.
  std::map<std::filesystem::path, bool> new_enough;
  // How ffmpeg is found and waited for (tests use their own). Read-only once managed.
  Options options;
};

// With `state.mutex` held: removes the camera's session, ends its process if it still runs,
// waits for it and removes its working folder.
void stop_locked(RtspState& state, const std::string& camera_id);

// Stops every session (at exit); a start still under way ends without one.
void stop_all(RtspState& state);
// After `stop_all`, when the program runs on after all: starts can add sessions again, and the
// cameras it stopped start again by themselves, each with its id and address, in its camera's
// turn among the page's starts and stops (`run_in_order`, the camera id as lane), so the page's
// players find the same playlist address again.
void reopen(shell::App& app);

// Whether the address holds a user name or password (an "@" before its host).
bool has_credentials(std::string_view url);

// An rtsp:// or rtsps:// address (scheme in any case) of at most 2,048 bytes without
// control characters.
bool valid_camera_address(std::string_view url);

// The address as ffmpeg gets it: the scheme lower-cased ("RTSP://" means nothing to it),
// everything after it unchanged.
std::string ffmpeg_address(std::string_view url);

// The host and port ffmpeg connects to for `url` (an address that passed
// `valid_camera_address`): the host as written (an IPv6 address without its brackets), the
// port given or the scheme's own (554, or 322 for rtsps). Nothing when the address names no
// host or port that could be reached.
struct CameraHost {
  std::string host;
  uint16_t port = 0;
  bool operator==(const CameraHost&) const = default;
};
std::optional<CameraHost> camera_host(std::string_view url);

// The input list that hands ffmpeg the camera's address: on its command line any local
// account could read the address, credentials included, so it goes into a list file only
// this account can read.
std::string ffmpeg_input_list(std::string_view url);

// ffmpeg's arguments for one camera: its input list, the playlist path last.
std::vector<std::string> ffmpeg_arguments(const std::filesystem::path& input_list,
                                          const std::filesystem::path& playlist);

// `rtsp_start`: connects the camera and answers its playlist address, or the sentence for
// the user. Blocks until the first playlist is written, at most `options.deadline`; the
// ffmpeg child lives as long as the calling thread, so call it from a thread that lives as
// long as the program (an ordered thread), one start or stop of a camera at a time; different
// cameras may start at once.
std::expected<std::string, std::string> start(shell::App& app, const Options& options,
                                              const std::string& camera_id, const std::string& url);

// `rtsp_stop`: stops the camera's session if there is one.
void stop(shell::App& app, const std::string& camera_id);

// Removes every camera working folder under `cache_dir` (left behind by a crash).
void remove_stream_folders(const std::filesystem::path& cache_dir);

}  // namespace rtsp
