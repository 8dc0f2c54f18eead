/*
 * Small POSIX helpers that share no state. Each reports failure through its result (nullopt, false
 * or an empty list), opens only what it needs and checks what it opened before trusting it.
 */
#include "shell/files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "shell/fd_io.h"

namespace shell {

std::optional<std::string> read_regular_file(const std::filesystem::path& path) {
  // O_NONBLOCK keeps the open from waiting on a named pipe that has no writer; the S_ISREG check
  // then rejects such a file.
  const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (fd.get() < 0) return std::nullopt;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  std::string out;
  // The size only reserves room. Reading goes on until read returns 0, so a file that grows or
  // shrinks meanwhile is still read to its end.
  if (st.st_size > 0) out.reserve(static_cast<size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    // A read cut short by a signal is retried; any other error throws away what was read so far.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) return out;
    out.append(buf, static_cast<size_t>(n));
  }
}

bool make_private_dir(const std::filesystem::path& dir) {
  if (dir.empty()) return false;
  if (::mkdir(dir.c_str(), 0700) == 0) return true;
  // ENOENT means a parent is missing. The parents are made with default permissions (their errors
  // are ignored), and the mkdir is tried once more.
  if (errno == ENOENT) {
    std::error_code ec;
    std::filesystem::create_directories(dir.parent_path(), ec);
    if (::mkdir(dir.c_str(), 0700) == 0) return true;
  }
  struct stat st {};
  // Reached when mkdir failed, most often because dir already exists; only an existing folder
  // counts as success.
  if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  // A folder an earlier version made readable to others is closed now; one that belongs to
  // someone else is left alone.
  if (st.st_uid == ::geteuid() && (st.st_mode & 077) != 0) ::chmod(dir.c_str(), st.st_mode & 07700);
  return true;
}

bool remove_unlocked_file(const std::filesystem::path& path) {
  return remove_unlocked_file_at(AT_FDCWD, path.c_str());
}

bool remove_unlocked_file_at(int dir, const char* name) {
  struct stat named {};
  // The name is checked without following links, then opened with O_NOFOLLOW and compared by inode
  // and device, so the lock below is taken on the very file the name showed.
  if (::fstatat(dir, name, &named, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(named.st_mode)) return false;
  const UniqueFd fd(::openat(dir, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  struct stat opened {};
  if (fd.get() < 0 || ::fstat(fd.get(), &opened) != 0 || !S_ISREG(opened.st_mode) ||
      opened.st_ino != named.st_ino || opened.st_dev != named.st_dev)
    return false;
  // Its writer is still at work.
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) return false;
  // The exclusive lock held here means no other process holds one on this file at the moment of
  // the unlink.
  return ::unlinkat(dir, name, 0) == 0;
}

std::vector<std::filesystem::path> folder_entries(const std::filesystem::path& folder, ReadEntry next) {
  std::vector<std::filesystem::path> out;
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return out;
  // A failed read is skipped; one that keeps failing at the same place ends the listing.
  constexpr int kFailuresInARow = 8;
  int failures = 0;
  for (;;) {
    // readdir returns null both at the end of the folder and on an error; errno is cleared first
    // so that only a set errno marks an error.
    errno = 0;
    const dirent* entry = next(dir);
    if (!entry) {
      // Eight null returns with errno set and no entry between them end the listing; any entry
      // that is read resets the count to 0.
      if (errno == 0 || ++failures >= kFailuresInARow) break;
      continue;
    }
    failures = 0;
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    out.push_back(folder / name);
  }
  ::closedir(dir);
  return out;
}

}  // namespace shell
