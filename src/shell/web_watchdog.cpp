/*
 * Keeps the state behind the watchdog: when WebKit reported the content unresponsive, when the
 * open question was asked, when the next question is due, the last answer, and a question counter
 * that lets late answers be ignored. `tick` ends the content once, when the earlier of the two
 * silence starts is older than the limit; otherwise it asks a question when one is due and none is
 * open. `due` reports that same instant so the backend can sleep until then. The other calls reset
 * the parts they touch, and a process-wide atomic keeps the silence noted at the last end.
 */
#include "shell/web_watchdog.h"

#include <algorithm>
#include <atomic>

namespace shell {

namespace {
// Atomic, so it can be stored and loaded from any thread without a lock.
std::atomic<int64_t> g_last_silence_ms{0};
}  // namespace

std::chrono::milliseconds last_web_content_silence() {
  return std::chrono::milliseconds(g_last_silence_ms.load());
}

void note_web_content_silence(std::chrono::milliseconds silent) { g_last_silence_ms.store(silent.count()); }

WebWatchdog::WebWatchdog(Clock::time_point now, Limits limits)
    : limits_(limits), next_probe_(now + limits.probe_every), last_answer_(now) {}

std::chrono::milliseconds WebWatchdog::unanswered_for(Clock::time_point now) const {
  // A `now` earlier than the last answer gives zero rather than a negative length.
  if (now < last_answer_) return std::chrono::milliseconds(0);
  return std::chrono::duration_cast<std::chrono::milliseconds>(now - last_answer_);
}

std::chrono::milliseconds WebWatchdog::silent_for(Clock::time_point now) const {
  std::optional<Clock::time_point> since = unresponsive_since_;
  // Silence counts from the earlier of the two starts: WebKit's report at 10 s and a question
  // asked at 5 s make it silent since 5 s.
  if (asked_at_) since = since ? std::min(*since, *asked_at_) : *asked_at_;
  if (!since || now < *since) return std::chrono::milliseconds(0);
  return std::chrono::duration_cast<std::chrono::milliseconds>(now - *since);
}

WebWatchdog::Action WebWatchdog::tick(Clock::time_point now) {
  if (ended_ || printing_) return Action::kNone;
  if (silent_for(now) >= limits_.unresponsive_for) {
    ended_ = true;
    return Action::kEnd;
  }
  // Only one question is open at a time; the next waits until this one is answered or the content
  // ends.
  if (asked_at_ || now < next_probe_) return Action::kNone;
  asked_at_ = now;
  // The caller reads this new number through `probe()`, so an answer carrying an earlier number is
  // ignored.
  ++probe_id_;
  return Action::kProbe;
}

void WebWatchdog::probe_answered(uint64_t id, Clock::time_point now) {
  // A stale number, or no question open (for instance after `printing(false)` or `restarted`),
  // changes nothing.
  if (id != probe_id_ || !asked_at_) return;
  asked_at_.reset();
  last_answer_ = now;
  next_probe_ = now + limits_.probe_every;
}

void WebWatchdog::heard(Clock::time_point now) {
  asked_at_.reset();
  last_answer_ = now;
  next_probe_ = now + limits_.probe_every;
}

std::optional<WebWatchdog::Clock::time_point> WebWatchdog::due() const {
  if (ended_ || printing_) return std::nullopt;
  std::optional<Clock::time_point> silent_since = unresponsive_since_;
  if (asked_at_) silent_since = silent_since ? std::min(*silent_since, *asked_at_) : *asked_at_;
  // With a question open there is nothing new to ask, so only the end counts, and `max()` stands
  // for never: asked at 100 s with a 30 s limit, it is due at 130 s.
  const Clock::time_point question = asked_at_ ? Clock::time_point::max() : next_probe_;
  return silent_since ? std::min(question, *silent_since + limits_.unresponsive_for) : question;
}

void WebWatchdog::responsive(bool yes, Clock::time_point now) {
  if (yes) {
    unresponsive_since_.reset();
    last_answer_ = now;
  } else if (!unresponsive_since_) {
    // A repeated report keeps the first one's time, so the silence is not pushed later.
    unresponsive_since_ = now;
  }
}

void WebWatchdog::printing(bool yes, Clock::time_point now) {
  printing_ = yes;
  if (yes) return;
  // What went unanswered while the page waited for the dialog does not count.
  unresponsive_since_.reset();
  asked_at_.reset();
  ++probe_id_;
  next_probe_ = now + limits_.probe_every;
  last_answer_ = now;
}

void WebWatchdog::restarted(Clock::time_point now) {
  unresponsive_since_.reset();
  asked_at_.reset();
  ++probe_id_;  // answers to questions asked of the old content no longer count
  next_probe_ = now + limits_.probe_every;
  last_answer_ = now;
  // Cleared, so `tick` can end the new content too.
  ended_ = false;
}

}  // namespace shell
