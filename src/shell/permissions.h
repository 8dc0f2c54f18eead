// What the page may be granted of the web view's permission requests: a camera (with its
// sound when the page asks for it, as a live feed with audio does) and the list of capture
// devices, for the app's own page in its main window; nothing else.
#pragma once
#include <string_view>

namespace shell {

enum class PermissionKind {
  kCameraCapture,         // video from a camera, without sound
  kCameraWithMicrophone,  // video from a camera with a microphone's sound
  kOtherCapture,          // a screen, or a microphone alone
  kDeviceInfo,            // the names and ids of capture devices
  kOther,                 // notifications, location, pointer lock, storage access, ...
};

struct PermissionAsk {
  PermissionKind kind = PermissionKind::kOther;
  std::string_view webview_label;  // "" for a view that is not a window's
  std::string_view page_uri;       // the address the view shows
};

// The window whose page may use the camera.
inline constexpr std::string_view kCaptureWindow = "main";

// True when `ask` may be granted; `app_origin` is the page's own origin ("velmora://localhost").
bool permission_granted(const PermissionAsk& ask, std::string_view app_origin);

}  // namespace shell
