// Owner-only folders and folder listings that go on past an entry the system fails to read.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>

#include "diagnostics_support.h"
#include "shell/files.h"

namespace {

namespace fs = std::filesystem;
using testing_support::mode_of;
using testing_support::TempDir;

TEST(PrivateDir, CreatesOrClosesTheFolder) {
  TempDir t;
  ::umask(022);
  // New, in an existing folder (as the data and cache folders of an ordinary first run).
  for (const char* name : {"data", "cache"}) {
    ASSERT_TRUE(shell::make_private_dir(t.path / name));
    EXPECT_EQ(mode_of(t.path / name), 0700u) << name;
  }
  // New, with missing parents (which keep the ordinary permissions).
  const fs::path fresh = t.path / "share" / "app";
  ASSERT_TRUE(shell::make_private_dir(fresh));
  EXPECT_EQ(mode_of(fresh), 0700u);
  EXPECT_EQ(mode_of(t.path / "share"), 0755u);
  // An existing folder that others could read is closed.
  const fs::path open = t.path / "open";
  fs::create_directory(open);
  ::chmod(open.c_str(), 0755);
  ASSERT_TRUE(shell::make_private_dir(open));
  EXPECT_EQ(mode_of(open), 0700u);
  // A file in its place is no folder.
  std::ofstream(t.path / "file") << "x";
  EXPECT_FALSE(shell::make_private_dir(t.path / "file"));
  EXPECT_FALSE(shell::make_private_dir(""));
}

TEST(PrivateDir, LeavesAnotherAccountsFolderAlone) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs to hand a folder to another account";
  TempDir t;
  const fs::path theirs = t.path / "theirs";
  fs::create_directory(theirs);
  ::chmod(theirs.c_str(), 0755);
  ASSERT_EQ(::chown(theirs.c_str(), 65534, 65534), 0);
  EXPECT_TRUE(shell::make_private_dir(theirs));
  EXPECT_EQ(mode_of(theirs), 0755u);
}

// Fails the second read of a listing once, as a broken directory block would.
int g_reads = 0;
dirent* read_failing_once(DIR* dir) {
  if (++g_reads == 2) {
    errno = EIO;
    return nullptr;
  }
  return ::readdir(dir);
}
// Fails every read after the first.
dirent* read_failing_for_good(DIR* dir) {
  if (++g_reads >= 2) {
    errno = EIO;
    return nullptr;
  }
  return ::readdir(dir);
}

TEST(FolderEntries, AFailedReadSkipsOnlyThatEntry) {
  TempDir t;
  for (const char* name : {"a", "b", "c", "d"}) std::ofstream(t.path / name) << name;
  const auto names = [](const std::vector<fs::path>& paths) {
    std::vector<std::string> out;
    for (const auto& p : paths) out.push_back(p.filename().string());
    std::sort(out.begin(), out.end());
    return out;
  };
  EXPECT_EQ(names(shell::folder_entries(t.path)), (std::vector<std::string>{"a", "b", "c", "d"}));
  // The system's listing hands entries over in blocks; one failed read loses nothing it had.
  g_reads = 0;
  EXPECT_EQ(names(shell::folder_entries(t.path, read_failing_once)).size(), 4u);
  // A folder that keeps failing ends the listing instead of looping.
  g_reads = 0;
  EXPECT_LE(shell::folder_entries(t.path, read_failing_for_good).size(), 1u);
  EXPECT_TRUE(shell::folder_entries(t.path / "absent").empty());
}

}  // namespace
