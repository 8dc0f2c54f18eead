// Watches whether the window's web content still answers. Two signs count: WebKit's own
// report that the web process is unresponsive (it notices when input or other calls go
// unanswered), and a small question the shell asks the page itself when it has not heard from
// it for a while (so a page hung while nobody touches the window is noticed too). Any message of
// the page's own is heard as an answer, so a page that talks (the signed-in page polls every
// 20 s) is never asked. When either sign has gone unanswered for `unresponsive_for`, the web
// content is to be ended once, so the window can show its page again; a long but normal task
// answers well within that time. Portable: the backend feeds it what it sees, looks again at
// `due` and acts on what `tick` answers.
#pragma once
#include <chrono>
#include <cstdint>
#include <optional>

namespace shell {

// Web content that has not answered for this long is ended. WebKit's own check calls a
// process unresponsive after 3 s; the page's longest normal tasks take a few seconds, and a
// machine busy enough to starve the page of CPU for a while must not have it ended.
inline constexpr std::chrono::seconds kWebContentSilenceLimit{30};

struct WebWatchdogLimits {
  // From the last word heard from the page (an answer or a message of its own) to the next
  // question: longer than the signed-in page's 20 s between polls, so that page is not asked.
  std::chrono::milliseconds probe_every{25'000};
  std::chrono::milliseconds unresponsive_for{kWebContentSilenceLimit};
};

// How long the window's web content had answered nothing when the watchdog last ended it (zero
// before any end): the backend notes it (`unanswered_for`) just before it reports
// RunEvent::kWebContentEnded. It is the limit or up to a question's interval more.
std::chrono::milliseconds last_web_content_silence();
void note_web_content_silence(std::chrono::milliseconds silent);

class WebWatchdog {
 public:
  using Clock = std::chrono::steady_clock;
  using Limits = WebWatchdogLimits;

  explicit WebWatchdog(Clock::time_point now, Limits limits = {});

  enum class Action { kNone, kProbe, kEnd };
  // What to do now. kProbe: ask the page, then report the answer with `probe_answered(probe())`.
  // kEnd: end the web content (answered once; nothing more until `restarted`).
  Action tick(Clock::time_point now);
  uint64_t probe() const { return probe_id_; }
  // Any reply to a question (an error included) is an answer; one to an older question is not.
  void probe_answered(uint64_t id, Clock::time_point now);
  // A message of the page's own (sent from its main thread): it answers the question asked, if
  // any, and the next is asked `probe_every` after it.
  void heard(Clock::time_point now);
  // WebKit's report.
  void responsive(bool yes, Clock::time_point now);
  // When `tick` next has something to do (a question or an end) unless something is heard
  // first; none after an end until `restarted`. Looking only then lets an idle window sleep.
  std::optional<Clock::time_point> due() const;
  // A new web content process takes over (after a crash or an end): everything starts over.
  void restarted(Clock::time_point now);
  // The page has asked to print: it waits, unanswering, for the print dialog the window shows,
  // however long the user keeps it open, so it is not ended meanwhile. When printing is over,
  // the count of its silence starts over.
  void printing(bool yes, Clock::time_point now);
  // How long the web content has not answered (zero while it answers).
  std::chrono::milliseconds silent_for(Clock::time_point now) const;
  // How long since its last sign of life (an answer, WebKit's report that it answers again, its
  // start): what the watchdog really waited when it ends content, since a page may stop
  // answering up to a question's interval before it is asked.
  std::chrono::milliseconds unanswered_for(Clock::time_point now) const;
  const Limits& limits() const { return limits_; }

 private:
  Limits limits_;
  std::optional<Clock::time_point> unresponsive_since_;  // WebKit's report
  std::optional<Clock::time_point> asked_at_;            // the question not answered yet
  Clock::time_point next_probe_;
  Clock::time_point last_answer_;
  uint64_t probe_id_ = 0;
  bool ended_ = false;
  bool printing_ = false;
};

}  // namespace shell
