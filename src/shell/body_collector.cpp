/*
 * Collects a body as a list of blocks. Each block is allocated only when the last one is full. The
 * caller reads into `space()` and then calls `commit` with the byte count. `take` copies every
 * block, in order, into one string and empties the collector.
 */
#include "shell/body_collector.h"

#include <algorithm>
#include <cstring>

namespace shell {

BodyCollector::BodyCollector(size_t limit, size_t first_block, size_t block)
    : limit_(limit), first_block_(std::max<size_t>(first_block, 1)), block_(std::max<size_t>(block, 1)) {}

std::span<char> BodyCollector::space() {
  // A partial read leaves room in the current block, and the next call reuses that room.
  if (blocks_.empty() || blocks_.back().used == blocks_.back().capacity) {
    const size_t capacity = blocks_.empty() ? first_block_ : block_;
    blocks_.push_back({std::make_unique_for_overwrite<char[]>(capacity), capacity, 0});
  }
  Block& last = blocks_.back();
  return {last.data.get() + last.used, last.capacity - last.used};
}

bool BodyCollector::commit(size_t n) {
  blocks_.back().used += n;
  size_ += n;
  // Bytes past the limit are still counted; stopping on false is up to the caller.
  return size_ <= limit_;
}

std::string BodyCollector::take() {
  std::string out;
  out.resize_and_overwrite(size_, [this](char* data, size_t size) {
    size_t at = 0;
    for (const Block& block : blocks_) {
      std::memcpy(data + at, block.data.get(), block.used);
      at += block.used;
    }
    return size;
  });
  blocks_.clear();
  size_ = 0;
  return out;
}

}  // namespace shell
