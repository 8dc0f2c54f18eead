// Our own self-update service: checks the feed, downloads a release's archive with progress
// and a size cap, verifies its signature, replaces the installed program and restarts it.
//
// On Linux a release's archive is the program's executable itself, signed with minisign.
#pragma once
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/service.h"
#include "shell/app.h"
#include "shell/json.h"
#include "updates/signature.h"
#include "updates/updates.h"

namespace updates {

inline constexpr std::chrono::seconds kCheckTimeout{15};
inline constexpr std::chrono::seconds kDownloadTimeout{600};
inline constexpr uint64_t kMaxArchive = 536'870'912;  // 512 MiB

inline constexpr const char* kCheckFailed = "Could not check for updates. Try again later.";
inline constexpr const char* kNotVerified = "This update could not be verified.";
inline constexpr const char* kCheckAgain = "Check for updates again.";
inline constexpr const char* kDownloadFailed =
    "The update could not be downloaded or verified. Please try again.";
inline constexpr const char* kTooLarge = "The update is larger than expected.";
inline constexpr const char* kInstallFailed =
    "Could not install the update. Close other Velmora windows and try again.";
inline constexpr const char* kCannotStart =
    "This update can't start on this computer, so it was not installed.";
// The restart failed and the previous program could not be put back either.
std::string not_put_back(const std::filesystem::path& previous, const std::filesystem::path& target);

// Where updates come from, what they are checked against and what an install replaces.
struct Updater {
  std::string endpoint;  // feed template with {{target}}, {{arch}} and {{current_version}}
  std::string pubkey;    // base64 of the two-line public key text
  std::string current_version;
  std::string target;
  std::string arch;
  auth::Service service;             // its origin decides which download addresses are trusted
  std::filesystem::path executable;  // the file an install replaces
  uint64_t max_archive = kMaxArchive;
  // Asks for the restart once installed. In the program it returns only when the program could
  // not be started again, with the reason.
  std::function<std::expected<void, std::string>()> restart;
  // Where the watch over the new program's first start (`StartGuard`) leaves its note; no watch
  // when empty.
  std::filesystem::path failed_start_note;
};

// This program's settings: the embedded feed and key, the running executable, and a restart
// through `app`.
Updater built_in(shell::App& app);

// The `check_update` body: the release as {version, notes}, or null when there is none.
std::expected<shell::Json, std::string> check_update(Updates& updates, const Updater& updater);

// The `install_update` body: takes the pending release, downloads it (sending progress from
// 0 to 99 per chunk), verifies and installs it, sends 100, logs, records a clean exit and
// restarts. Answers null only when the restart step returns success (tests). An archive that
// is no program this machine can start (`starts_here`) is refused before the program file
// changes, with an "[update]" line naming the reason. When the program cannot be started again
// it runs on: that is logged, the run is marked as running again, the previous program file is
// put back and the update refused; when that too fails, the answer says where the previous
// program is.
std::expected<shell::Json, std::string> install_update(Updates& updates, const Updater& updater,
                                                       const std::function<void(double)>& progress);

enum class DownloadError { kFailed, kTooLarge };

// The archive of `release`, its signature verified against `key`. Gives up as soon as the
// announced or received length passes `updater.max_archive`.
std::expected<std::string, DownloadError> download(const PendingUpdate& release, const Updater& updater,
                                                   const PublicKey& key,
                                                   const std::function<void(double)>& progress);

// What a program file needs of this machine to start: the loader it names (none for a program
// linked statically).
struct ProgramNeeds {
  std::optional<std::string> loader;
};

// The structure of `bytes` as this machine's kernel and loader need it: an ELF program of this
// program's class, byte order and processor, whose loadable segments lie inside the file, whose
// entry point lies in its code, and that either names this machine's own loader (the one this
// program was started with) or needs no library. The error says why not.
std::expected<ProgramNeeds, std::string> program_structure(std::string_view bytes);

// Asks `loader` in its list mode whether it can load `file` with every library and symbol
// version it needs, without running any of its code. Yes only on exit status 0 with nothing said
// on standard error; the error is the loader's own words (or how it ended).
std::expected<void, std::string> loader_accepts(const std::string& loader, const std::filesystem::path& file);

// Whether the program `bytes`, written at `file`, starts on this machine: `program_structure`,
// then `loader_accepts` for a program that names a loader. The error says why not.
std::expected<void, std::string> starts_here(std::string_view bytes, const std::filesystem::path& file);
// The same for a file on disk.
std::expected<void, std::string> starts_here(const std::filesystem::path& file);

// Why `replace_executable` did not replace the program.
struct InstallFailure {
  bool cannot_start = false;  // the new file does not start here (`starts_here`)
  std::string detail;         // internal detail, for the log
};

// How the program that runs now is kept beside the new one.
enum class KeepPrevious {
  kLinkOrCopy,  // a second name for the same file, or a copy where the file system has no links
  kCopy,        // a copy
};

// Replaces `target` with `bytes`, given the mode of the file it replaces: a new file beside it,
// synced and checked with `starts_here`, then renamed over it. The file it replaced stays beside
// it under a leftover's name (see `remove_install_leftovers`), which is answered, until the next
// start sweeps it or `put_back` restores it. On failure the target is unchanged and nothing is
// left beside it. `before_rename` (for tests) runs just before the final rename.
std::expected<std::filesystem::path, InstallFailure> replace_executable(
    const std::filesystem::path& target, std::string_view bytes,
    KeepPrevious keep = KeepPrevious::kLinkOrCopy, const std::function<void()>& before_rename = {});

// Watches over the first start of an installed update from a process of its own (see
// start_guard.cpp): when this process ends after its restart's `execv` (or without one) while
// the kept previous program is still beside the program file, the new program never got as far
// as its start-up. The watch then puts the previous program back over `target`, creates the
// empty file `note` (for `note_failed_start`) and starts it again. It ends by itself once the
// kept program is gone, once the new program has run `kStartedAfter` or at `stand_down`.
class StartGuard {
 public:
  static std::expected<StartGuard, std::string> watch(const std::filesystem::path& target,
                                                      const std::filesystem::path& previous,
                                                      const std::filesystem::path& note);
  StartGuard(StartGuard&& other) noexcept;
  StartGuard& operator=(StartGuard&& other) noexcept;
  StartGuard(const StartGuard&) = delete;
  StartGuard& operator=(const StartGuard&) = delete;
  // Stands down: the restart did not happen.
  ~StartGuard();
  void stand_down();

 private:
  explicit StartGuard(int fd) : fd_(fd) {}
  int fd_ = -1;
};

// Logs, once, that the last update did not start and the previous program was put back, when
// the watch left its note in `data_dir`; removes the note.
void note_failed_start(const std::filesystem::path& data_dir);
// The note's name in the data folder.
inline constexpr const char* kFailedStartNote = "update-did-not-start";

// Puts the program file that `replace_executable` kept aside at `previous` back at `target`.
std::expected<void, std::string> put_back(const std::filesystem::path& target,
                                          const std::filesystem::path& previous);

// The file the running program was started from (empty when it cannot be told), as it was
// named when first asked (the start asks).
std::filesystem::path running_executable();

// Removes what installs ended part-way (say by a kill) left beside `executable`: regular files
// named ".", its name, ".update-" and six letters or digits, as `replace_executable` makes
// them, unless an install still holds one. Nothing else in the folder is looked at.
void remove_install_leftovers(const std::filesystem::path& executable);
// Whether `name` has the form of such a leftover beside the program named `executable_name`.
bool is_install_leftover(std::string_view name, std::string_view executable_name);

}  // namespace updates
