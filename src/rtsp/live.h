// Recorded live pieces kept in the cache folder.
#pragma once
#include <chrono>
#include <filesystem>

namespace rtsp {

// Deletes the pieces in "<cache>/live" last modified more than `max_age` before `now`.
// Every error is ignored.
void delete_old_pieces(const std::filesystem::path& cache_dir, std::chrono::system_clock::time_point now,
                       std::chrono::seconds max_age = std::chrono::seconds(604'800));

}  // namespace rtsp
