// Running camera stream sessions.
#pragma once
#include <sys/types.h>

#include <filesystem>
#include <map>
#include <mutex>
#include <string>

namespace rtsp {

struct Session {
  pid_t child = -1;                 // the ffmpeg process
  std::filesystem::path directory;  // its working folder
};

struct RtspState {
  std::mutex mutex;
  std::map<std::string, Session> sessions;
};

// With `state.mutex` held: removes the camera's session, ends its process if it still runs,
// waits for it and removes its working folder.
void stop_locked(RtspState& state, const std::string& camera_id);

}  // namespace rtsp
