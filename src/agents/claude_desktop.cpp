#include "agents/claude_desktop.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <optional>
#include <vector>

#include "agents/json_document.h"
#include "core/secrets.h"
#include "core/text.h"
#include "shell/fd_io.h"
#include "shell/text.h"

namespace agents {

namespace {

namespace fs = std::filesystem;

// The random part of a temporary file's name.
constexpr size_t kTempRandomChars = 12;

enum class ReadResult { kRead, kAbsent, kFailed };

// The whole file as text; absent only when it does not exist. A link in the file's place is
// not followed: it cannot be read.
ReadResult read_text(const fs::path& path, std::string& text) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW);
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

// Where the configuration is read and written: the file itself, or the file a link in its
// place leads to (configurations kept by a dotfile manager are links), when that is a
// regular file of this user reached through a link of this user. Nothing otherwise.
std::optional<fs::path> config_target(const fs::path& file) {
  struct stat link {};
  if (::lstat(file.c_str(), &link) != 0 || !S_ISLNK(link.st_mode)) return file;
  if (link.st_uid != ::geteuid()) return std::nullopt;
  char* resolved = ::realpath(file.c_str(), nullptr);
  if (!resolved) return std::nullopt;
  fs::path target(resolved);
  std::free(resolved);
  struct stat st {};
  if (::stat(target.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid())
    return std::nullopt;
  return target;
}

// The names in the configuration file's folder that the command writes.
struct Names {
  std::string file;         // claude_desktop_config.json
  std::string backup;       // claude_desktop_config.json.bak
  std::string fixed_temp;   // claude_desktop_config.json.tmp, as earlier versions wrote it
  std::string temp_prefix;  // claude_desktop_config.json.tmp-, then kTempRandomChars
};

Names names_for(const fs::path& file) {
  const auto sibling = [&](const char* extension) {
    return fs::path(file).replace_extension(extension).filename().string();
  };
  return {file.filename().string(), sibling(".json.bak"), sibling(".json.tmp"), sibling(".json.tmp") + "-"};
}

// Whether `name` is one the command gives its temporary files.
bool is_temp_name(const Names& names, std::string_view name) {
  if (name == names.fixed_temp) return true;
  if (name.size() != names.temp_prefix.size() + kTempRandomChars || !name.starts_with(names.temp_prefix))
    return false;
  return std::all_of(name.begin() + static_cast<ptrdiff_t>(names.temp_prefix.size()), name.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  });
}

// Whether `name` in the folder `dir` is (still) the file open as `fd`, not followed if a link.
bool names_file(int dir, const std::string& name, int fd) {
  struct stat by_name {};
  struct stat held {};
  return ::fstatat(dir, name.c_str(), &by_name, AT_SYMLINK_NOFOLLOW) == 0 && ::fstat(fd, &held) == 0 &&
         by_name.st_dev == held.st_dev && by_name.st_ino == held.st_ino;
}

bool lock(int fd, int how) {
  while (::flock(fd, how) != 0)
    if (errno != EINTR) return false;
  return true;
}

// Removes what killed calls left in the folder: regular files of the temporary names that no
// running call holds (each holds a lock on its own as long as it runs). Links, folders and
// other names are left alone.
void remove_leftovers(int dir, const Names& names) {
  std::vector<std::string> found;
  if (DIR* listing = ::fdopendir(::dup(dir))) {
    while (const dirent* entry = ::readdir(listing))
      if (is_temp_name(names, entry->d_name)) found.emplace_back(entry->d_name);
    ::closedir(listing);
  }
  for (const auto& name : found) {
    const shell::UniqueFd fd(::openat(dir, name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW));
    struct stat st {};
    if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    if (lock(fd.get(), LOCK_EX | LOCK_NB) && names_file(dir, name, fd.get()))
      ::unlinkat(dir, name.c_str(), 0);
  }
}

// A new file of a unique temporary name in the folder, for this call alone, holding `data`
// on the disk and owner-only (it holds the token, or the text that did). Its descriptor holds
// the lock that keeps other calls from removing it, until the file has been renamed.
struct Temp {
  shell::UniqueFd fd;
  std::string name;
};
std::optional<Temp> write_temp(int dir, const Names& names, std::string_view data) {
  for (int attempt = 0; attempt < 8; ++attempt) {
    Temp temp{shell::UniqueFd(), names.temp_prefix + auth::random_secret().substr(0, kTempRandomChars)};
    temp.fd.reset(
        ::openat(dir, temp.name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (temp.fd.get() < 0) {
      if (errno == EEXIST) continue;
      return std::nullopt;
    }
    // Between its creation and the lock another call may have taken the file for a leftover
    // and removed it; then another name is tried. (Where the file system has no locks, no
    // call removes a file at all.)
    lock(temp.fd.get(), LOCK_EX);
    if (!names_file(dir, temp.name, temp.fd.get())) continue;
    if (::fchmod(temp.fd.get(), 0600) == 0 && shell::write_all(temp.fd.get(), data) &&
        ::fsync(temp.fd.get()) == 0)
      return temp;
    ::unlinkat(dir, temp.name.c_str(), 0);
    return std::nullopt;
  }
  return std::nullopt;
}

// Renames a temporary file over `target` in the same folder (a link there is replaced, not
// followed); on failure the temporary file is removed.
bool rename_over(int dir, const Temp& temp, const std::string& target) {
  if (::renameat(dir, temp.name.c_str(), dir, target.c_str()) == 0) return true;
  ::unlinkat(dir, temp.name.c_str(), 0);
  return false;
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
                                                               const std::optional<fs::path>& file,
                                                               const RunStep& run) {
  const auto fail = [](const char* text) { return std::unexpected(std::string(text)); };
  // One file operation; false when it could not be run.
  const auto step = [&](const std::function<void()>& work) {
    if (!run) {
      work();
      return true;
    }
    return run(work);
  };
  if (!auth::valid_token(token)) return fail(kBadToken);
  if (!file) return fail(kNoFolder);

  std::string previous;
  ReadResult read = ReadResult::kFailed;
  fs::path target;
  const bool ran = step([&] {
    if (const auto found = config_target(*file)) {
      target = *found;
      read = read_text(target, previous);
    }
  });
  if (!ran || read == ReadResult::kFailed) return fail(kReadFailed);
  JsonValue document = JsonValue::object();
  if (const auto trimmed = auth::trim_whitespace(previous); !trimmed.empty()) {
    auto parsed = read_json(trimmed);
    if (!parsed) return fail(kInvalidJson);
    if (!parsed->is_object()) return fail(kUnexpectedFormat);
    document = std::move(*parsed);
  }
  JsonValue* servers = document.find("mcpServers");
  if (!servers) servers = &document.set("mcpServers", JsonValue::object());
  if (!servers->is_object()) return fail(kUnexpectedServers);
  JsonValue entry = JsonValue::object();
  JsonValue args = JsonValue::array();
  args.children = {JsonValue::string("-y"), JsonValue::string("velmora-mcp")};
  entry.set("args", std::move(args));
  entry.set("command", JsonValue::string("npx"));
  entry.set("env", JsonValue::object()).set("VELMORA_TOKEN", JsonValue::string(std::string(token)));
  servers->set("velmora", std::move(entry));
  const std::string text = write_json(document) + "\n";

  const Names names = names_for(target);
  shell::UniqueFd dir;
  const bool folder_made = step([&] {
    std::error_code ec;
    fs::create_directories(target.parent_path(), ec);
    if (ec) return;
    dir.reset(::open(target.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() >= 0) remove_leftovers(dir.get(), names);
  });
  if (!folder_made || dir.get() < 0) return fail(kFolderFailed);

  if (read == ReadResult::kRead) {
    bool backed_up = false;
    const bool ran = step([&] {
      const auto temp = write_temp(dir.get(), names, previous);
      backed_up = temp && rename_over(dir.get(), *temp, names.backup);
    });
    if (!ran || !backed_up) return fail(kBackupFailed);
  }

  std::optional<Temp> temp;
  if (!step([&] { temp = write_temp(dir.get(), names, text); }) || !temp) return fail(kWriteFailed);
  bool renamed = false;
  if (!step([&] { renamed = rename_over(dir.get(), *temp, names.file); }) || !renamed)
    return fail(kWriteFailed);
  return shell::utf8_lossy(file->string());
}

}  // namespace agents
