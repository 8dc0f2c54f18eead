/*
 * Stores the signed-in session as a small JSON record in the data folder. session_json and
 * parse_session convert between the record and its text. read_session rejects a record whose token
 * has the wrong form, whose user id is too long or that has expired. save_session writes through a
 * uniquely named owner-only temporary file and renames it over the target, and clear_session
 * removes the file and any leftover temporaries. live_session drops an in-memory session once its
 * expiry passes.
 */
#include "core/session.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/secrets.h"
#include "core/text.h"
#include "shell/fd_io.h"
#include "shell/files.h"
#include "shell/json.h"

namespace auth {

namespace {

// The field order handed to read_text_number_text is text, number, text, which fills first, number
// and last in turn.
constexpr const char* kNames[3] = {"token", "expires_at", "user_id"};

// Creates `dir` and its missing parents; new folders are owner-only.
bool make_private_dirs(const std::filesystem::path& dir) {
  std::error_code ec;
  if (std::filesystem::is_directory(dir, ec)) return true;
  // Recursion creates the parents from the root down. The comparison stops at the root, whose
  // parent path is itself.
  if (dir.has_parent_path() && dir.parent_path() != dir && !make_private_dirs(dir.parent_path()))
    return false;
  if (::mkdir(dir.c_str(), 0700) == 0) return true;
  // The folder may appear between the check and mkdir; EEXIST is accepted only when the path
  // really is a directory.
  return errno == EEXIST && std::filesystem::is_directory(dir, ec);
}

}  // namespace

std::string session_json(const StoredSession& session) {
  shell::Json record{
      {"token", session.token}, {"expires_at", session.expires_at}, {"user_id", session.user_id}};
  return record.dump(-1, ' ', false, shell::Json::error_handler_t::replace);
}

std::optional<StoredSession> parse_session(std::string_view text) {
  const auto value = shell::parse_strict<nlohmann::json>(text);
  if (!value) return std::nullopt;
  const auto fields = read_text_number_text(*value, kNames);
  if (!fields) return std::nullopt;
  return StoredSession{fields->first, fields->number, fields->last};
}

bool acceptable_at_start(const StoredSession& session, uint64_t now) {
  return valid_token(session.token) && session.user_id.size() <= kMaxUserIdBytes && now < session.expires_at;
}

std::optional<StoredSession> read_session(const std::filesystem::path& data_dir) {
  const auto text = shell::read_regular_file(data_dir / kSessionFile);
  if (!text) return std::nullopt;
  auto session = parse_session(*text);
  if (!session || !acceptable_at_start(*session, now_secs())) return std::nullopt;
  return session;
}

void save_session(const std::filesystem::path& data_dir, const StoredSession& session) {
  if (!make_private_dirs(data_dir)) return;
  const std::filesystem::path target = data_dir / kSessionFile;
  const std::filesystem::path temp =
      data_dir / (std::string(kSessionFile) + "." + random_secret().substr(0, 12) + ".tmp");
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return;
  const bool written = shell::write_all(fd, session_json(session)) && ::fsync(fd) == 0;
  const bool closed = ::close(fd) == 0;
  // On any failure the temporary file is removed and the target keeps its previous content. No
  // folder sync follows the rename here.
  if (!written || !closed || ::rename(temp.c_str(), target.c_str()) != 0) ::unlink(temp.c_str());
}

void clear_session(const std::filesystem::path& data_dir) {
  std::error_code ec;
  std::filesystem::remove(data_dir / kSessionFile, ec);
  remove_session_temps(data_dir);
}

void remove_session_temps(const std::filesystem::path& data_dir) {
  const std::string prefix = std::string(kSessionFile) + ".";
  for (const auto& entry : shell::folder_entries(data_dir)) {
    const std::string name = entry.filename().string();
    // Matches names of the form "<session file>.<suffix>.tmp". The length test requires at least
    // one character between the prefix and ".tmp", so the session file itself never matches.
    if (name.size() > prefix.size() + 4 && name.starts_with(prefix) && name.ends_with(".tmp"))
      ::unlink(entry.c_str());
  }
}

const StoredSession* live_session(std::optional<StoredSession>& session, uint64_t now) {
  if (!session) return nullptr;
  // The expiry is exclusive: now equal to expires_at already counts as expired and clears the
  // session.
  if (now < session->expires_at) return &*session;
  session.reset();
  return nullptr;
}

}  // namespace auth
