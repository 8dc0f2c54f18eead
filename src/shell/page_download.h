// Downloads the page itself starts: files it builds in memory (a report as Markdown) and hands
// to the web view as blob addresses of its own origin. Every other download is refused.
#pragma once
#include <string>
#include <string_view>

namespace shell {

// True for "blob:<app_origin>/<id>", an address the page at `app_origin` made itself.
bool is_own_blob_url(std::string_view url, std::string_view app_origin);

// The name the save dialog offers for a download the page named: the last path segment, without
// control characters; "download" when nothing is left.
std::string page_download_name(std::string_view suggested);

}  // namespace shell
