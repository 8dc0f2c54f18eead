// The page's files, embedded at build time: Brotli-compressed, sorted by key.
#pragma once
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace shell {

struct Asset {
  std::string_view key;   // absolute path in the page, e.g. "/index.html"
  std::string_view mime;  // served Content-Type
  const unsigned char* data;
  size_t size;  // compressed size
};

class AssetTable {
 public:
  constexpr AssetTable() = default;
  explicit constexpr AssetTable(std::span<const Asset> sorted) : entries_(sorted) {}
  // Exact-key lookup.
  const Asset* find(std::string_view key) const;
  std::span<const Asset> entries() const { return entries_; }

 private:
  std::span<const Asset> entries_;
};

// The decompressed bytes, or nothing when the stored data is corrupt.
std::optional<std::string> decompress(const Asset& asset);

// Content-Type for a file name, by extension ("application/octet-stream" when unknown).
std::string_view mime_for(std::string_view path);

}  // namespace shell
