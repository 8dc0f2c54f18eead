/*
 * Gathers the shell's rows and every module's rows into one table, built once and checked for
 * unique names of plausible length, and dispatches page requests through it. handle finds a row by
 * exact name. Main-thread rows run and answer at once; other rows are moved into a task that is
 * spawned or queued in its lane, and a task that cannot start is answered with kBusy. make_config
 * reads the same table, so each command is both listed and permitted in the main window's
 * capability.
 */
#include "main/commands.h"

#include <stdexcept>
#include <string>
#include <unordered_set>
#include <utility>

#include "agents/commands.h"
#include "auth/commands.h"
#include "auth/status.h"
#include "core/app_config.h"
#include "core/app_state.h"
#include "core/files.h"
#include "diagnostics/commands.h"
#include "local/links.h"
#include "local/notify.h"
#include "local/upload.h"
#include "local/videos.h"
#include "media/commands.h"
#include "rtsp/commands.h"
#include "rtsp/live.h"
#include "updates/commands.h"

namespace app {

namespace {

using shell::Runs;

// A task that cannot have a thread (the system is at its limit) is turned away with this.
constexpr std::string_view kBusy = "Velmora is too busy right now. Please try again.";

// Every command name is 3 to 23 characters long, so no other length needs comparing.
bool plausible_length(std::string_view name) { return name.size() >= 3 && name.size() <= 23; }

// Answers with the sign-in status taken from the shared AppState, as JSON.
shell::CommandResult status(shell::App& app) { return auth::status_of(app.get<AppState>()).to_json(); }

std::vector<shell::Command> gather() {
  std::vector<shell::Command> rows;
  for (auto module : {commands, auth::commands, media::commands, diagnostics::commands, rtsp::commands,
                      updates::commands, agents::commands})
    for (auto& row : module()) rows.push_back(std::move(row));
  std::unordered_set<std::string_view> names;
  for (const auto& row : rows) {
    // Throwing aborts the first command_table call. main catches the exception while it builds the
    // configuration, and the process exits with 101.
    if (!plausible_length(row.name))
      throw std::logic_error("command name of unexpected length: " + std::string(row.name));
    if (!names.insert(row.name).second)
      throw std::logic_error("command listed twice: " + std::string(row.name));
  }
  return rows;
}

// Exact, case-sensitive comparison; a name of any other length is refused at once.
const shell::Command* lookup(std::string_view name) {
  // The length check lets an empty or overlong name skip the linear scan.
  if (!plausible_length(name)) return nullptr;
  for (const auto& row : command_table())
    if (row.name == name) return &row;
  return nullptr;
}

}  // namespace

std::vector<shell::Command> commands() {
  using shell::command, shell::text, shell::boolean, shell::optional_boolean, shell::channel;
  return {
      command("status", Runs::kMain, status),
      command("pick_videos", Runs::kTask, pick_videos, optional_boolean("multiple")),
      command("local_videos", Runs::kMain, local_videos),
      command("remember_local_video", Runs::kMain, remember_local_video, text("fileId"), text("videoId")),
      command("reveal_file", Runs::kMain, reveal_file, text("path")),
      command("upload_file", Runs::kTask, upload_file, text("fileId"), text("url"), text("contentType"),
              channel("onProgress")),
      command("cancel_upload", Runs::kMain, cancel_upload, text("fileId")),
      command("open_external", Runs::kMain, open_external, text("url")),
      command("open_pricing", Runs::kMain, open_pricing),
      shell::command_answered_later("notify", notify, text("title"), text("body")),
      command("notification_permission", Runs::kMain, notification_permission, boolean("request")),
  };
}

std::span<const shell::Command> command_table() {
  // A function-local static is initialized once, even with concurrent callers. If gather throws,
  // the table stays uninitialized and the next call gathers again. The returned span points into
  // this vector, which lasts for the whole program.
  static const std::vector<shell::Command> rows = gather();
  return rows;
}

std::optional<shell::BodyFilePlace> body_file_place(const shell::App& app, std::string_view name) {
  if (name == "save_segment") return rtsp::piece_body_place(app);
  return std::nullopt;
}

bool handle(shell::App& app, shell::Invoke& invoke) {
  const shell::Command* row = lookup(invoke.request.name);
  if (!row) return false;
  if (row->runs == Runs::kMain) {
    const auto result = row->run(app, invoke);
    // After a successful run of a row that answers later, nothing is answered here. A failed run
    // is answered here, so the page still hears of the error.
    if (!row->answers_later || !result) shell::answer(invoke.responder, result);
    return true;
  }
  // The responder is copied first because invoke is moved into the task, and a refusal still has
  // to answer.
  const shell::Responder responder = invoke.responder;
  // A request without a usable lane fails its decoding; it takes the shared lane meanwhile.
  std::string lane;
  // A row whose lane_key names an argument is queued under that argument's text, so requests
  // carrying the same text share a lane.
  if (row->runs == Runs::kInOrder && !row->lane_key.empty())
    lane = shell::Args(invoke).text(row->lane_key).value_or("");
  // The task keeps a pointer to the row, which stays valid because the table is static, and it
  // owns the invoke it answers.
  auto task = [&app, row, inv = std::move(invoke)] { shell::answer(inv.responder, row->run(app, inv)); };
  // Queued here, on the thread the requests arrive on, so in-order rows keep the page's order.
  if (!(row->runs == Runs::kInOrder ? app.run_in_order(std::move(lane), std::move(task))
                                    : app.spawn(std::move(task))))
    responder.reject(kBusy);
  return true;
}

shell::Config make_config(const shell::AssetTable* assets, std::span<const unsigned char> window_icon) {
  shell::Config c = base_config(assets, window_icon);
  for (const auto& row : command_table()) c.commands.emplace_back(row.name);
  shell::Capability main;
  main.identifier = "main";
  main.windows = {"main"};
  // Each command gets its allow permission, plus listen and unlisten so the page may use events
  // such as drag-state.
  for (const auto& row : command_table()) main.permissions.insert(shell::allow_permission(row.name));
  main.permissions.insert(shell::kListenPermission);
  main.permissions.insert(shell::kUnlistenPermission);
  c.capabilities.push_back(std::move(main));
  return c;
}

}  // namespace app
