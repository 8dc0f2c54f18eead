// The signed-in session and the stored session file "session.json".
#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace auth {

struct StoredSession {
  std::string token;
  uint64_t expires_at = 0;  // Unix seconds
  std::string user_id;      // at most 128 bytes; may be empty
};

inline constexpr size_t kMaxUserIdBytes = 128;
inline constexpr const char* kSessionFile = "session.json";

// The compact JSON of a session: {"token":…,"expires_at":…,"user_id":…}, no final newline.
std::string session_json(const StoredSession& session);

// Reads a session record strictly (see `parse_strict`): the three keys in any order with
// extra keys ignored, or the array of the three values; nothing when unreadable.
std::optional<StoredSession> parse_session(std::string_view text);

// The start rule: the token in the token form, a user id of at most 128 bytes, and
// `now` < `expires_at`.
bool acceptable_at_start(const StoredSession& session, uint64_t now);

// Reads "session.json" from `data_dir` and applies the start rule; nothing when the file is
// missing, unreadable, malformed or refused. The file is never changed.
std::optional<StoredSession> read_session(const std::filesystem::path& data_dir);

// Writes "session.json" in `data_dir` (created owner-only when missing): the compact JSON
// goes to a new owner-only temporary file in the folder, which is synced and then renamed
// over the old file, so a reader never sees a half-written or world-readable session.
// Failures are swallowed: the caller keeps the session in memory either way.
void save_session(const std::filesystem::path& data_dir, const StoredSession& session);

// Deletes "session.json" in `data_dir`, and any temporary file a save left behind; a missing
// file or any failure is ignored.
void clear_session(const std::filesystem::path& data_dir);

// Deletes the temporary files ("session.json.<random>.tmp") of saves that never finished: a
// process killed between writing and renaming one leaves the token behind in it.
void remove_session_temps(const std::filesystem::path& data_dir);

// With the session's lock held: the session while unexpired at `now`; an expired session
// is dropped (the file stays) and nothing is returned.
const StoredSession* live_session(std::optional<StoredSession>& session, uint64_t now);

}  // namespace auth
