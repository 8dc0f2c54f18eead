// The facts the GPU choice needs, read from this machine, and the choice put into effect.
#include <sys/stat.h>

#include <cstdlib>

#include "shell/gtk/gobject_ptr.h"
#include "shell/gtk/gpu.h"
#include "shell/gtk/gtk_internal.h"

namespace shell::gtk {

namespace {

constexpr const char* kDmabufVariable = "WEBKIT_DISABLE_DMABUF_RENDERER";

bool has_gpu_render_node() {
  const GDirPtr dir(g_dir_open("/dev/dri", 0, nullptr));
  if (!dir) return false;
  while (const char* name = g_dir_read_name(dir.get()))
    if (g_str_has_prefix(name, "renderD")) return true;
  return false;
}

}  // namespace

GpuChoice gpu_choice() {
  struct stat st {};
  const char* session = std::getenv("XDG_SESSION_TYPE");
  return choose_gpu({.session_type = session ? session : "",
                     .wayland_display = std::getenv("WAYLAND_DISPLAY") != nullptr,
                     .x_display = std::getenv("DISPLAY") != nullptr,
                     .nvidia_driver = ::stat("/sys/module/nvidia", &st) == 0,
                     .renderer_chosen = std::getenv(kDmabufVariable) != nullptr,
                     .render_node = has_gpu_render_node()});
}

void apply_renderer_environment(const GpuChoice& choice) {
  // Read by WebKit when it starts its processes, so this comes before GTK starts.
  if (choice.disable_dmabuf_renderer) ::setenv(kDmabufVariable, "1", 0);
}

void apply_view_settings(const GpuChoice& choice, WebKitSettings* settings) {
  if (!choice.composited_layers)
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
}

}  // namespace shell::gtk
