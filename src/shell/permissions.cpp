#include "shell/permissions.h"

namespace shell {

bool permission_granted(const PermissionAsk& ask, std::string_view app_origin) {
  if (ask.kind != PermissionKind::kCameraCapture && ask.kind != PermissionKind::kCameraWithMicrophone &&
      ask.kind != PermissionKind::kDeviceInfo)
    return false;
  if (ask.webview_label != kCaptureWindow || app_origin.empty()) return false;
  // The page itself, not another address the view was made to show.
  return ask.page_uri.size() > app_origin.size() && ask.page_uri.starts_with(app_origin) &&
         ask.page_uri[app_origin.size()] == '/';
}

}  // namespace shell
