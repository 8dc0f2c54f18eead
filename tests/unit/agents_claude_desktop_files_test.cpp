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

// The folder read from is the one written to. Something on the way replaced between the
// reading and the first change (the folder a link leads into, or the configured folder itself,
// each swapped for a link to another folder of the user's that holds a file of the same
// name) fails the call, and no file anywhere changes; replaced after that first change, the
// call goes on in the folder it read from.
TEST_F(ClaudeConfig, AFolderSwappedBetweenReadAndWriteLosesNoFile) {
  const std::string previous = R"({"keep": true})", other = "the user's other file";
  const fs::path others = t.path / "others", kept = others / "kept", elsewhere = t.path / "elsewhere";
  const struct {
    const char* name;
    bool through_link;
    int swap_after_step;  // 1: the reading; 2: the folder (the first change)
  } cases[] = {
      {"the folder a link leads into", true, 1},
      {"the configured folder", false, 1},
      {"the folder a link leads into, after the first change", true, 2},
      {"the configured folder, after the first change", false, 2},
  };
  for (const auto& c : cases) {
    fs::remove_all(t.path / "config");
    fs::remove_all(others);
    fs::remove_all(elsewhere);
    fs::create_directories(kept);
    fs::create_directories(dir());
    fs::create_directories(elsewhere);
    // The folder that is swapped, the path that then leads elsewhere, and the file's name.
    const fs::path swapped = c.through_link ? kept : dir();
    const std::string name = c.through_link ? "claude.json" : file().filename().string();
    spit(swapped / name, previous);
    spit(elsewhere / name, other);
    if (c.through_link) fs::create_symlink(kept / name, file());
    const fs::path moved = swapped.string() + "-moved";
    int steps = 0;
    const agents::RunStep swap_between = [&](std::function<void()> work) {
      work();
      if (++steps == c.swap_after_step) {
        fs::rename(swapped, moved);
        fs::create_directory_symlink(elsewhere, swapped);
      }
      return true;
    };
    const auto result = agents::install_claude_desktop(kToken, file(), swap_between);
    EXPECT_EQ(slurp(elsewhere / name), other) << c.name;
    EXPECT_EQ(names_in(elsewhere), std::vector<std::string>{name}) << c.name;
    if (c.swap_after_step == 1) {
      EXPECT_EQ(result, std::unexpected(std::string(agents::kReadFailed))) << c.name;
      EXPECT_EQ(slurp(moved / name), previous) << c.name;
      EXPECT_EQ(names_in(moved), std::vector<std::string>{name}) << c.name;
    } else {
      EXPECT_EQ(result, file().string()) << c.name;
      EXPECT_NE(slurp(moved / name).find(kToken), std::string::npos) << c.name;
      EXPECT_EQ(slurp(moved / (name + ".bak")), previous) << c.name;
    }
  }
}

// Every link on the way from the file's place to the file is the user's own, and so is the
// file: a link of another account anywhere in the chain (the first, one it leads to, or a link
// to a folder among them) would let that account choose which of the user's files receives the
// token. Then nothing is read or written. (Another account's links are simulated by the owner
// check.)
TEST_F(ClaudeConfig, EveryLinkOnTheWayIsTheUsersOwn) {
  const std::string previous = R"({"keep": true})";
  const fs::path links = t.path / "links", dotfiles = t.path / "dotfiles", kept = dotfiles / "claude.json";
  fs::create_directories(dir());
  fs::create_directories(links);
  fs::create_directories(dotfiles);
  // file() -> links/middle -> links/folder/claude.json, where links/folder -> dotfiles.
  fs::create_symlink("../../links/middle", file());
  fs::create_symlink("folder/./claude.json", links / "middle");
  fs::create_directory_symlink(dotfiles, links / "folder");
  const auto inode = [](const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_ino;
  };
  const struct {
    const char* foreign;
    fs::path path;
  } cases[] = {
      {"the link in the file's place", file()},
      {"the link it leads to", links / "middle"},
      {"a link to a folder on the way", links / "folder"},
      {"the file at the end", kept},
      {"nothing", ""},
  };
  for (const auto& c : cases) {
    fs::remove(dotfiles / "claude.json.bak");
    spit(kept, previous);
    const ino_t foreign = c.path.empty() ? 0 : inode(c.path);
    const agents::Owned owned = [&](const struct stat& st) { return st.st_ino != foreign; };
    const auto result = agents::install_claude_desktop(kToken, file(), {}, owned);
    EXPECT_EQ(fs::read_symlink(file()), "../../links/middle") << c.foreign;
    EXPECT_EQ(names_in(dir()), std::vector<std::string>{"claude_desktop_config.json"}) << c.foreign;
    if (c.path.empty()) {
      EXPECT_EQ(result, file().string());
      EXPECT_NE(slurp(kept).find(kToken), std::string::npos);
      EXPECT_EQ(slurp(dotfiles / "claude.json.bak"), previous);
      continue;
    }
    EXPECT_EQ(result, std::unexpected(std::string(agents::kReadFailed))) << c.foreign;
    EXPECT_EQ(slurp(kept), previous) << c.foreign;
    EXPECT_EQ(names_in(dotfiles), std::vector<std::string>{"claude.json"}) << c.foreign;
  }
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
