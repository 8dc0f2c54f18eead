// The watchdog ends web content only when it stays silent for the whole limit: not during a
// long but normal task, not for an answer to an older question, and once per web process; the
// page's own messages answer too, and it names the moments it must look.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "shell/web_watchdog.h"

namespace {

using shell::WebWatchdog;
using Action = WebWatchdog::Action;
using namespace std::chrono_literals;

// A script of what happens, second by second from the start; "tick" lines say what the
// watchdog answered at that moment.
struct Step {
  int at_s;
  std::string what;  // "tick", "answer" (the latest question), "answer-old", "heard" (a message
                     // of the page's own), "unresponsive", "responsive", "restarted", "printing",
                     // "printed", "due"
  Action expected = Action::kNone;
  int due_s = -1;  // for "due": when the watchdog next has something to do (-1: never)
};

struct Case {
  const char* name;
  std::vector<Step> steps;
};

void play(const Case& c) {
  const auto start = WebWatchdog::Clock::time_point{} + 1000s;
  WebWatchdog w(start, {.probe_every = 10s, .unresponsive_for = 25s});
  std::vector<uint64_t> asked;  // the questions, in order
  for (const Step& s : c.steps) {
    const auto now = start + std::chrono::seconds(s.at_s);
    if (s.what == "tick") {
      const Action action = w.tick(now);
      EXPECT_EQ(action, s.expected) << c.name << " at " << s.at_s << " s";
      if (action == Action::kProbe) asked.push_back(w.probe());
    } else if (s.what == "answer") {
      w.probe_answered(asked.back(), now);
    } else if (s.what == "answer-old") {
      w.probe_answered(asked.at(asked.size() - 2), now);
    } else if (s.what == "unresponsive" || s.what == "responsive") {
      w.responsive(s.what == "responsive", now);
    } else if (s.what == "heard") {
      w.heard(now);
    } else if (s.what == "restarted") {
      w.restarted(now);
    } else if (s.what == "due") {
      const auto due = w.due();
      EXPECT_EQ(due ? std::chrono::duration_cast<std::chrono::seconds>(*due - start).count() : -1, s.due_s)
          << c.name << " at " << s.at_s << " s";
    } else if (s.what == "printing" || s.what == "printed") {
      w.printing(s.what == "printing", now);
    }
  }
}

TEST(WebWatchdog, EndsOnlyContentThatStaysSilent) {
  const std::vector<Case> cases = {
      {"a page that answers is asked again and again and never ended",
       {{9, "tick"},
        {10, "tick", Action::kProbe},
        {11, "answer"},
        {20, "tick"},
        {21, "tick", Action::kProbe},
        {22, "answer"},
        {60, "tick", Action::kProbe}}},
      {"a hung page is ended once, 25 s after the question it left unanswered",
       {{10, "tick", Action::kProbe}, {34, "tick"}, {35, "tick", Action::kEnd}, {40, "tick"}, {90, "tick"}}},
      {"a long but normal task (24 s) is left alone",
       {{10, "tick", Action::kProbe},
        {33, "tick"},
        {34, "answer"},
        {36, "tick"},
        {44, "tick", Action::kProbe},
        {45, "answer"},
        {80, "tick", Action::kProbe}}},
      {"WebKit's report alone ends content silent for the limit, however the questions went",
       {{10, "tick", Action::kProbe},
        {11, "answer"},
        {12, "unresponsive"},
        {21, "tick", Action::kProbe},
        {22, "answer"},
        {36, "tick", Action::kProbe},
        {37, "tick", Action::kEnd}}},
      {"WebKit reporting the process answering again resets its count",
       {{2, "unresponsive"},
        {20, "responsive"},
        {30, "unresponsive"},
        {50, "tick", Action::kProbe},
        {51, "tick"},
        {52, "answer"},
        {52, "responsive"},
        {80, "tick", Action::kProbe}}},
      {"an answer to an older question does not stand for the one asked now",
       {{10, "tick", Action::kProbe},
        {11, "restarted"},
        {21, "tick", Action::kProbe},
        {22, "answer-old"},
        {45, "tick"},
        {46, "tick", Action::kEnd}}},
      {"after an end, the new web process is watched afresh",
       {{10, "tick", Action::kProbe},
        {35, "tick", Action::kEnd},
        {36, "restarted"},
        {45, "tick"},
        {46, "tick", Action::kProbe},
        {47, "answer"},
        {80, "tick", Action::kProbe}}},
      {"a page waiting minutes on a print dialog is not ended, and is watched afresh after it",
       {{10, "tick", Action::kProbe},
        {12, "printing"},
        {13, "unresponsive"},
        {13, "due", Action::kNone, -1},
        {40, "tick"},
        {200, "tick"},
        {210, "printed"},
        {210, "due", Action::kNone, 220},
        {211, "answer"},
        {219, "tick"},
        {220, "tick", Action::kProbe},
        {244, "tick"},
        {245, "tick", Action::kEnd}}},
  };
  for (const Case& c : cases) play(c);
}

// A page that talks is never asked; one that goes quiet is asked and ended as before. The
// backend looks only at `due`, so that moment must be each question's and each end's.
TEST(WebWatchdog, ThePagesOwnMessagesAnswerAndItLooksOnlyWhenDue) {
  const std::vector<Case> cases = {
      {"a page that sends a message more often than the questions come is never asked",
       {{0, "due", Action::kNone, 10},
        {8, "heard"},
        {8, "due", Action::kNone, 18},
        {10, "tick"},
        {16, "heard"},
        {18, "tick"},
        {24, "heard"},
        {33, "tick"},
        {34, "tick", Action::kProbe}}},
      {"a message answers the question asked",
       {{10, "tick", Action::kProbe},
        {10, "due", Action::kNone, 35},
        {30, "heard"},
        {30, "due", Action::kNone, 40},
        {35, "tick"},
        {40, "tick", Action::kProbe}}},
      {"a page that goes quiet is asked and ended when due, and then watched no more",
       {{5, "heard"},
        {15, "due", Action::kNone, 15},
        {15, "tick", Action::kProbe},
        {15, "due", Action::kNone, 40},
        {40, "tick", Action::kEnd},
        {41, "heard"},
        {41, "due", Action::kNone, -1},
        {50, "restarted"},
        {50, "due", Action::kNone, 60}}},
      {"WebKit's report brings the end forward to its own limit",
       {{2, "unresponsive"},
        {2, "due", Action::kNone, 10},
        {10, "tick", Action::kProbe},
        {10, "due", Action::kNone, 27},
        {27, "tick", Action::kEnd}}},
  };
  for (const Case& c : cases) play(c);
}

}  // namespace

