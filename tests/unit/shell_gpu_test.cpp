// How the web view uses the GPU on a given machine.
#include <gtest/gtest.h>

#include "shell/gtk/gpu.h"

namespace {

using shell::gtk::choose_gpu;
using shell::gtk::GpuFacts;

// NVIDIA's driver under X11 blanks the window with the DMA-BUF renderer; elsewhere it stays.
TEST(GpuChoice, DmabufRendererOffOnlyForNvidiaUnderX11) {
  struct Case {
    const char* what;
    GpuFacts facts;
    bool disable;
  };
  const Case cases[] = {
      {"X11 session", {.session_type = "x11", .nvidia_driver = true}, true},
      {"X11 session with an XWayland-style Wayland socket",
       {.session_type = "x11", .wayland_display = true, .x_display = true, .nvidia_driver = true},
       true},
      {"unnamed session with only an X display", {.x_display = true, .nvidia_driver = true}, true},
      {"tty session with only an X display",
       {.session_type = "tty", .x_display = true, .nvidia_driver = true},
       true},
      {"Wayland session with XWayland",
       {.session_type = "wayland", .wayland_display = true, .x_display = true, .nvidia_driver = true},
       false},
      {"unnamed session with a Wayland display",
       {.wayland_display = true, .x_display = true, .nvidia_driver = true},
       false},
      {"no display at all", {.nvidia_driver = true}, false},
      {"X11 without NVIDIA's driver", {.session_type = "x11", .x_display = true}, false},
      {"X11 where the user already chose",
       {.session_type = "x11", .x_display = true, .nvidia_driver = true, .renderer_chosen = true},
       false},
  };
  for (const auto& c : cases) EXPECT_EQ(choose_gpu(c.facts).disable_dmabuf_renderer, c.disable) << c.what;
}

// Without a render node GL is software: composited layers only cost memory there.
TEST(GpuChoice, CompositedLayersOnlyWithARenderNode) {
  EXPECT_TRUE(choose_gpu({.render_node = true}).composited_layers);
  EXPECT_FALSE(choose_gpu({.render_node = false}).composited_layers);
  EXPECT_FALSE(choose_gpu({.session_type = "x11", .nvidia_driver = true}).composited_layers);
}

}  // namespace
