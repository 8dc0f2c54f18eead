// How the web view uses the GPU, decided from a few facts about the machine. The facts are
// gathered in gpu_gtk.cpp; the decision has no GTK in it, so it can be checked without a GPU.
#pragma once
#include <string_view>

namespace shell::gtk {

struct GpuFacts {
  std::string_view session_type;  // XDG_SESSION_TYPE, empty when unset
  bool wayland_display = false;   // WAYLAND_DISPLAY is set
  bool x_display = false;         // DISPLAY is set
  bool nvidia_driver = false;     // NVIDIA's kernel module is loaded
  bool renderer_chosen = false;   // WEBKIT_DISABLE_DMABUF_RENDERER is already set, by the user
  bool render_node = false;       // a GPU render node (/dev/dri/renderD*) exists
};

struct GpuChoice {
  bool disable_dmabuf_renderer = false;
  bool composited_layers = true;
};

inline GpuChoice choose_gpu(const GpuFacts& facts) {
  GpuChoice choice;
  // WebKitGTK's DMA-BUF renderer shows a blank window with NVIDIA's driver under X11. A
  // session that does not say what it is counts as X11 when only an X display is offered.
  const bool x11 = facts.session_type == "x11" || (!facts.wayland_display && facts.x_display);
  choice.disable_dmabuf_renderer = x11 && facts.nvidia_driver && !facts.renderer_chosen;
  // Without a render node, GL is a software rasteriser: composited layers then cost memory
  // (and the rasteriser's JIT) and gain nothing, so the view paints without them.
  choice.composited_layers = facts.render_node;
  return choice;
}

}  // namespace shell::gtk
