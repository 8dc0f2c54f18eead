// The content security policy the page is served with, with and without the loopback media
// endpoint.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "main/commands.h"
#include "shell/csp.h"

namespace {

using Directive = std::pair<std::string, std::string>;  // name, sources

// The directives of a header value, in order.
std::vector<Directive> directives_of(const std::string& text) {
  // Splits the header value at each "; " and cuts every item at its first space into name and
  // sources, with empty sources when there is no space; for "a b; c" it yields ("a", "b") then
  // ("c", ""), and an empty text still yields one empty directive.
  std::vector<Directive> out;
  size_t start = 0;
  while (start <= text.size()) {
    // A missing separator is clamped to the text's end, so the last item runs to the end of the
    // text.
    const size_t end = std::min(text.find("; ", start), text.size());
    const std::string item = text.substr(start, end - start);
    const size_t space = item.find(' ');
    out.emplace_back(item.substr(0, space), space == std::string::npos ? "" : item.substr(space + 1));
    // Skips the two separator characters; after the last item this puts start past the text's
    // size, which ends the loop.
    start = end + 2;
  }
  return out;
}

// Compares the whole header byte for byte with an empty loopback address, so any change in
// directive order, spacing or sources fails here.
TEST(PagePolicy, HeaderText) {
  const auto config = app::make_config(nullptr);
  EXPECT_EQ(shell::csp_text(config, ""),
            "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; font-src 'self' data:; "
            "img-src 'self' data: blob: asset: http://asset.localhost velmora-media: "
            "http://velmora-media.localhost "
            "https://tile.openstreetmap.org; worker-src 'self' blob:; media-src 'self' blob: asset: "
            "http://asset.localhost velmora-media: http://velmora-media.localhost velmora-rtsp: "
            "http://velmora-rtsp.localhost; connect-src ipc: http://ipc.localhost; object-src 'none'; "
            "frame-src 'none'; base-uri 'none'; form-action 'none'");
}

// Media elements load from the loopback endpoint and the HLS player fetches from it; nothing
// else may reach it, and no other directive changes.
TEST(PagePolicy, LoopbackEndpointJoinsOnlyImageMediaAndConnectSources) {
  // One expected directive; loopback marks whether the endpoint's origin is appended to its
  // sources.
  struct Row {
    const char* directive;
    const char* sources;
    bool loopback;
  };
  const Row rows[] = {
      {"default-src", "'self'", false},
      {"script-src", "'self'", false},
      {"style-src", "'self' 'unsafe-inline'", false},
      {"font-src", "'self' data:", false},
      {"img-src",
       "'self' data: blob: asset: http://asset.localhost velmora-media: http://velmora-media.localhost "
       "https://tile.openstreetmap.org",
       true},
      {"worker-src", "'self' blob:", false},
      {"media-src",
       "'self' blob: asset: http://asset.localhost velmora-media: http://velmora-media.localhost "
       "velmora-rtsp: "
       "http://velmora-rtsp.localhost",
       true},
      {"connect-src", "ipc: http://ipc.localhost", true},
      {"object-src", "'none'", false},
      {"frame-src", "'none'", false},
      {"base-uri", "'none'", false},
      {"form-action", "'none'", false},
  };
  // The address only goes into the header text; no server is started in this test.
  const std::string loopback = "http://127.0.0.1:5000";
  const auto config = app::make_config(nullptr);
  const auto without = directives_of(shell::csp_text(config, ""));
  const auto with = directives_of(shell::csp_text(config, loopback));
  // Checks the counts first so the indexing below stays in range, and so a directive that is added
  // or dropped fails before any pairwise comparison.
  ASSERT_EQ(without.size(), std::size(rows));
  ASSERT_EQ(with.size(), std::size(rows));
  for (size_t i = 0; i < std::size(rows); ++i) {
    const Row& row = rows[i];
    // Comparing by index checks the order of the directives as well as their contents.
    EXPECT_EQ(without[i], Directive(row.directive, row.sources));
    const std::string joined = row.loopback ? std::string(row.sources) + " " + loopback : row.sources;
    EXPECT_EQ(with[i], Directive(row.directive, joined));
  }
}

}  // namespace
