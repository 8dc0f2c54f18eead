#include "rtsp/rtsp.h"

#include <signal.h>
#include <sys/wait.h>

namespace rtsp {

void stop_locked(RtspState& state, const std::string& camera_id) {
  auto it = state.sessions.find(camera_id);
  if (it == state.sessions.end()) return;
  Session session = std::move(it->second);
  state.sessions.erase(it);
  if (session.child > 0) {
    ::kill(session.child, SIGKILL);
    int status = 0;
    while (::waitpid(session.child, &status, 0) < 0 && errno == EINTR) {
    }
  }
  std::error_code ec;
  if (!session.directory.empty()) std::filesystem::remove_all(session.directory, ec);
}

}  // namespace rtsp
