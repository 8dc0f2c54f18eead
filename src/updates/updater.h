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
inline constexpr const char* kInstalledNotRestarted =
    "The update is installed. It takes effect the next time you start Velmora.";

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
};

// This program's settings: the embedded feed and key, the running executable, and a restart
// through `app`.
Updater built_in(shell::App& app);

// The `check_update` body: the release as {version, notes}, or null when there is none.
std::expected<shell::Json, std::string> check_update(Updates& updates, const Updater& updater);

// The `install_update` body: takes the pending release, downloads it (sending progress from
// 0 to 99 per chunk), verifies and installs it, sends 100, logs, records a clean exit and
// restarts. Answers null only when the restart step returns success (tests). An archive that
// is no program this machine can start is refused before anything changes. When the program
// cannot be started again it runs on: that is logged, the run is marked as running again, the
// previous program file is put back and the update refused; only when that too fails does the
// answer say the update takes effect at the next start.
std::expected<shell::Json, std::string> install_update(Updates& updates, const Updater& updater,
                                                       const std::function<void(double)>& progress);

enum class DownloadError { kFailed, kTooLarge };

// The archive of `release`, its signature verified against `key`. Gives up as soon as the
// announced or received length passes `updater.max_archive`.
std::expected<std::string, DownloadError> download(const PendingUpdate& release, const Updater& updater,
                                                   const PublicKey& key,
                                                   const std::function<void(double)>& progress);

// Whether `bytes` is a program this machine can start: an ELF file of this program's class,
// byte order and processor, an executable or position-independent program with code, whose
// loader (when it names one) is here to run. The error is internal detail.
std::expected<void, std::string> starts_here(std::string_view bytes);

// Replaces `target` with `bytes` (a program that `starts_here`, given the mode of the file it
// replaces): a new file beside it, synced, then renamed over it. The file it replaced stays
// beside it under a leftover's name (see `remove_install_leftovers`), which is answered, until
// the next start sweeps it or `put_back` restores it. On failure the target is unchanged and
// nothing is left beside it; the error is internal detail.
std::expected<std::filesystem::path, std::string> replace_executable(const std::filesystem::path& target,
                                                                     std::string_view bytes);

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
