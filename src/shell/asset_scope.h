// The set of local files the page may load through the `asset` scheme. Paths are only
// ever added, for the life of the process.
#pragma once
#include <filesystem>
#include <mutex>
#include <set>
#include <string>

namespace shell {

class AssetScope {
 public:
  void allow(const std::filesystem::path& file);
  bool allowed(const std::filesystem::path& file) const;

 private:
  mutable std::mutex mutex_;
  std::set<std::string> files_;
};

}  // namespace shell
