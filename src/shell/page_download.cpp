/*
 * Checks whether a download address is a blob address that the page's own origin made, and turns a
 * file name the page suggested into one the save dialog can offer.
 */
#include "shell/page_download.h"

namespace shell {

bool is_own_blob_url(std::string_view url, std::string_view app_origin) {
  constexpr std::string_view kBlob = "blob:";
  if (app_origin.empty() || !url.starts_with(kBlob)) return false;
  const std::string_view rest = url.substr(kBlob.size());
  if (!rest.starts_with(app_origin)) return false;
  const std::string_view id = rest.substr(app_origin.size());
  // "/<id>" and nothing that could name another place.
  return id.size() > 1 && id[0] == '/' && id.find_first_of("/?#@\\", 1) == std::string_view::npos;
}

std::string page_download_name(std::string_view suggested) {
  const size_t slash = suggested.find_last_of("/\\");
  if (slash != std::string_view::npos) suggested = suggested.substr(slash + 1);
  std::string out;
  for (const char c : suggested) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) continue;
    out += c;
  }
  while (!out.empty() && (out.front() == ' ' || out.front() == '.')) out.erase(out.begin());
  while (!out.empty() && out.back() == ' ') out.pop_back();
  // Example: "a/b/.. " keeps only the last segment, ".. ". The leading dots and the space are then
  // stripped, which leaves nothing, so the result is "download".
  return out.empty() ? std::string("download") : out;
}

}  // namespace shell
