/*
 * Each toolkit signal updates over_ and leave_pending_ before any event reaches the handler
 * through send. leave only arms a pending leave, and flush_left reports it later unless motion,
 * drop_started or drop cleared it first.
 */
#include "shell/file_drag.h"

#include <utility>

namespace shell {

void FileDragTracker::send(FileDragEvent::Kind kind, std::vector<std::filesystem::path> paths) {
  if (handler_) handler_(FileDragEvent{kind, std::move(paths)});
}

void FileDragTracker::motion() {
  leave_pending_ = false;
  const bool entering = !over_;
  over_ = true;
  send(entering ? FileDragEvent::Kind::kEntered : FileDragEvent::Kind::kMoved);
}

uint64_t FileDragTracker::leave() {
  leave_pending_ = true;
  return ++ticket_;
}

void FileDragTracker::flush_left(uint64_t ticket) {
  // A stale ticket is ignored. After two calls to leave (tickets 1 and 2), only the flush carrying
  // 2 can act.
  if (!leave_pending_ || ticket != ticket_) return;
  leave_pending_ = false;
  if (!over_) return;
  over_ = false;
  send(FileDragEvent::Kind::kLeft);
}

void FileDragTracker::drop_started() { leave_pending_ = false; }

void FileDragTracker::drop(std::vector<std::filesystem::path> paths) {
  leave_pending_ = false;
  over_ = false;
  send(FileDragEvent::Kind::kDropped, std::move(paths));
}

}  // namespace shell
