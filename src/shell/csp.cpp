/*
 * Joins the configured directives into one header value, appending the loopback origin to the
 * img-src, media-src and connect-src directives.
 */
#include "shell/csp.h"

#include <algorithm>
#include <array>

namespace shell {

namespace {
constexpr std::array<std::string_view, 3> kLoopbackDirectives = {"img-src", "media-src", "connect-src"};
}  // namespace

std::string csp_text(const Config& config, std::string_view loopback_origin) {
  std::string out;
  // With directives (default-src, 'self') and (img-src, data:) and origin O, the result is
  // "default-src 'self'; img-src data: O".
  for (const auto& [directive, sources] : config.csp) {
    if (!out.empty()) out += "; ";
    out += directive;
    out += ' ';
    out += sources;
    const bool joins = std::find(kLoopbackDirectives.begin(), kLoopbackDirectives.end(), directive) !=
                       kLoopbackDirectives.end();
    if (joins && !loopback_origin.empty()) {
      out += ' ';
      out += loopback_origin;
    }
  }
  return out;
}

}  // namespace shell
