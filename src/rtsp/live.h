// Recorded live pieces kept in the cache folder: stored for upload, swept after a week.
#pragma once
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "core/files.h"
#include "shell/invoke.h"

namespace shell {
class App;
}

namespace rtsp {

inline constexpr uint64_t kMaxPiece = uint64_t{1} << 30;  // 1 GiB

// At least one byte and at most 1 GiB.
bool valid_piece_size(uint64_t size);

// "mp4" when the "x-ext" header is exactly "mp4", otherwise "webm".
std::string piece_extension(const shell::Headers& headers);

// Where the raw body of `save_segment` is written as it arrives: "<cache>/live", files
// ".live-XXXXXX.part", at most 1 GiB. Nothing without a cache folder.
std::optional<shell::BodyFilePlace> piece_body_place(const shell::App& app);

// `save_segment`: stores the raw body in "<cache>/live" (owner-only, never half-written) and
// admits it like a picked video. Fails with the sentence for the user.
std::expected<app::PickedFile, std::string> save_piece(shell::App& app, const shell::InvokeRequest& request);

// Deletes the entries of "<cache>/live" last modified more than `max_age` before `now`;
// folders, and entries from the future, stay. Partial pieces (".live-*.part") that no writer
// holds any more are deleted whatever their age. Every error is ignored.
void delete_old_pieces(const std::filesystem::path& cache_dir, std::chrono::system_clock::time_point now,
                       std::chrono::seconds max_age = std::chrono::seconds(604'800));

}  // namespace rtsp
