// Whether a program file starts on this machine, decided before it replaces the running one.
//
// Two steps. The file's own structure first: an ELF program of this machine's kind whose
// loadable segments lie inside the file and whose entry point lies in its code, and that
// either names this machine's loader or, linked statically, needs no library. Then, for a
// program that names a loader, that loader itself in its list mode: it maps the file and every
// library it needs, checks the symbol versions they must offer, and stops before any code of
// the file or its libraries runs (no constructor, no entry point, no relocation of the file).
// Its exit status and what it writes on standard error decide.
#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <bit>
#include <chrono>
#include <cstring>
#include <fstream>
#include <optional>
#include <vector>

#include "shell/fd_io.h"
#include "updates/updater.h"

extern char** environ;

namespace updates {

namespace {

// The first bytes of every executable this platform runs.
constexpr std::string_view kElfMagic = "\177ELF";
// What the loader may take to list a program and its libraries, and how much of what it says
// is kept.
constexpr std::chrono::seconds kLoaderTimeLimit{30};
constexpr size_t kLoaderWordsKept = 2048;

std::unexpected<std::string> refuse(std::string why) { return std::unexpected(std::move(why)); }

template <class T>
T read_at(std::string_view bytes, size_t offset) {
  T value;
  std::memcpy(&value, bytes.data() + offset, sizeof value);
  return value;
}

// Whether [offset, offset + size) lies inside a file of `file_size` bytes.
bool inside(uint64_t offset, uint64_t size, uint64_t file_size) {
  return offset <= file_size && size <= file_size - offset;
}

// The first `n` bytes of `path` (fewer when it is shorter).
std::string head_of(const std::filesystem::path& path, size_t n) {
  std::ifstream in(path, std::ios::binary);
  std::string bytes(n, '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(n));
  bytes.resize(static_cast<size_t>(in.gcount()));
  return bytes;
}

// The loader that `program` names (its PT_INTERP), when it names one that can be read.
std::optional<std::string> named_loader(std::string_view program) {
  using Ehdr = ElfW(Ehdr);
  using Phdr = ElfW(Phdr);
  if (program.size() < sizeof(Ehdr) || !program.starts_with(kElfMagic)) return std::nullopt;
  const auto header = read_at<Ehdr>(program, 0);
  if (header.e_phentsize != sizeof(Phdr) ||
      !inside(header.e_phoff, uint64_t{header.e_phnum} * sizeof(Phdr), program.size()))
    return std::nullopt;
  for (size_t i = 0; i < header.e_phnum; ++i) {
    const auto segment = read_at<Phdr>(program, header.e_phoff + i * sizeof(Phdr));
    if (segment.p_type != PT_INTERP || segment.p_filesz == 0 ||
        !inside(segment.p_offset, segment.p_filesz, program.size()))
      continue;
    const std::string_view named = program.substr(segment.p_offset, segment.p_filesz);
    return std::string(named.substr(0, named.find('\0')));
  }
  return std::nullopt;
}

// The loader this program itself was started with: the one every update must name.
const std::optional<std::string>& own_loader() {
  static const std::optional<std::string> loader = named_loader(head_of("/proc/self/exe", 64 * 1024));
  return loader;
}

// The machine the running program was built for, from its own file's header.
std::optional<decltype(ElfW(Ehdr)::e_machine)> own_machine() {
  const std::string head = head_of("/proc/self/exe", sizeof(ElfW(Ehdr)));
  if (head.size() < sizeof(ElfW(Ehdr))) return std::nullopt;
  return read_at<ElfW(Ehdr)>(head, 0).e_machine;
}

bool same_file(const std::string& a, const std::string& b) {
  struct stat sa {};
  struct stat sb {};
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

// The environment the loader runs in: the program's own, as a restart would see it, less what
// makes the loader trace, debug or print on its own.
std::vector<char*> loader_environment() {
  static constexpr std::string_view kDropped[] = {
      "LD_TRACE_LOADED_OBJECTS=", "LD_WARN=",      "LD_VERBOSE=", "LD_DEBUG=",
      "LD_DEBUG_OUTPUT=",         "LD_SHOW_AUXV=", "LD_PROFILE=", "LD_BIND_NOW="};
  std::vector<char*> kept;
  for (char** entry = environ; entry && *entry; ++entry) {
    const std::string_view text(*entry);
    bool dropped = false;
    for (const auto prefix : kDropped) dropped = dropped || text.starts_with(prefix);
    if (!dropped) kept.push_back(*entry);
  }
  kept.push_back(nullptr);
  return kept;
}

// The loader's words, on one line, without the name of the file it was asked about (a
// temporary one beside the program).
std::string loader_words(std::string words, const std::filesystem::path& file) {
  const std::string name = file.string();
  for (size_t at = words.find(name); !name.empty() && at != std::string::npos; at = words.find(name, at))
    words.replace(at, name.size(), "the update");
  for (char& c : words)
    if (c == '\n' || c == '\r' || c == '\t') c = ' ';
  while (!words.empty() && words.back() == ' ') words.pop_back();
  return words;
}

}  // namespace

std::expected<ProgramNeeds, std::string> program_structure(std::string_view bytes) {
  using Ehdr = ElfW(Ehdr);
  using Phdr = ElfW(Phdr);
  using Dyn = ElfW(Dyn);
  if (!bytes.starts_with(kElfMagic) || bytes.size() < sizeof(Ehdr)) return refuse("not an executable");
  const auto header = read_at<Ehdr>(bytes, 0);
  const unsigned char own_class = sizeof(void*) == 8 ? ELFCLASS64 : ELFCLASS32;
  const unsigned char own_order = std::endian::native == std::endian::little ? ELFDATA2LSB : ELFDATA2MSB;
  if (header.e_ident[EI_CLASS] != own_class || header.e_ident[EI_DATA] != own_order ||
      header.e_ident[EI_VERSION] != EV_CURRENT)
    return refuse("built for another kind of machine");
  if (header.e_type != ET_EXEC && header.e_type != ET_DYN) return refuse("not a program");
  if (const auto machine = own_machine(); !machine || header.e_machine != *machine)
    return refuse("built for another processor");
  if (header.e_phentsize != sizeof(Phdr) || header.e_phnum == 0 ||
      !inside(header.e_phoff, uint64_t{header.e_phnum} * sizeof(Phdr), bytes.size()))
    return refuse("not a program");

  bool has_code = false;
  bool entry_in_code = false;
  bool needs_libraries = false;
  std::optional<std::string> interpreter;
  for (size_t i = 0; i < header.e_phnum; ++i) {
    const auto segment = read_at<Phdr>(bytes, header.e_phoff + i * sizeof(Phdr));
    if (segment.p_type == PT_LOAD) {
      // The loader and the kernel map these bytes from the file: one that is cut short faults
      // at the first touch of what is missing.
      if (!inside(segment.p_offset, segment.p_filesz, bytes.size()) || segment.p_filesz > segment.p_memsz)
        return refuse("cut short: a part of the program lies past the end of the file");
      if ((segment.p_flags & PF_X) == 0) continue;
      has_code = true;
      if (header.e_entry >= segment.p_vaddr && header.e_entry - segment.p_vaddr < segment.p_filesz)
        entry_in_code = true;
    } else if (segment.p_type == PT_INTERP) {
      if (segment.p_filesz == 0 || !inside(segment.p_offset, segment.p_filesz, bytes.size()))
        return refuse("no loader named");
      const std::string_view named = bytes.substr(segment.p_offset, segment.p_filesz);
      interpreter.emplace(named.substr(0, named.find('\0')));
    } else if (segment.p_type == PT_DYNAMIC) {
      if (!inside(segment.p_offset, segment.p_filesz, bytes.size()))
        return refuse("cut short: a part of the program lies past the end of the file");
      for (size_t at = 0; at + sizeof(Dyn) <= segment.p_filesz; at += sizeof(Dyn)) {
        const auto entry = read_at<Dyn>(bytes, segment.p_offset + at);
        if (entry.d_tag == DT_NULL) break;
        if (entry.d_tag == DT_NEEDED) needs_libraries = true;
      }
    }
  }
  if (!has_code) return refuse("no code");
  if (!entry_in_code) return refuse("its entry point lies outside its code");
  ProgramNeeds needs;
  if (!interpreter) {
    // Without a loader nothing loads the libraries it needs: a shared library, not a program.
    if (needs_libraries) return refuse("it needs libraries but names no loader");
    return needs;
  }
  if (interpreter->empty()) return refuse("no loader named");
  const auto& ours = own_loader();
  if (!ours) return refuse("this program's own loader is unknown");
  if (!same_file(*interpreter, *ours)) {
    if (::access(interpreter->c_str(), F_OK) != 0)
      return refuse("its loader " + *interpreter + " is missing here");
    return refuse("its loader " + *interpreter + " is not this machine's loader " + *ours);
  }
  needs.loader = *interpreter;
  return needs;
}

std::expected<void, std::string> loader_accepts(const std::string& loader,
                                                const std::filesystem::path& file) {
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0)
    return refuse(std::string("the loader could not be asked: ") + std::strerror(errno));
  shell::UniqueFd read_end(out[0]);
  shell::UniqueFd write_end(out[1]);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, write_end.get(), 2);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attributes, &none);
  sigset_t all;
  sigfillset(&all);
  posix_spawnattr_setsigdefault(&attributes, &all);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  std::string arg0 = loader;
  std::string list = "--list";
  std::string path = file.string();
  char* argv[] = {arg0.data(), list.data(), path.data(), nullptr};
  auto env = loader_environment();
  pid_t pid = -1;
  const int spawned = ::posix_spawn(&pid, loader.c_str(), &actions, &attributes, argv, env.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  write_end.reset();
  if (spawned != 0) return refuse("its loader could not be started: " + std::string(std::strerror(spawned)));

  // What the loader says, up to a bound, until it closes its end or the time is up.
  std::string words;
  bool timed_out = false;
  const auto deadline = std::chrono::steady_clock::now() + kLoaderTimeLimit;
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      timed_out = true;
      break;
    }
    pollfd p{read_end.get(), POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) continue;
    char buffer[1024];
    const ssize_t n = ::read(read_end.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    if (words.size() < kLoaderWordsKept)
      words.append(buffer, std::min(static_cast<size_t>(n), kLoaderWordsKept - words.size()));
  }
  if (timed_out) ::kill(pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (timed_out)
    return refuse("its loader did not answer within " + std::to_string(kLoaderTimeLimit.count()) + " s");
  words = loader_words(std::move(words), file);
  if (WIFSIGNALED(status)) {
    const char* name = sigabbrev_np(WTERMSIG(status));
    return refuse("its loader ended on signal " + std::to_string(WTERMSIG(status)) + " (SIG" +
                  (name ? name : "?") + ")" + (words.empty() ? "" : ": " + words));
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return refuse(words.empty() ? "its loader answered exit status " + std::to_string(WEXITSTATUS(status))
                                : words);
  // A version a library lacks is reported, not fatal, in the list mode: any word counts.
  if (!words.empty()) return refuse(words);
  return {};
}

std::expected<void, std::string> starts_here(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return refuse("it cannot be read");
  const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  return starts_here(bytes, file);
}

std::expected<void, std::string> starts_here(std::string_view bytes, const std::filesystem::path& file) {
  auto needs = program_structure(bytes);
  if (!needs) return std::unexpected(std::move(needs.error()));
  if (!needs->loader) return {};
  return loader_accepts(*needs->loader, file);
}

}  // namespace updates
