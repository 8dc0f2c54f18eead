// A request body of unknown length, read in blocks and joined once at the end: nothing is
// copied while the body grows, and the joined body is one allocation of its exact size. The
// first block is small, for the many small bodies; later ones are large. It refuses to grow
// past a limit.
#pragma once
#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace shell {

class BodyCollector {
 public:
  explicit BodyCollector(size_t limit, size_t first_block = size_t{64} << 10, size_t block = size_t{1} << 20);

  // Room for the next read: the free rest of the current block (a new one when it is full).
  std::span<char> space();
  // Counts `n` bytes just read into `space()`. False when the body has passed the limit.
  bool commit(size_t n);
  size_t size() const { return size_; }
  // The whole body, in order; the collector is empty afterwards.
  std::string take();

 private:
  struct Block {
    std::unique_ptr<char[]> data;
    size_t capacity = 0;
    size_t used = 0;
  };
  size_t limit_;
  size_t first_block_;
  size_t block_;
  std::vector<Block> blocks_;
  size_t size_ = 0;
};

}  // namespace shell
