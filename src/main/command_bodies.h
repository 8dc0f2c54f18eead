// The bodies of the page's commands. The command table decodes the arguments and calls
// these; each module defines the bodies it owns. A failure is a short sentence for the user.
#pragma once
#include <expected>
#include <optional>
#include <string>

#include "shell/app.h"
#include "shell/invoke.h"
#include "shell/json.h"

namespace cmd {

using Result = std::expected<shell::Json, std::string>;

// Run on the main thread.
Result status(shell::App& app);
Result cancel_upload(shell::App& app, const std::string& file_id);
Result local_videos(shell::App& app);
Result remember_local_video(shell::App& app, const std::string& file_id, const std::string& video_id);
Result reveal_file(shell::App& app, const std::string& path);
Result open_external(shell::App& app, const std::string& url);
Result open_pricing(shell::App& app);
Result rtsp_start(shell::App& app, const std::string& camera_id, const std::string& url);
Result rtsp_stop(shell::App& app, const std::string& camera_id);
Result notify(shell::App& app, const std::string& title, const std::string& body);
Result notification_permission(shell::App& app, bool request);

// Run as tasks on worker threads; they may block.
Result sign_in(shell::App& app);
Result sign_out(shell::App& app);
Result api(shell::App& app, const std::string& method, const std::string& path,
           const std::optional<std::string>& body);
Result pick_videos(shell::App& app, bool multiple);
Result upload_file(shell::App& app, const std::string& file_id, const std::string& url,
                   const std::string& content_type, const shell::Channel& on_progress);
Result save_media(shell::App& app, const std::string& path, const std::string& file_name);
// The whole request: raw bytes and headers ("x-ext"), or a JSON payload it refuses.
Result save_segment(shell::App& app, const shell::InvokeRequest& request);
Result crash_report_pending(shell::App& app);
Result crash_report_preview(shell::App& app, const std::string& note, bool include_log, bool manual);
Result crash_report_send(shell::App& app, const std::string& note, bool include_log, bool manual);
Result crash_report_dismiss(shell::App& app);
Result diag_log(shell::App& app, const std::string& tag, const std::string& message);
Result page_loaded(shell::App& app, bool intentional);
// On success the program restarts and this never returns.
Result install_update(shell::App& app, const shell::Channel& on_progress);
Result check_update(shell::App& app);
Result install_claude_desktop(shell::App& app, const std::string& token);

// The answer of bodies that have not been built into this program.
inline constexpr const char* kUnavailable = "Not available in this build.";

}  // namespace cmd
