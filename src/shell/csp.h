// The content security policy the page is served with.
#pragma once
#include <string>
#include <string_view>

#include "shell/config.h"

namespace shell {

// The configured directives as one header value, in their order. `loopback_origin` (the
// loopback media endpoint; empty when there is none) joins the sources of img-src and
// media-src, from which media elements load, and of connect-src, because the page's HLS
// player fetches playlists and segments from it. No other directive changes.
std::string csp_text(const Config& config, std::string_view loopback_origin);

}  // namespace shell
