// Claude Desktop's configuration file as a file: calls at the same time, what killed calls
// leave, and links that are never followed or are edited where they lead.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <string>
#include <thread>

#include "agents/claude_desktop.h"
#include "claude_config_support.h"
#include "diagnostics_support.h"
#include "shell/fd_io.h"
#include "shell/text.h"

namespace {

namespace fs = std::filesystem;
using testing_support::ClaudeConfig;
using testing_support::entry_text;
using testing_support::kToken;
using testing_support::mode_of;
using testing_support::names_in;
using testing_support::slurp;
using testing_support::spit;
using testing_support::TempDir;

// Calls at the same time each write files of their own: every call succeeds, the last rename
// wins, and a reader only ever finds a whole file.
TEST_F(ClaudeConfig, ConcurrentCallsEachWriteTheirOwnFiles) {
  spit(file(), R"({"keep": 1})");
  constexpr int kCallers = 6, kRounds = 25;
  std::vector<std::string> tokens;
  for (int i = 0; i < kCallers; ++i) tokens.push_back("vlm_" + std::string(43, static_cast<char>('a' + i)));
  std::atomic<bool> done{false};
  std::atomic<int> failed{0}, torn{0}, reads{0};
  std::thread reader([&] {
    while (!done) {
      const auto text = slurp(file());
      const auto parsed = nlohmann::json::parse(text, nullptr, false);
      if (parsed.is_discarded() || parsed["keep"] != 1) ++torn;
      ++reads;
    }
  });
  std::vector<std::thread> callers;
  for (int i = 0; i < kCallers; ++i)
    callers.emplace_back([&, i] {
      for (int round = 0; round < kRounds; ++round)
        if (!install(tokens[i])) ++failed;
    });
  for (auto& caller : callers) caller.join();
  done = true;
  reader.join();
  EXPECT_EQ(failed, 0);
  EXPECT_EQ(torn, 0) << "of " << reads;
  const auto last = nlohmann::json::parse(slurp(file()));
  EXPECT_EQ(last["mcpServers"].size(), 1u);
  EXPECT_NE(std::find(tokens.begin(), tokens.end(), last["mcpServers"]["velmora"]["env"]["VELMORA_TOKEN"]),
            tokens.end());
  EXPECT_FALSE(nlohmann::json::parse(slurp(backup()), nullptr, false).is_discarded());
  EXPECT_EQ(names_in(dir()),
            (std::vector<std::string>{"claude_desktop_config.json", "claude_desktop_config.json.bak"}));
}

// Links in the backup's and the temporary files' places are never followed: the backup and
// the new file replace them.
TEST_F(ClaudeConfig, LinksAreNeverFollowed) {
  const std::string previous = R"({"keep": true})";
  const fs::path victim = t.path / "victim";
  const struct {
    const char* link;
    std::optional<std::string> error;
  } cases[] = {
      {"claude_desktop_config.json.bak", std::nullopt},
      {"claude_desktop_config.json.tmp", std::nullopt},
      {"claude_desktop_config.json.tmp-AAAAAAAAAAAA", std::nullopt},
  };
  for (const auto& c : cases) {
    fs::remove_all(dir());
    spit(file(), previous);
    spit(victim, "someone else's");
    ::chmod(victim.c_str(), 0644);
    fs::remove(dir() / c.link);
    fs::create_symlink(victim, dir() / c.link);
    const auto result = install();
    EXPECT_EQ(result.has_value(), !c.error) << c.link;
    if (c.error) {
      EXPECT_EQ(result, std::unexpected(std::string(*c.error))) << c.link;
    }
    EXPECT_EQ(slurp(victim), "someone else's") << c.link;
    EXPECT_EQ(mode_of(victim), 0644u) << c.link;
    if (c.error) {
      EXPECT_TRUE(fs::is_symlink(file())) << c.link;
      continue;
    }
    EXPECT_FALSE(fs::is_symlink(file())) << c.link;
    EXPECT_NE(slurp(file()).find(kToken), std::string::npos) << c.link;
    EXPECT_FALSE(fs::is_symlink(backup())) << c.link;
    EXPECT_EQ(slurp(backup()), previous) << c.link;
    EXPECT_EQ(mode_of(backup()), 0600u) << c.link;
  }
}

// A configuration kept as a link (by a dotfile manager) is edited where the link leads, with
// its backup beside it, and the link stays; a link to what is not a regular file of this user
// is not read, and nothing is written.
TEST_F(ClaudeConfig, ALinkedConfigIsEditedWhereItLeads) {
  const fs::path dotfiles = t.path / "dotfiles";
  const fs::path kept = dotfiles / "claude.json";
  fs::create_directories(dotfiles);
  fs::create_directories(dir());
  spit(kept, R"({"keep": true})");
  fs::create_symlink("../../dotfiles/claude.json", file());
  EXPECT_EQ(install(), file().string());
  EXPECT_EQ(fs::read_symlink(file()), "../../dotfiles/claude.json");
  EXPECT_NE(slurp(kept).find(kToken), std::string::npos);
  EXPECT_EQ(slurp(dotfiles / "claude.json.bak"), R"({"keep": true})");
  EXPECT_EQ(names_in(dotfiles), (std::vector<std::string>{"claude.json", "claude.json.bak"}));
  EXPECT_EQ(names_in(dir()), std::vector<std::string>{"claude_desktop_config.json"});

  const fs::path others = t.path / "others.json";
  spit(others, "{}");
  const bool chowned = ::chown(others.c_str(), 65534, 65534) == 0 && ::geteuid() != 65534;
  for (const fs::path& to : {fs::path("/dev/null"), dotfiles, t.path / "missing.json", others}) {
    if (to == others && !chowned) continue;  // no file of another user here
    fs::remove(file());
    fs::create_symlink(to, file());
    EXPECT_EQ(install(), std::unexpected(std::string(agents::kReadFailed))) << to;
    EXPECT_EQ(fs::read_symlink(file()), to);
    EXPECT_EQ(names_in(dir()), std::vector<std::string>{"claude_desktop_config.json"}) << to;
  }
  EXPECT_EQ(slurp(others), "{}");
  EXPECT_FALSE(fs::exists(t.path / "missing.json"));
}

// Killed calls leave at most temporary files of their own, which the next call removes; the
// file and its backup are always whole.
TEST_F(ClaudeConfig, WhatKilledCallsLeaveIsRemovedNextTime) {
  const std::string previous = R"({"keep": true})";
  spit(file(), previous);
  ASSERT_TRUE(install().has_value());
  for (int last_step = 1; last_step <= 5; ++last_step) {
    const std::string before = slurp(file()), backup_before = slurp(backup());
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      int steps = 0;
      (void)agents::install_claude_desktop("vlm_" + std::string(43, 'k'), file(),
                                           [&](std::function<void()> work) {
                                             work();
                                             if (++steps == last_step) ::kill(::getpid(), SIGKILL);
                                             return true;
                                           });
      ::_exit(0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << last_step;
    const std::string now = slurp(file()), backup_now = slurp(backup());
    EXPECT_TRUE(now == before || now.find("vlm_" + std::string(43, 'k')) != std::string::npos) << last_step;
    EXPECT_TRUE(backup_now == backup_before || backup_now == before) << last_step;
    ASSERT_TRUE(install().has_value()) << last_step;
    EXPECT_EQ(names_in(dir()),
              (std::vector<std::string>{"claude_desktop_config.json", "claude_desktop_config.json.bak"}))
        << last_step;
  }

  // Only regular files of the temporary names that no running call holds are ours.
  enum class Kind { kFile, kFolder, kLink, kHeldFile };
  const std::string prefix = "claude_desktop_config.json.tmp";
  const struct {
    std::string name;
    Kind kind;
    bool removed;
  } cases[] = {
      {prefix, Kind::kFile, true},
      {prefix + "-Ab3_x9-Ab3_x", Kind::kFile, true},
      {prefix + "-000000000000", Kind::kFile, true},
      {prefix + "-AAAAAAAAAAA", Kind::kFile, false},
      {prefix + "-AAAAAAAAAAAAA", Kind::kFile, false},
      {prefix + "-AAAAAA AAAAA", Kind::kFile, false},
      {prefix + ".AAAAAAAAAAAA", Kind::kFile, false},
      {"other.json.tmp-AAAAAAAAAAAA", Kind::kFile, false},
      {prefix + "-BBBBBBBBBBBB", Kind::kFolder, false},
      {prefix + "-CCCCCCCCCCCC", Kind::kLink, false},
      {prefix + "-DDDDDDDDDDDD", Kind::kHeldFile, false},  // a running call's
  };
  std::vector<std::string> expected = {"claude_desktop_config.json", "claude_desktop_config.json.bak"};
  shell::UniqueFd held;
  for (const auto& c : cases) {
    const fs::path path = dir() / c.name;
    if (c.kind == Kind::kFolder) {
      fs::create_directory(path);
    } else if (c.kind == Kind::kLink) {
      fs::create_symlink(t.path / "victim", path);
    } else {
      spit(path, "left by a call");
    }
    if (c.kind == Kind::kHeldFile) {
      held.reset(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
      ASSERT_EQ(::flock(held.get(), LOCK_EX), 0);
    }
    if (!c.removed) expected.push_back(c.name);
  }
  ASSERT_TRUE(install().has_value());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names_in(dir()), expected);
}

}  // namespace
