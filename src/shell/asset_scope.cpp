#include "shell/asset_scope.h"

namespace shell {

namespace {
std::string normal(const std::filesystem::path& p) {
  std::error_code ec;
  auto canonical = std::filesystem::weakly_canonical(p, ec);
  return (ec ? p.lexically_normal() : canonical).string();
}

// The file system reads a path only up to a NUL: such a path names something else than it
// says, and is never in the scope.
bool holds_nul(const std::filesystem::path& p) { return p.native().find('\0') != std::string::npos; }

}  // namespace

void AssetScope::allow(const std::filesystem::path& file) {
  if (holds_nul(file)) return;
  auto key = normal(file);
  std::lock_guard lock(mutex_);
  files_.insert(std::move(key));
}

bool AssetScope::allowed(const std::filesystem::path& file) const {
  if (holds_nul(file)) return false;
  auto key = normal(file);
  std::lock_guard lock(mutex_);
  return files_.contains(key);
}

}  // namespace shell
