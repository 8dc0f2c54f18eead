// One instance per user data folder. The first instance binds an abstract Unix socket named
// after its data folder; a later start finds the name taken, asks the first to present its
// window, and ends.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>

#include <glib-unix.h>

#include "shell/gtk/gtk_internal.h"

namespace shell::gtk {

namespace {

int g_listen_fd = -1;

sockaddr_un address_for(const std::string& identifier, const std::filesystem::path& data_dir,
                        socklen_t& length) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // Abstract name: a leading NUL, then a name unique to this data folder.
  const std::string name = identifier + ":" + std::to_string(std::hash<std::string>{}(data_dir.string()));
  const size_t n = std::min(name.size(), sizeof(addr.sun_path) - 1);
  std::memcpy(addr.sun_path + 1, name.data(), n);
  length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + n);
  return addr;
}

gboolean on_present(gint fd, GIOCondition, gpointer) {
  const int client = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
  if (client >= 0) {
    char buf[16];
    [[maybe_unused]] const ssize_t n = ::recv(client, buf, sizeof buf, MSG_DONTWAIT);
    ::close(client);
    auto& rt = runtime();
    if (rt.window) {
      gtk_widget_show(rt.window);
      gtk_window_present(GTK_WINDOW(rt.window));
    }
  }
  return G_SOURCE_CONTINUE;
}

}  // namespace

bool claim_single_instance(const std::string& identifier, const std::filesystem::path& data_dir) {
  socklen_t length = 0;
  const sockaddr_un addr = address_for(identifier, data_dir, length);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return true;  // no way to tell: run
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr), length) == 0 && ::listen(fd, 8) == 0) {
    g_listen_fd = fd;
    g_unix_fd_add(fd, G_IO_IN, on_present, nullptr);
    return true;
  }
  const int bind_error = errno;
  ::close(fd);
  if (bind_error != EADDRINUSE) return true;
  const int client = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (client < 0) return false;
  if (::connect(client, reinterpret_cast<const sockaddr*>(&addr), length) == 0) [[maybe_unused]]
    const ssize_t n = ::send(client, "present\n", 8, MSG_NOSIGNAL);
  ::close(client);
  return false;
}

}  // namespace shell::gtk
