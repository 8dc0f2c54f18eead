// The command table: the 27 commands the page may invoke.
#pragma once
#include <array>
#include <string_view>

#include "shell/app.h"
#include "shell/invoke.h"

namespace commands {

inline constexpr std::array<std::string_view, 27> kNames = {"api",
                                                            "cancel_upload",
                                                            "check_update",
                                                            "crash_report_dismiss",
                                                            "crash_report_pending",
                                                            "crash_report_preview",
                                                            "crash_report_send",
                                                            "diag_log",
                                                            "install_claude_desktop",
                                                            "install_update",
                                                            "local_videos",
                                                            "notification_permission",
                                                            "notify",
                                                            "open_external",
                                                            "open_pricing",
                                                            "page_loaded",
                                                            "pick_videos",
                                                            "remember_local_video",
                                                            "reveal_file",
                                                            "rtsp_start",
                                                            "rtsp_stop",
                                                            "save_media",
                                                            "save_segment",
                                                            "sign_in",
                                                            "sign_out",
                                                            "status",
                                                            "upload_file"};

// Selects the command by exact name and runs it on this thread or as a task. Returns false,
// without answering, for any other name.
bool handle(shell::App& app, shell::Invoke& invoke);

}  // namespace commands
