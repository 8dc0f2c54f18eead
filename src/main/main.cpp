// The process entry: assembles the application and runs its event loop.
#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "core/app_config.h"
#include "main/commands.h"
#include "main/setup.h"
#include "media/media_scheme.h"
#include "rtsp/rtsp.h"
#include "rtsp/rtsp_scheme.h"
#include "shell/builder.h"
#include "updates/updates.h"

namespace {

struct ConfigJob {
  std::optional<shell::Config> config;
  std::string error;
};

void* build_config(void* arg) {
  auto* job = static_cast<ConfigJob*>(arg);
  try {
    job->config = app::make_config(&app::page_assets(), app::window_icon_png());
  } catch (const std::exception& e) {
    job->error = e.what();
  }
  return nullptr;
}

[[noreturn]] void fatal(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::abort();
}

}  // namespace

int main(int, char** argv) {
  shell::save_executable_path(argv[0]);

  shell::Builder builder;
  builder.plugin("dialog").plugin("updater").plugin("notification");
  builder.manage(std::make_shared<updates::Updates>()).manage(std::make_shared<rtsp::RtspState>());
  builder.register_scheme("velmora-media", media::handle)
      .register_scheme("velmora-rtsp", rtsp::handle_scheme);
  builder.setup(app::setup);
  builder.invoke_handler(app::handle);
  builder.body_files(app::body_file_place);

  // The configuration is built on a thread of its own with an 8 MiB stack.
  ConfigJob job;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 8u * 1024 * 1024);
  pthread_t thread;
  if (const int err = pthread_create(&thread, &attr, build_config, &job); err != 0)
    fatal(std::string("unable to create thread with 8MiB stack: ") + std::strerror(err));
  pthread_attr_destroy(&attr);
  pthread_join(thread, nullptr);
  if (!job.config) {
    std::fprintf(stderr, "error: %s\n", job.error.c_str());
    return 101;
  }

  auto result = builder.run(*job.config, app::on_run_event);
  if (!result) fatal("error while running Velmora Desktop: " + result.error());
  // Worker threads may still hold the application's state: end without running destructors
  // under them.
  std::fflush(nullptr);
  std::_Exit(*result);
}
