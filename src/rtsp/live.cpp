#include "rtsp/live.h"

#include <sys/stat.h>

namespace rtsp {

void delete_old_pieces(const std::filesystem::path& cache_dir, std::chrono::system_clock::time_point now,
                       std::chrono::seconds max_age) {
  if (cache_dir.empty()) return;
  std::error_code ec;
  const auto folder = cache_dir / "live";
  const auto cutoff = std::chrono::system_clock::to_time_t(now - max_age);
  for (auto it = std::filesystem::directory_iterator(folder, ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    struct stat st {};
    if (::lstat(it->path().c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    if (st.st_mtime < cutoff) {
      std::error_code ignored;
      std::filesystem::remove(it->path(), ignored);
    }
  }
}

}  // namespace rtsp
