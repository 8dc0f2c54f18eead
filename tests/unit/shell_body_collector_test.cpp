// Request bodies of unknown length are collected in blocks and joined once.
#include <gtest/gtest.h>

#include <cstring>

#include "shell/body_collector.h"

namespace {

// Feeds `body` to a collector in reads of at most `read_size` bytes, as a stream would.
std::optional<std::string> collect(const std::string& body, size_t first_block, size_t block,
                                   size_t read_size, size_t limit) {
  shell::BodyCollector collector(limit, first_block, block);
  for (size_t at = 0; at < body.size();) {
    const auto space = collector.space();
    const size_t n = std::min({space.size(), read_size, body.size() - at});
    std::memcpy(space.data(), body.data() + at, n);
    at += n;
    if (!collector.commit(n)) return std::nullopt;
  }
  return collector.take();
}

TEST(BodyCollector, BodiesComeOutWholeAndInOrderAcrossBlocks) {
  std::string body(10 * 1024 + 7, '\0');
  for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>(i * 131 % 251);
  struct Case {
    size_t size;
    size_t first_block;
    size_t block;
    size_t read_size;
  };
  const Case cases[] = {
      {0, 64, 1024, 1024},       {1, 64, 1024, 1024},    {64, 64, 1024, 1024},   {65, 64, 1024, 1024},
      {1088, 64, 1024, 1024},    {1089, 64, 1024, 1024}, {10247, 64, 1024, 100}, {10247, 100, 1024, 4096},
      {10247, 4096, 1024, 1024}, {10247, 1, 1, 3},
  };
  for (const auto& c : cases) {
    const std::string part = body.substr(0, c.size);
    EXPECT_EQ(collect(part, c.first_block, c.block, c.read_size, body.size()), part)
        << c.size << " bytes, blocks of " << c.first_block << " then " << c.block << ", reads of "
        << c.read_size;
  }
}

TEST(BodyCollector, ABodyPastTheLimitIsRefused) {
  const std::string body(3000, 'x');
  EXPECT_EQ(collect(body, 64, 1024, 512, 3000), body);
  EXPECT_EQ(collect(body, 64, 1024, 512, 2999), std::nullopt);
  EXPECT_EQ(collect(body, 4096, 4096, 4096, 1), std::nullopt);
}

}  // namespace
