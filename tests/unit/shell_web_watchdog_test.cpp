// The watchdog ends web content only when it stays silent for the whole limit: not during a
// long but normal task, not for an answer to an older question, and once per web process.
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
  std::string what;  // "tick", "answer" (the latest question), "answer-old", "unresponsive",
                     // "responsive", "restarted", "printing", "printed"
  Action expected = Action::kNone;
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
    } else if (s.what == "restarted") {
      w.restarted(now);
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
        {40, "tick"},
        {200, "tick"},
        {210, "printed"},
        {211, "answer"},
        {219, "tick"},
        {220, "tick", Action::kProbe},
        {244, "tick"},
        {245, "tick", Action::kEnd}}},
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
  };
  const std::vector<WaitCase> cases = {
      {"never answered since the start: from the start", -1, 35, 35},
      {"answered, then hung before the next question", 11, 46, 35},
  };
  for (const WaitCase& c : cases) {
    const auto start = WebWatchdog::Clock::time_point{} + 1000s;
    WebWatchdog w(start, {.probe_every = 10s, .unresponsive_for = 25s});
    const auto at = [&](int s) { return start + std::chrono::seconds(s); };
    Action ended = Action::kNone;
    for (int s = 1; s <= c.ended_at_s; ++s) {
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
