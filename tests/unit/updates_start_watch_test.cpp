// The watch over an installed update's first start: a process that ends after its restart's
// `execv` before the new program swept the kept one away gets the previous program back,
// started again; a new program that starts is left alone.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "diagnostics_support.h"
#include "log_lines.h"
#include "updates/updater.h"

namespace {

namespace fs = std::filesystem;
using testing_support::slurp;
using testing_support::spit;

fs::path fixture(const std::string& kind) {
  return fs::path(VELMORA_UPDATE_FIXTURES) / ("update-fixture-" + kind);
}

std::string replaced(std::string bytes, std::string_view from, std::string_view to) {
  const auto at = bytes.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) bytes.replace(at, from.size(), to);
  return bytes;
}

// A program file and the previous program an install kept beside it, as `replace_executable`
// leaves them, and a process that watches, then restarts into the program file.
struct Installed {
  testing_support::TempDir t;
  fs::path target = t.path / "app" / "velmora-desktop";
  fs::path previous = t.path / "app" / ".velmora-desktop.update-AbC123";
  fs::path note = t.path / "data" / updates::kFailedStartNote;
  fs::path mark = t.path / "ran";  // each start of the fixture program adds a line
  std::string old_program = slurp(fixture("dynamic"));

  explicit Installed(const std::string& update) {
    spit(target, update);
    spit(previous, old_program);
    fs::create_directories(note.parent_path());
    ::chmod(target.c_str(), 0755);
    ::chmod(previous.c_str(), 0755);
  }

  // Forks a process that starts the watch and then `execv`s the program file, as a restart
  // does (or, with `exec` false, ends without one); answers how it ended, once the watch (and
  // whatever it started) has ended too: this process adopts them.
  int restart(bool exec, bool new_program_sweeps) {
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::setenv("UPDATE_FIXTURE_MARK", mark.c_str(), 1);
      if (new_program_sweeps) ::setenv("UPDATE_FIXTURE_SWEEP", previous.c_str(), 1);
      auto guard = updates::StartGuard::watch(target, previous, note);
      if (!guard) ::_exit(3);
      if (exec) {
        char* argv[] = {const_cast<char*>(target.c_str()), nullptr};
        ::execv(target.c_str(), argv);
      }
      ::_exit(4);  // no destructor runs: the guard does not stand down
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    int ignored = 0;
    while (::waitpid(-1, &ignored, 0) > 0 || errno == EINTR) {
    }
    return status;
  }
};

TEST(StartWatch, AnUpdateThatDiesBeforeItsStartGetsThePreviousProgramBackStarted) {
  const std::string program = slurp(fixture("dynamic"));
  const struct {
    const char* what;
    std::string update;
    bool exec;
  } cases[] = {
      {"dies in the loader (a newer C library)", replaced(program, "GLIBC_2.34", "GLIBC_2.99"), true},
      {"dies at its first instruction (cut short)", program.substr(0, 1024), true},
      {"the process ended before the restart's execv", program + "new", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Installed app(c.update);
    const int status = app.restart(c.exec, false);
    EXPECT_FALSE(WIFEXITED(status) && WEXITSTATUS(status) == 3) << "no watch";
    EXPECT_EQ(slurp(app.mark), "ran\n");  // the previous program, started again
    EXPECT_EQ(slurp(app.target), app.old_program);
    EXPECT_FALSE(fs::exists(app.previous));
    EXPECT_TRUE(fs::exists(app.note));
    struct stat st {};
    ::stat(app.target.c_str(), &st);
    EXPECT_EQ(st.st_mode & 0777, 0755u);
    // The old program logs what happened at its start, once.
    testing_support::log_file();
    testing_support::LogLines log;
    updates::note_failed_start(app.note.parent_path());
    updates::note_failed_start(app.note.parent_path());
    EXPECT_EQ(log.lines(),
              std::vector<std::string>{"[update] the installed update did not start; the previous "
                                       "program was put back and started"});
    EXPECT_FALSE(fs::exists(app.note));
  }
}

// A new program that gets as far as its start-up sweep keeps its place, even when it ends at
// once; the watch neither puts anything back nor starts anything.
TEST(StartWatch, AnUpdateThatStartsIsLeftAlone) {
  const std::string update = slurp(fixture("static-pie")) + "new";
  Installed app(update);
  const int status = app.restart(true, true);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(slurp(app.mark), "ran\n");  // the new program itself
  EXPECT_EQ(slurp(app.target), update);
  EXPECT_FALSE(fs::exists(app.previous));
  EXPECT_FALSE(fs::exists(app.note));
}

// Once the watch has started it holds nothing of the program's: a lock the program held (as
// its instance lock) is free as soon as the program lets go of it, so the restarted program
// can take it.
TEST(StartWatch, HoldsNoneOfTheProgramsDescriptors) {
  Installed app(slurp(fixture("dynamic")) + "new");
  const fs::path lock_file = app.t.path / "instance.lock";
  int held = ::open(lock_file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  auto guard = updates::StartGuard::watch(app.target, app.previous, app.note);
  ASSERT_TRUE(guard.has_value()) << guard.error();
  ::close(held);
  const int again = ::open(lock_file.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(again, 0);
  EXPECT_EQ(::flock(again, LOCK_EX | LOCK_NB), 0) << "the watch holds the lock";
  ::close(again);
  guard->stand_down();
}

}  // namespace
