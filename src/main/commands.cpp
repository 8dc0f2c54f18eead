#include "main/commands.h"

#include <utility>

#include "main/command_bodies.h"

namespace commands {

namespace {

using cmd::Result;
using shell::Args;
using shell::Invoke;

void answer(const shell::Responder& responder, Result result) {
  if (result) {
    responder.resolve(*result);
  } else {
    responder.reject(result.error());
  }
}

// Decodes each argument in turn; the first failure is the answer.
#define ARG(var, expr) \
  auto var = (expr);   \
  if (!var) return std::unexpected(std::move(var.error()))

Result run(shell::App& app, const Invoke& inv, std::string_view name) {
  const Args args(inv);
  if (name == "status") return cmd::status(app);
  if (name == "cancel_upload") {
    ARG(file_id, args.text("fileId"));
    return cmd::cancel_upload(app, *file_id);
  }
  if (name == "local_videos") return cmd::local_videos(app);
  if (name == "remember_local_video") {
    ARG(file_id, args.text("fileId"));
    ARG(video_id, args.text("videoId"));
    return cmd::remember_local_video(app, *file_id, *video_id);
  }
  if (name == "reveal_file") {
    ARG(path, args.text("path"));
    return cmd::reveal_file(app, *path);
  }
  if (name == "open_external") {
    ARG(url, args.text("url"));
    return cmd::open_external(app, *url);
  }
  if (name == "open_pricing") return cmd::open_pricing(app);
  if (name == "rtsp_start") {
    ARG(camera_id, args.text("cameraId"));
    ARG(url, args.text("url"));
    return cmd::rtsp_start(app, *camera_id, *url);
  }
  if (name == "rtsp_stop") {
    ARG(camera_id, args.text("cameraId"));
    return cmd::rtsp_stop(app, *camera_id);
  }
  if (name == "notify") {
    ARG(title, args.text("title"));
    ARG(body, args.text("body"));
    return cmd::notify(app, *title, *body);
  }
  if (name == "notification_permission") {
    ARG(request, args.boolean("request"));
    return cmd::notification_permission(app, *request);
  }
  if (name == "sign_in") return cmd::sign_in(app);
  if (name == "sign_out") return cmd::sign_out(app);
  if (name == "api") {
    ARG(method, args.text("method"));
    ARG(path, args.text("path"));
    ARG(body, args.optional_text("body"));
    return cmd::api(app, *method, *path, *body);
  }
  if (name == "pick_videos") {
    ARG(multiple, args.optional_boolean("multiple"));
    return cmd::pick_videos(app, multiple->value_or(false));
  }
  if (name == "upload_file") {
    ARG(file_id, args.text("fileId"));
    ARG(url, args.text("url"));
    ARG(content_type, args.text("contentType"));
    ARG(on_progress, args.channel("onProgress"));
    return cmd::upload_file(app, *file_id, *url, *content_type, *on_progress);
  }
  if (name == "save_media") {
    ARG(path, args.text("path"));
    ARG(file_name, args.text("fileName"));
    return cmd::save_media(app, *path, *file_name);
  }
  if (name == "save_segment") return cmd::save_segment(app, inv.request);
  if (name == "crash_report_pending") return cmd::crash_report_pending(app);
  if (name == "crash_report_preview" || name == "crash_report_send") {
    ARG(note, args.text("note"));
    ARG(include_log, args.boolean("includeLog"));
    ARG(manual, args.boolean("manual"));
    return name == "crash_report_send" ? cmd::crash_report_send(app, *note, *include_log, *manual)
                                       : cmd::crash_report_preview(app, *note, *include_log, *manual);
  }
  if (name == "crash_report_dismiss") return cmd::crash_report_dismiss(app);
  if (name == "diag_log") {
    ARG(tag, args.text("tag"));
    ARG(message, args.text("message"));
    return cmd::diag_log(app, *tag, *message);
  }
  if (name == "page_loaded") {
    ARG(intentional, args.boolean("intentional"));
    return cmd::page_loaded(app, *intentional);
  }
  if (name == "install_update") {
    ARG(on_progress, args.channel("onProgress"));
    return cmd::install_update(app, *on_progress);
  }
  if (name == "check_update") return cmd::check_update(app);
  if (name == "install_claude_desktop") {
    ARG(token, args.text("token"));
    return cmd::install_claude_desktop(app, *token);
  }
  // Unreachable: `handle` only passes the 27 names.
  return std::unexpected(std::string("Command ") + std::string(name) + " not found");
}

#undef ARG

constexpr bool runs_on_main_thread(std::string_view name) {
  return name == "status" || name == "cancel_upload" || name == "local_videos" ||
         name == "remember_local_video" || name == "reveal_file" || name == "open_external" ||
         name == "open_pricing" || name == "rtsp_start" || name == "rtsp_stop" || name == "notify" ||
         name == "notification_permission";
}

// Exact, case-sensitive comparison; names outside 3..23 characters are refused at once.
const std::string_view* lookup(std::string_view name) {
  if (name.size() < 3 || name.size() > 23) return nullptr;
  for (const auto& known : kNames)
    if (known == name) return &known;
  return nullptr;
}

}  // namespace

bool handle(shell::App& app, shell::Invoke& invoke) {
  const std::string_view* name = lookup(invoke.request.name);
  if (!name) return false;
  if (runs_on_main_thread(*name)) {
    answer(invoke.responder, run(app, invoke, *name));
    return true;
  }
  app.spawn([&app, inv = std::move(invoke), name = *name] { answer(inv.responder, run(app, inv, name)); });
  return true;
}

}  // namespace commands
