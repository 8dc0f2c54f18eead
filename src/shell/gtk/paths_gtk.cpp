// The path resolver: the XDG data and cache folders joined with the bundle identifier.
#include "shell/gtk/gtk_internal.h"

namespace shell::gtk {

std::filesystem::path data_dir(const std::string& identifier) {
  const char* base = g_get_user_data_dir();
  if (!base || !*base) return {};
  return std::filesystem::path(base) / identifier;
}

std::filesystem::path cache_dir(const std::string& identifier) {
  const char* base = g_get_user_cache_dir();
  if (!base || !*base) return {};
  return std::filesystem::path(base) / identifier;
}

}  // namespace shell::gtk
