// Drags of files from outside the application over a window, as the platform reports them,
// and the small state machine that turns a toolkit's drag signals into those events.
#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <vector>

namespace shell {

struct FileDragEvent {
  enum class Kind {
    kEntered,  // a drag carrying files has come over the window
    kMoved,    // it moves inside the window
    kLeft,     // it has left the window without a drop
    kDropped,  // it was dropped; `paths` holds the dropped local paths, in order
  };
  Kind kind = Kind::kEntered;
  std::vector<std::filesystem::path> paths;
};

using FileDragHandler = std::function<void(const FileDragEvent&)>;

// GTK 3 reports a drop as "leave" followed by "drop", and the dropped paths arrive later
// still (as late as the dragging program answers). The tracker therefore defers a leave: the
// toolkit glue schedules `flush_left(ticket)` a moment after `leave` returns its ticket; a
// motion or the start of a drop that comes first cancels it. Main thread only.
class FileDragTracker {
 public:
  explicit FileDragTracker(FileDragHandler handler) : handler_(std::move(handler)) {}

  // A claimed drag moves over the window: "entered" the first time, "moved" afterwards.
  void motion();
  // The drag left the window, or is about to drop. Returns the ticket to flush later.
  uint64_t leave();
  // The deferred leave is due: "left", unless a motion or a drop came since.
  void flush_left(uint64_t ticket);
  // The claimed drag is being dropped on the window; its paths follow with `drop`.
  void drop_started();
  // The paths of the dropped drag have arrived; `paths` may be empty (no usable data).
  void drop(std::vector<std::filesystem::path> paths);

  bool over() const { return over_; }

 private:
  void send(FileDragEvent::Kind kind, std::vector<std::filesystem::path> paths = {});

  FileDragHandler handler_;
  bool over_ = false;
  bool leave_pending_ = false;
  uint64_t ticket_ = 0;
};

}  // namespace shell