namespace {

// What the watchdog really waited when it ends content: from the page's last sign of life, not
// from the question it left unanswered, which may come up to a question's interval later.
TEST(WebWatchdog, WaitedFromTheLastSignOfLife) {
  struct WaitCase {
    const char* name;
    int answered_at_s;  // the last answer (-1: none since the start)
    int ended_at_s;
    int waited_s;
    int heard_at_s = -1;  // the page's last message of its own (-1: none)
  };
  const std::vector<WaitCase> cases = {
      {"never answered since the start: from the start", -1, 35, 35},
      {"answered, then hung before the next question", 11, 46, 35},
      {"a message of its own, then hung: from the message", -1, 42, 35, 7},
  };
  for (const WaitCase& c : cases) {
    const auto start = WebWatchdog::Clock::time_point{} + 1000s;
    WebWatchdog w(start, {.probe_every = 10s, .unresponsive_for = 25s});
    const auto at = [&](int s) { return start + std::chrono::seconds(s); };
    Action ended = Action::kNone;
    for (int s = 1; s <= c.ended_at_s; ++s) {
      if (s == c.heard_at_s) w.heard(at(s));
      ended = w.tick(at(s));
      if (ended == Action::kProbe && s == c.answered_at_s - 1)
        w.probe_answered(w.probe(), at(c.answered_at_s));
      if (ended == Action::kEnd) {
        EXPECT_EQ(s, c.ended_at_s) << c.name;
        break;
      }
    }
    EXPECT_EQ(ended, Action::kEnd) << c.name;
    EXPECT_EQ(w.unanswered_for(at(c.ended_at_s)), std::chrono::seconds(c.waited_s)) << c.name;
  }
}

}  // namespace
