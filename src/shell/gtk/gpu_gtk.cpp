// The facts the GPU choice needs, read from this machine, and the choice put into effect.
#include <sys/stat.h>

#include <cstdlib>

#include "shell/gtk/gpu.h"
#include "shell/gtk/gtk_internal.h"

namespace shell::gtk {

namespace {

constexpr const char* kDmabufVariable = "WEBKIT_DISABLE_DMABUF_RENDERER";

}  // namespace

GpuChoice gpu_choice() {
  struct stat st {};
  const char* session = std::getenv("XDG_SESSION_TYPE");
  return choose_gpu({.session_type = session ? session : "",
                     .wayland_display = std::getenv("WAYLAND_DISPLAY") != nullptr,
                     .x_display = std::getenv("DISPLAY") != nullptr,
                     .nvidia_driver = ::stat("/sys/module/nvidia", &st) == 0,
                     .renderer_chosen = std::getenv(kDmabufVariable) != nullptr});
}

void apply_renderer_environment(const GpuChoice& choice) {
  // Read by WebKit when it starts its processes, so this comes before GTK starts.
  if (choice.disable_dmabuf_renderer) ::setenv(kDmabufVariable, "1", 0);
}

void apply_view_settings(const GpuChoice& choice, WebKitSettings* settings) {
  // Said outright rather than left to WebKit's default.
  webkit_settings_set_hardware_acceleration_policy(settings, choice.composited_layers
                                                                 ? WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS
                                                                 : WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
}

}  // namespace shell::gtk
