// Request bodies written to a file as they arrive: the file is locked against sweeps while it
// is written, and a body past the limit is cut off at once.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>

#include "diagnostics_support.h"
#include "shell/body_file.h"
#include "shell/files.h"

namespace {

namespace fs = std::filesystem;

uint64_t size_on_disk(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : UINT64_MAX;
}

// While a body is written, a sweep of leftovers passes its file by; once the body has passed
// the limit, no more of it is read and what was written goes at once, not when the body ends.
TEST(BodyFile, LockedWhileWrittenAndCutOffPastTheLimit) {
  testing_support::TempDir t;
  auto file = shell::BodyFile::create({t.path / "live", ".live-", 1000});
  ASSERT_TRUE(file) << file.error();
  EXPECT_FALSE(shell::remove_unlocked_file(file->path()));
  ASSERT_TRUE(fs::exists(file->path()));

  std::vector<uint64_t> sizes_seen;  // the file's size at each read
  const bool read = file->fill([&](std::span<char> buffer) -> std::optional<size_t> {
    sizes_seen.push_back(size_on_disk(file->path()));
    const size_t n = std::min<size_t>(buffer.size(), 600);
    std::memset(buffer.data(), 'x', n);
    return sizes_seen.size() <= 10 ? n : 0;
  });
  EXPECT_TRUE(read);
  EXPECT_TRUE(file->over_limit());
  EXPECT_EQ(sizes_seen, (std::vector<uint64_t>{0, 600})) << "reads went on past the limit";
  EXPECT_EQ(size_on_disk(file->path()), 0u);
  EXPECT_FALSE(file->write_error());
}

}  // namespace
