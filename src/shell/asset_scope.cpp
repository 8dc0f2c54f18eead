#include "shell/asset_scope.h"

namespace shell {

namespace {
std::string normal(const std::filesystem::path& p) {
  std::error_code ec;
  auto canonical = std::filesystem::weakly_canonical(p, ec);
  return (ec ? p.lexically_normal() : canonical).string();
}
}  // namespace

void AssetScope::allow(const std::filesystem::path& file) {
  auto key = normal(file);
  std::lock_guard lock(mutex_);
  files_.insert(std::move(key));
}

bool AssetScope::allowed(const std::filesystem::path& file) const {
  auto key = normal(file);
  std::lock_guard lock(mutex_);
  return files_.contains(key);
}

}  // namespace shell
