// The signed-in session and the stored session file.
#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace auth {

struct StoredSession {
  std::string token;
  uint64_t expires_at = 0;  // Unix seconds
  std::string user_id;
};

// Reads "session.json" from `data_dir` and applies the start rule; nothing when the file is
// missing, unreadable, malformed or refused. The file is never changed.
std::optional<StoredSession> read_session(const std::filesystem::path& data_dir);

}  // namespace auth
