#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <optional>
#include <random>

#include "shell/fd_io.h"
#include "shell/files.h"
#include "updates/updater.h"

namespace updates {

namespace {

// The first bytes of every executable this platform runs.
constexpr std::string_view kElfMagic = "\177ELF";

std::string failure(std::string_view what) { return std::string(what) + ": " + std::strerror(errno); }

template <class T>
T read_at(std::string_view bytes, size_t offset) {
  T value;
  std::memcpy(&value, bytes.data() + offset, sizeof value);
  return value;
}

// The machine the running program was built for, from its own file's header.
std::optional<decltype(ElfW(Ehdr)::e_machine)> own_machine() {
  std::ifstream self("/proc/self/exe", std::ios::binary);
  ElfW(Ehdr) header{};
  if (!self.read(reinterpret_cast<char*>(&header), sizeof header)) return std::nullopt;
  return header.e_machine;
}

// What every file an install leaves beside the program is named, before six letters or digits:
// ".", the program's name and ".update-". Appended piece by piece: g++ 12 warns (-Wrestrict,
// wrongly) on `"literal" + std::string&&`.
std::string leftover_prefix(std::string_view executable_name) {
  std::string prefix(1, '.');
  prefix.append(executable_name).append(".update-");
  return prefix;
}

// A random name of the installer's form beside `target`.
std::filesystem::path install_name(const std::filesystem::path& target) {
  static constexpr std::string_view kLetters =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device random;
  std::string name = leftover_prefix(target.filename().string());
  for (int i = 0; i < 6; ++i) name += kLetters[random() % kLetters.size()];
  return target.parent_path() / name;
}

// A rename lasts once its folder is synced.
void sync_folder(const std::filesystem::path& dir) {
  if (const int dfd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
}

}  // namespace

std::expected<void, std::string> starts_here(std::string_view bytes) {
  using Ehdr = ElfW(Ehdr);
  using Phdr = ElfW(Phdr);
  if (!bytes.starts_with(kElfMagic) || bytes.size() < sizeof(Ehdr))
    return std::unexpected(std::string("not an executable"));
  const auto header = read_at<Ehdr>(bytes, 0);
  const unsigned char own_class = sizeof(void*) == 8 ? ELFCLASS64 : ELFCLASS32;
  const unsigned char own_order = std::endian::native == std::endian::little ? ELFDATA2LSB : ELFDATA2MSB;
  if (header.e_ident[EI_CLASS] != own_class || header.e_ident[EI_DATA] != own_order ||
      header.e_ident[EI_VERSION] != EV_CURRENT)
    return std::unexpected(std::string("built for another kind of machine"));
  if (header.e_type != ET_EXEC && header.e_type != ET_DYN)
    return std::unexpected(std::string("not a program"));
  if (const auto machine = own_machine(); !machine || header.e_machine != *machine)
    return std::unexpected(std::string("built for another processor"));
  if (header.e_entry == 0 || header.e_phentsize != sizeof(Phdr) || header.e_phnum == 0 ||
      header.e_phoff > bytes.size() || (bytes.size() - header.e_phoff) / sizeof(Phdr) < header.e_phnum)
    return std::unexpected(std::string("not a program"));
  bool runnable = false;
  std::optional<std::string> interpreter;
  for (size_t i = 0; i < header.e_phnum; ++i) {
    const auto segment = read_at<Phdr>(bytes, header.e_phoff + i * sizeof(Phdr));
    if (segment.p_type == PT_LOAD && (segment.p_flags & PF_X) != 0) runnable = true;
    if (segment.p_type != PT_INTERP) continue;
    if (segment.p_offset >= bytes.size() || segment.p_filesz == 0 ||
        segment.p_filesz > bytes.size() - segment.p_offset)
      return std::unexpected(std::string("no loader named"));
    const std::string_view named = bytes.substr(segment.p_offset, segment.p_filesz);
    interpreter.emplace(named.substr(0, named.find('\0')));
  }
  if (!runnable) return std::unexpected(std::string("no code"));
  // A shared library carries no loader; a program either names one or is linked statically.
  if (!interpreter && header.e_type != ET_EXEC) return std::unexpected(std::string("not a program"));
  if (interpreter && (interpreter->empty() || ::access(interpreter->c_str(), X_OK) != 0))
    return std::unexpected(std::string("its loader is missing on this machine"));
  return {};
}

std::expected<std::filesystem::path, std::string> replace_executable(const std::filesystem::path& target,
                                                                     std::string_view bytes) {
  // An archive that this machine cannot start would leave nothing that can start again.
  if (auto runs = starts_here(bytes); !runs) return std::unexpected(std::move(runs.error()));
  struct stat old {};
  if (::stat(target.c_str(), &old) != 0) return std::unexpected(failure("stat"));
  if (!S_ISREG(old.st_mode)) return std::unexpected(std::string("not a regular file"));

  const auto dir = target.parent_path();
  std::string temp = (dir / (leftover_prefix(target.filename().string()) + "XXXXXX")).string();
  int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return std::unexpected(failure("create"));
  // Held until the file is in place, so a start's sweep of leftovers passes it by.
  (void)::flock(fd, LOCK_EX | LOCK_NB);
  // Nothing is left beside the program when a step fails.
  const auto give_up = [&](std::string_view what) {
    std::string error = failure(what);
    if (fd >= 0) ::close(fd);
    ::unlink(temp.c_str());
    return std::unexpected(std::move(error));
  };
  if (!shell::write_all(fd, bytes)) return give_up("write");
  if (::fchmod(fd, old.st_mode & 07777) != 0) return give_up("chmod");
  if (::fsync(fd) != 0) return give_up("sync");
  // The program that runs now stays beside the new one until the new one has started (its
  // start sweeps it away), so a restart that fails can put it back.
  std::filesystem::path previous;
  for (int attempt = 0; attempt < 100 && previous.empty(); ++attempt) {
    const auto name = install_name(target);
    if (::link(target.c_str(), name.c_str()) == 0)
      previous = name;
    else if (errno != EEXIST)
      return give_up("keep the previous program");
  }
  if (previous.empty()) return give_up("keep the previous program");
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    const int error = errno;
    ::unlink(previous.c_str());
    errno = error;
    return give_up("rename");
  }
  // Closed before the program starts again: a file open for writing cannot be run.
  ::close(fd);
  fd = -1;
  sync_folder(dir);
  return previous;
}

std::expected<void, std::string> put_back(const std::filesystem::path& target,
                                          const std::filesystem::path& previous) {
  if (::rename(previous.c_str(), target.c_str()) != 0) return std::unexpected(failure("rename"));
  sync_folder(target.parent_path());
  return {};
}

bool is_install_leftover(std::string_view name, std::string_view executable_name) {
  const std::string prefix = leftover_prefix(executable_name);
  if (executable_name.empty() || name.size() != prefix.size() + 6 || !name.starts_with(prefix)) return false;
  const auto random = name.substr(prefix.size());
  return std::all_of(random.begin(), random.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  });
}

void remove_install_leftovers(const std::filesystem::path& executable) {
  if (executable.empty() || !executable.has_filename()) return;
  const std::string name = executable.filename().string();
  for (const auto& entry : shell::folder_entries(executable.parent_path()))
    if (is_install_leftover(entry.filename().string(), name)) shell::remove_unlocked_file(entry);
}

}  // namespace updates
