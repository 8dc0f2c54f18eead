/*
 * Serves the embedded page files. Lookup is a binary search over the table, which must be sorted
 * by key. Decompression streams Brotli output through a fixed buffer into a growing string.
 * Content types are chosen by file extension.
 */
#include "shell/assets.h"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <utility>

namespace shell {

const Asset* AssetTable::find(std::string_view key) const {
  // `lower_bound` finds the first entry whose key is not less than `key`, and the equality check
  // below turns that into an exact match.
  auto it = std::lower_bound(entries_.begin(), entries_.end(), key,
                             [](const Asset& a, std::string_view k) { return a.key < k; });
  if (it == entries_.end() || it->key != key) return nullptr;
  return &*it;
}

std::optional<std::string> decompress(const Asset& asset) {
  // The null arguments select Brotli's default allocator.
  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (!state) return std::nullopt;
  std::string out;
  size_t avail_in = asset.size;
  const uint8_t* next_in = asset.data;
  // Starting at NEEDS_MORE_OUTPUT makes the loop run at least once.
  BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  std::array<uint8_t, 64 * 1024> buffer{};
  // Each pass appends what the decoder wrote, `buffer.size() - avail_out`; 100 KiB of output
  // arrives as 64 KiB, then 36 KiB with SUCCESS.
  while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
    size_t avail_out = buffer.size();
    uint8_t* next_out = buffer.data();
    result = BrotliDecoderDecompressStream(state, &avail_in, &next_in, &avail_out, &next_out, nullptr);
    out.append(reinterpret_cast<const char*>(buffer.data()), buffer.size() - avail_out);
  }
  BrotliDecoderDestroyInstance(state);
  // All the input was handed over, so NEEDS_MORE_INPUT means truncated data; it is refused just
  // like ERROR.
  if (result != BROTLI_DECODER_RESULT_SUCCESS) return std::nullopt;
  return out;
}

std::string_view mime_for(std::string_view path) {
  static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
      {".html", "text/html"},       {".js", "text/javascript"},    {".mjs", "text/javascript"},
      {".css", "text/css"},         {".json", "application/json"}, {".png", "image/png"},
      {".jpg", "image/jpeg"},       {".jpeg", "image/jpeg"},       {".gif", "image/gif"},
      {".svg", "image/svg+xml"},    {".ico", "image/x-icon"},      {".webp", "image/webp"},
      {".woff2", "font/woff2"},     {".woff", "font/woff"},        {".ttf", "font/ttf"},
      {".txt", "text/plain"},       {".wasm", "application/wasm"}, {".map", "application/json"},
      {".mp4", "video/mp4"},        {".m4v", "video/x-m4v"},       {".mov", "video/quicktime"},
      {".mkv", "video/x-matroska"}, {".webm", "video/webm"},       {".avi", "video/x-msvideo"},
      {".mpg", "video/mpeg"},       {".mpeg", "video/mpeg"},       {".3gp", "video/3gpp"},
      {".ts", "video/mp2t"},        {".mts", "video/mp2t"},        {".m2ts", "video/mp2t"},
      {".wmv", "video/x-ms-wmv"},   {".flv", "video/x-flv"},       {".m3u8", "application/vnd.apple.mpegurl"},
  };
  const auto dot = path.rfind('.');
  const auto slash = path.rfind('/');
  // A dot before the last slash belongs to a folder: "/a.b/c" gets "application/octet-stream".
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash))
    return "application/octet-stream";
  std::string ext(path.substr(dot));
  // ASCII lower-casing, so ".MP4" matches ".mp4".
  for (auto& c : ext) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  for (const auto& [e, type] : kTypes)
    if (e == ext) return type;
  return "application/octet-stream";
}

}  // namespace shell
