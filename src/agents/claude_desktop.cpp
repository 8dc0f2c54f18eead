#include "agents/claude_desktop.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <deque>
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

// Links followed at most on the way from the file's place to the file (the kernel's own limit).
constexpr int kMaxLinks = 40;

// Where the configuration is read and written: its folder, held open, and its name there.
// Every step after the reading works on this folder through `folder`, never by path again.
struct Place {
  shell::UniqueFd folder;  // none while the configured folder does not exist
  std::string name;
  shell::UniqueFd file;  // the configuration, open for reading; none when it does not exist
};

// The text of the link `name` in `dir`; nothing when it cannot be read.
std::optional<std::string> link_text(int dir, const std::string& name) {
  std::string text(4096, '\0');
  const ssize_t n = ::readlinkat(dir, name.c_str(), text.data(), text.size());
  if (n <= 0 || static_cast<size_t>(n) >= text.size()) return std::nullopt;
  text.resize(static_cast<size_t>(n));
  return text;
}

// Puts the names of a link's text in front of the names still to walk; empty names and "."
// change nothing and are dropped.
void walk_first(std::deque<std::string>& pending, std::string_view text) {
  std::vector<std::string> names;
  while (!text.empty()) {
    const auto slash = text.find('/');
    const std::string_view name = text.substr(0, slash);
    text = slash == std::string_view::npos ? std::string_view() : text.substr(slash + 1);
    if (!name.empty() && name != ".") names.emplace_back(name);
  }
  pending.insert(pending.begin(), names.begin(), names.end());
}

// Finds the configuration for `file` and opens its folder and the file. The configured folder
// is opened as the path names it (it is where the user keeps the configuration). A link in the
// file's place (configurations kept by a dotfile manager are links) is followed name by name,
// each folder opened from the one before without following a link, and every link on the way
// (the one in the file's place, each one it leads to, and links to folders among them) must
// be `owned`, as must the regular file at the end, which is then the one written, in its own
// folder. Nothing when the file's place cannot be read or breaks these rules.
std::optional<Place> locate(const fs::path& file, const Owned& owned) {
  Place place;
  place.folder.reset(::open(file.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (place.folder.get() < 0) {
    if (errno != ENOENT) return std::nullopt;
    place.name = file.filename().string();
    return place;
  }
  shell::UniqueFd at = std::move(place.folder);
  std::string name = file.filename().string();
  std::deque<std::string> pending;
  for (int links = 0;;) {
    struct stat st {};
    if (::fstatat(at.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno != ENOENT || links > 0) return std::nullopt;
      place.folder = std::move(at);
      place.name = std::move(name);
      return place;
    }
    if (S_ISLNK(st.st_mode)) {
      if (++links > kMaxLinks || !owned(st)) return std::nullopt;
      const auto text = link_text(at.get(), name);
      if (!text) return std::nullopt;
      if (text->starts_with('/')) at.reset(::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
      walk_first(pending, *text);
    } else if (!pending.empty()) {
      // A folder on the way; one that became a link since is not followed.
      at.reset(::openat(at.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    } else {
      // The file itself, not followed if it became a link since; one reached through links
      // must be a regular file of this user.
      place.file.reset(::openat(at.get(), name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW));
      if (place.file.get() < 0 || ::fstat(place.file.get(), &st) != 0) return std::nullopt;
      if (links > 0 && (!S_ISREG(st.st_mode) || !owned(st))) return std::nullopt;
      place.folder = std::move(at);
      place.name = std::move(name);
      return place;
    }
    if (at.get() < 0 || pending.empty()) return std::nullopt;
    name = std::move(pending.front());
    pending.pop_front();
  }
}

// Whether two descriptors hold the same file.
bool same_file(int a, int b) {
  struct stat sa {};
  struct stat sb {};
  return ::fstat(a, &sa) == 0 && ::fstat(b, &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// The whole file open as `fd` as text: a regular file of at most kMaxConfigBytes of UTF-8.
bool read_text(int fd, std::string& text) {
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
  return ok && shell::utf8_lossy(text) == text;
}

// The names in the configuration file's folder that the command writes.
struct Names {
  std::string file;         // claude_desktop_config.json
  std::string backup;       // claude_desktop_config.json.bak
  std::string fixed_temp;   // claude_desktop_config.json.tmp, as earlier versions wrote it
  std::string temp_prefix;  // claude_desktop_config.json.tmp-, then kTempRandomChars
};

Names names_for(const std::string& file) {
  const auto sibling = [&](const char* extension) {
    return fs::path(file).replace_extension(extension).filename().string();
  };
  return {file, sibling(".json.bak"), sibling(".json.tmp"), sibling(".json.tmp") + "-"};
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
                                                               const RunStep& run, const Owned& owned_given) {
  const auto fail = [](const char* text) { return std::unexpected(std::string(text)); };
  // One file operation; false when it could not be run.
  const auto step = [&](const std::function<void()>& work) {
    if (!run) {
      work();
      return true;
    }
    return run(work);
  };
  const Owned owned =
      owned_given ? owned_given : [](const struct stat& st) { return st.st_uid == ::geteuid(); };
  if (!auth::valid_token(token)) return fail(kBadToken);
  if (!file) return fail(kNoFolder);

  std::string previous;
  ReadResult read = ReadResult::kFailed;
  Place place;
  const bool ran = step([&] {
    auto found = locate(*file, owned);
    if (!found) return;
    place = std::move(*found);
    if (place.file.get() < 0) {
      read = ReadResult::kAbsent;
    } else {
      read = read_text(place.file.get(), previous) ? ReadResult::kRead : ReadResult::kFailed;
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

  const Names names = names_for(place.name);
  // Before the first change the file's place is looked up once more: when it no longer leads
  // to the folder read from (a folder on the way or a link was replaced meanwhile), nothing
  // is written, as for a place that cannot be read. After that only `place.folder` is used,
  // so a later swap changes where the path leads but not where the command writes.
  bool moved = false;
  const bool folder_made = step([&] {
    if (place.folder.get() < 0) {
      std::error_code ec;
      fs::create_directories(file->parent_path(), ec);
      if (ec) return;
      place.folder.reset(::open(file->parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
      if (place.folder.get() < 0) return;
    }
    const auto again = locate(*file, owned);
    moved = !again || again->folder.get() < 0 || again->name != place.name ||
            !same_file(again->folder.get(), place.folder.get());
    if (!moved) remove_leftovers(place.folder.get(), names);
  });
  if (!folder_made || place.folder.get() < 0) return fail(kFolderFailed);
  if (moved) return fail(kReadFailed);
  const int dir = place.folder.get();

  if (read == ReadResult::kRead) {
    bool backed_up = false;
    const bool ran = step([&] {
      const auto temp = write_temp(dir, names, previous);
      backed_up = temp && rename_over(dir, *temp, names.backup);
    });
    if (!ran || !backed_up) return fail(kBackupFailed);
  }

  std::optional<Temp> temp;
  if (!step([&] { temp = write_temp(dir, names, text); }) || !temp) return fail(kWriteFailed);
  bool renamed = false;
  if (!step([&] { renamed = rename_over(dir, *temp, names.file); }) || !renamed) return fail(kWriteFailed);
  return shell::utf8_lossy(file->string());
}

}  // namespace agents
