#include "agents/claude_desktop.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "auth/secrets.h"
#include "auth/text.h"
#include "shell/fd_io.h"
#include "shell/text.h"

namespace agents {

namespace {

namespace fs = std::filesystem;

enum class ReadResult { kRead, kAbsent, kFailed };

// The whole file as text; absent only when it does not exist.
ReadResult read_text(const fs::path& path, std::string& text) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return errno == ENOENT ? ReadResult::kAbsent : ReadResult::kFailed;
  struct stat st {};
  bool ok =
      ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<uint64_t>(st.st_size) <= kMaxConfigBytes;
  char buffer[65536];
  while (ok) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 || text.size() + static_cast<size_t>(n) > kMaxConfigBytes) ok = false;
    if (n <= 0) break;
    text.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  if (!ok) return ReadResult::kFailed;
  return shell::utf8_lossy(text) == text ? ReadResult::kRead : ReadResult::kFailed;
}

// Writes `data` as the whole file. The files beside the configuration hold the token, so they
// are the owner's alone, also when an earlier one was not.
bool write_private(const fs::path& path, std::string_view data) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  const bool ok = ::fchmod(fd, 0600) == 0 && shell::write_all(fd, data) && ::fsync(fd) == 0;
  return ::close(fd) == 0 && ok;
}

fs::path sibling(const fs::path& file, const char* extension) {
  fs::path out = file;
  return out.replace_extension(extension);
}

}  // namespace

std::optional<fs::path> config_file(std::optional<std::string_view> home,
                                    std::optional<std::string_view> xdg_config_home) {
#if defined(__APPLE__)
  (void)xdg_config_home;
  if (!home || home->empty()) return std::nullopt;
  return fs::path(*home) / "Library/Application Support/Claude/claude_desktop_config.json";
#else
  fs::path base;
  if (xdg_config_home && xdg_config_home->starts_with('/')) {
    base = *xdg_config_home;
  } else if (home && !home->empty()) {
    base = fs::path(*home) / ".config";
  } else {
    return std::nullopt;
  }
  return base / "Claude" / "claude_desktop_config.json";
#endif
}

std::optional<fs::path> config_file() {
  const auto env = [](const char* name) -> std::optional<std::string_view> {
    const char* value = std::getenv(name);
    return value ? std::optional<std::string_view>(value) : std::nullopt;
  };
  return config_file(env("HOME"), env("XDG_CONFIG_HOME"));
}

std::expected<std::string, std::string> install_claude_desktop(std::string_view token,
                                                               const std::optional<fs::path>& file) {
  const auto fail = [](const char* text) { return std::unexpected(std::string(text)); };
  if (!auth::valid_token(token)) return fail(kBadToken);
  if (!file) return fail(kNoFolder);

  std::string previous;
  const ReadResult read = read_text(*file, previous);
  if (read == ReadResult::kFailed) return fail(kReadFailed);
  nlohmann::json document = nlohmann::json::object();
  if (const auto trimmed = auth::trim_whitespace(previous); !trimmed.empty()) {
    auto parsed = auth::parse_strict(trimmed);
    if (!parsed) return fail(kInvalidJson);
    if (!parsed->is_object()) return fail(kUnexpectedFormat);
    document = std::move(*parsed);
  }
  if (!document.contains("mcpServers")) document["mcpServers"] = nlohmann::json::object();
  if (!document["mcpServers"].is_object()) return fail(kUnexpectedServers);
  document["mcpServers"]["velmora"] = {
      {"args", nlohmann::json::array({"-y", "velmora-mcp"})},
      {"command", "npx"},
      {"env", {{"VELMORA_TOKEN", std::string(token)}}},
  };

  std::error_code ec;
  fs::create_directories(file->parent_path(), ec);
  if (ec || !fs::is_directory(file->parent_path(), ec)) return fail(kFolderFailed);
  if (read == ReadResult::kRead && !write_private(sibling(*file, ".json.bak"), previous))
    return fail(kBackupFailed);

  const fs::path temp = sibling(*file, ".json.tmp");
  if (!write_private(temp, document.dump(2) + "\n") || ::rename(temp.c_str(), file->c_str()) != 0) {
    ::unlink(temp.c_str());
    return fail(kWriteFailed);
  }
  return shell::utf8_lossy(file->string());
}

}  // namespace agents
