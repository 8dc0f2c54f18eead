#include "shell/single_instance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

namespace shell {

namespace {

constexpr std::string_view kPresent = "present\n";

// A stable short name for a data folder (FNV-1a, 64 bits, as hexadecimal digits).
std::string folder_tag(const std::filesystem::path& data_dir) {
  uint64_t hash = 14695981039346656037ull;
  for (const unsigned char c : data_dir.native()) {
    hash ^= c;
    hash *= 1099511628211ull;
  }
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
  return text;
}

// A folder that belongs to this user and that nobody else may enter.
bool private_folder(const std::filesystem::path& dir) {
  struct stat st {};
  return !dir.empty() && dir.is_absolute() && ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
         st.st_uid == ::geteuid() && (st.st_mode & 077) == 0;
}

// The socket's address; a path too long for one is reached through its folder's descriptor,
// which `folder` then holds.
std::optional<sockaddr_un> address_of(const std::filesystem::path& socket, UniqueFd& folder) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::string path = socket.native();
  if (path.size() >= sizeof addr.sun_path) {
    folder.reset(::open(socket.parent_path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (folder.get() < 0) return std::nullopt;
    path = "/proc/self/fd/" + std::to_string(folder.get()) + "/" + socket.filename().native();
    if (path.size() >= sizeof addr.sun_path) return std::nullopt;
  }
  std::memcpy(addr.sun_path, path.data(), path.size());
  return addr;
}

UniqueFd listen_at(const std::filesystem::path& socket) {
  UniqueFd folder;
  const auto addr = address_of(socket, folder);
  if (!addr) return UniqueFd();
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (fd.get() < 0) return UniqueFd();
  // What is there is a leftover of an earlier first instance: the lock says it is gone.
  ::unlink(addr->sun_path);
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) != 0) return UniqueFd();
  ::chmod(addr->sun_path, 0600);
  if (::listen(fd.get(), 8) != 0) return UniqueFd();
  return fd;
}

// Asks the first instance to bring its window forward. It may still be starting (it takes the
// lock before it listens), so the socket is tried for a short while.
void ask_to_present(const std::filesystem::path& socket) {
  UniqueFd folder;
  const auto addr = address_of(socket, folder);
  if (!addr) return;
  for (int attempt = 0; attempt < 20; ++attempt) {
    const UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (fd.get() < 0) return;
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) == 0) {
      (void)::send(fd.get(), kPresent.data(), kPresent.size(), MSG_NOSIGNAL);
      return;
    }
    if (errno != ENOENT && errno != ECONNREFUSED) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

}  // namespace

InstancePlaces instance_places(const std::string& identifier, const std::filesystem::path& data_dir,
                               const std::filesystem::path& runtime_dir) {
  InstancePlaces places;
  places.lock_file = data_dir / "instance.lock";
  places.socket = private_folder(runtime_dir)
                      ? runtime_dir / (identifier + "-" + folder_tag(data_dir) + ".sock")
                      : data_dir / "instance.sock";
  return places;
}

InstanceClaim claim_instance(const InstancePlaces& places) {
  UniqueFd lock(::open(places.lock_file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (lock.get() < 0) return UnknownInstance{};
  struct stat st {};
  if (::fstat(lock.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid())
    return UnknownInstance{};
  while (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) return UnknownInstance{};
    ask_to_present(places.socket);
    return LaterInstance{};
  }
  return FirstInstance{std::move(lock), listen_at(places.socket)};
}

bool take_present_request(int listener) {
  const UniqueFd client(::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
  if (client.get() < 0) return false;
  ucred peer{};
  socklen_t length = sizeof peer;
  if (::getsockopt(client.get(), SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || peer.uid != ::geteuid())
    return false;
  // The request may still be on its way: wait for it briefly, never for long.
  char buffer[16];
  for (int attempt = 0; attempt < 10; ++attempt) {
    const ssize_t n = ::recv(client.get(), buffer, sizeof buffer, 0);
    if (n >= 0) return std::string_view(buffer, static_cast<size_t>(n)) == kPresent;
    if (errno != EAGAIN && errno != EINTR) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

}  // namespace shell
