// Which of the web view's permission requests the page is granted.
#include <gtest/gtest.h>

#include <string_view>

#include "shell/permissions.h"

namespace {

using shell::PermissionAsk;
using shell::PermissionKind;

// The page origin that requests must come from.
constexpr std::string_view kOrigin = "velmora://localhost";

// One request with its expected outcome; label is the requesting view's label and uri the page it
// shows.
struct Case {
  const char* what;
  PermissionKind kind;
  std::string_view label;
  std::string_view uri;
  bool granted;
};

TEST(Permissions, OnlyCameraSoundAndDeviceInfoForTheOwnPageInMain) {
  // Granted only for camera, device info, or camera with microphone, asked by the view labelled
  // "main" on a page under the origin followed by a slash; the bare origin, a look-alike host, an
  // empty address, an empty or other label, and every other kind are refused.
  const Case cases[] = {
      {"camera, own page", PermissionKind::kCameraCapture, "main", "velmora://localhost/index.html", true},
      {"device list, own page", PermissionKind::kDeviceInfo, "main", "velmora://localhost/index.html", true},
      {"camera with its sound, own page", PermissionKind::kCameraWithMicrophone, "main",
       "velmora://localhost/index.html", true},
      {"microphone alone or screen", PermissionKind::kOtherCapture, "main", "velmora://localhost/index.html",
       false},
      {"camera with sound, another site", PermissionKind::kCameraWithMicrophone, "main",
       "https://example.com/", false},
      {"notifications and the rest", PermissionKind::kOther, "main", "velmora://localhost/index.html", false},
      {"a view that is no window's", PermissionKind::kCameraCapture, "", "velmora://localhost/index.html",
       false},
      {"another window", PermissionKind::kCameraCapture, "other", "velmora://localhost/index.html", false},
      {"another site in the view", PermissionKind::kCameraCapture, "main", "https://example.com/", false},
      {"a look-alike host", PermissionKind::kCameraCapture, "main", "velmora://localhost.evil/index.html",
       false},
      {"the bare origin", PermissionKind::kDeviceInfo, "main", "velmora://localhost", false},
      {"no address yet", PermissionKind::kCameraCapture, "main", "", false},
  };
  for (const auto& c : cases) {
    // Fields that are not named keep their defaults.
    const PermissionAsk ask{.kind = c.kind, .webview_label = c.label, .page_uri = c.uri};
    EXPECT_EQ(shell::permission_granted(ask, kOrigin), c.granted) << c.what;
  }
  // With an empty origin nothing is granted, even a camera request from "main" on a page that
  // would otherwise qualify.
  EXPECT_FALSE(
      shell::permission_granted({PermissionKind::kCameraCapture, "main", "velmora://localhost/x"}, ""));
}

}  // namespace
