// The media scheme against the stand-in: statuses, sessions, the signed-address and clip
// caches, whole objects and content types, and the log lines. Ranges: media_ranges_test.
#include <gtest/gtest.h>

#include "media_serving_support.h"

namespace {

using shell::Json;
using testing_support::encode;
using testing_support::Got;
using testing_support::matches_pattern;
using testing_support::media_lines;
using testing_support::MediaServing;
using testing_support::pattern;
using testing_support::Standin;

// The scripted answer for bad_location redirects to a host that is not a storage bucket, which
// ends in 502.
TEST_F(MediaServing, StatusesForPathsSessionsAndTheService) {
  const std::string bad_location = "/api/videos/elsewhere/stream";
  s.script(
      Json{{"path", bad_location},
           {"status", 302},
           {"headers", {{"location", "https://www.velmora.localhost:" + std::to_string(s.port()) + "/x"}}}});
  const struct {
    bool signed_in;
    std::string uri;
    int status;
    std::string logged;  // the log line; empty: none
  } cases[] = {
      {true, "velmora-media://localhost/api/videos/bytes-10/stream", 403,
       "api/videos/bytes-10/stream -> 403"},
      {true, "velmora-media://localhost/", 403, " -> 403"},
      {true, "velmora-media://localhost/%2Fapi%2Fvideos%2Fv1%2Fother%3Fa%3Db", 403,
       "/api/videos/v1/other -> 403"},
      {true, "velmora-media://localhost/%2Fapi%2Fvideos%2F%FF%2Fstream", 400,
       "/api/videos/\xEF\xBF\xBD/stream -> 400"},
      {false, "velmora-media://localhost/%2Fapi%2Fvideos%2F%FF%2Fstream", 400,
       "/api/videos/\xEF\xBF\xBD/stream -> 400"},
      {false, "velmora-media://localhost/%2Fapi%2Fvideos%2Fv1%2Fother", 403, "/api/videos/v1/other -> 403"},
      {false, "velmora-media://localhost/%2Fapi%2Fvideos%2Fbytes-10%2Fstream", 401,
       "/api/videos/bytes-10/stream -> 401"},
      {true, "velmora-media://localhost/%2Fapi%2Fvideos%2Fmissing%2Fstream", 502,
       "/api/videos/missing/stream -> 502"},
      {true, "velmora-media://localhost/" + encode(bad_location), 502, bad_location + " -> 502"},
      // A query written after the encoded path is not part of it.
      {true, "velmora-media://localhost/%2Fapi%2Fvideos%2Fbytes-10%2Fstream?download=1", 200, ""},
      {true, "velmora-media://localhost/%2Fapi%2Fcameras%2Fc1%2Fsnapshot%3Fv%3D5", 200, ""},
  };
  // The session is cleared before every case and restored only for signed-in cases.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.uri);
    {
      std::lock_guard lock(state->session_mutex);
      state->session.reset();
    }
    if (c.signed_in) sign_in();
    const auto lines_before = media_lines().size();
    // The cases show the order of checks: a path left unencoded after the host decodes without its
    // leading slash and gets 403. Invalid UTF-8 gets 400 even when signed out, and is logged with
    // U+FFFD. A refused path gets 403 before the session is looked at.
    const Got got = fetch(c.uri);
    EXPECT_EQ(got.status, c.status);
    // Error answers carry no body but still allow any origin.
    if (c.status >= 400) {
      EXPECT_TRUE(got.body.empty());
      EXPECT_EQ(got.header("access-control-allow-origin"), "*");
    }
    const auto lines = media_lines();
    // Successful fetches add no log line.
    if (c.logged.empty()) {
      EXPECT_EQ(lines.size(), lines_before);
    } else {
      ASSERT_EQ(lines.size(), lines_before + 1);
      EXPECT_EQ(lines.back(), c.logged);
    }
  }
  // Refused requests never reached the service.
  EXPECT_EQ(service_requests("/api/videos/v1/other"), 0u);
  EXPECT_EQ(service_requests("/api/videos/bytes-10/stream?download=1"), 0u);
  EXPECT_EQ(service_requests("/api/videos/bytes-10/stream"), 1u);
  EXPECT_EQ(service_requests("/api/cameras/c1/snapshot?v=5"), 1u);
}

// The token is taken before any check, so a refused request drops an expired session too.
TEST_F(MediaServing, AnExpiredSessionIsDroppedAndAnswered401) {
  // Every case starts with an expired session. Whatever status each case gets, the session is gone
  // afterwards and no /api/ request was made.
  const std::pair<std::string, int> cases[] = {
      {"velmora-media://localhost/" + encode("/api/videos/bytes-10/stream"), 401},
      {"velmora-media://localhost/" + encode("/api/other/path"), 403},
      {"velmora-media://localhost/", 403},
      {"velmora-media://localhost/%FF", 400},
  };
  for (const auto& [uri, status] : cases) {
    sign_in(0);
    EXPECT_EQ(fetch(uri).status, status) << uri;
    std::lock_guard lock(state->session_mutex);
    EXPECT_FALSE(state->session.has_value()) << uri;
  }
  EXPECT_TRUE(s.requests_to("/api/").empty());
}

TEST_F(MediaServing, SignedAddressesAreReusedFor2700Seconds) {
  sign_in();
  const std::string path = "/api/videos/bytes-1000/stream";
  // An address serves through second 2699 and is replaced at 2700. Steps 0 and 2699 share
  // resolution 1, steps 2700 and 5399 share resolution 2, and step 5400 makes resolution 3.
  const std::pair<int, size_t> steps[] = {{0, 1}, {2699, 1}, {2700, 2}, {2700 + 2699, 2}, {2700 + 2700, 3}};
  for (const auto& [seconds, resolutions] : steps) {
    offset = std::chrono::seconds(seconds);
    EXPECT_EQ(fetch_path(path, "bytes=0-").status, 206) << seconds;
    EXPECT_EQ(service_requests(path), resolutions) << seconds;
  }
}

TEST_F(MediaServing, ARefusedAddressIsResolvedOnceMoreThen502) {
  sign_in();
  const std::string path = "/api/videos/bytes-1000/stream";
  const std::string stale = "https://bucket.s3.velmora.localhost:" + std::to_string(s.port()) +
                            "/media-objects/bytes-1000?X-Amz-Expires=1&X-Amz-Signature=00";
  // The stale address is stored with the base time, so by age it counts as fresh and is tried
  // first.
  state->signed_urls[path] = app::SignedUrl{stale, base};

  // The stored address is refused; a fresh one serves.
  EXPECT_EQ(fetch_path(path, "bytes=0-9").status, 206);
  EXPECT_EQ(service_requests(path), 1u);
  EXPECT_NE(state->signed_urls.at(path).url, stale);

  // Storage refuses every address: one more resolution, then 502.
  s.script(Json{{"path", "/media-objects/"}, {"prefix", true}, {"status", 403}, {"body", "denied"}});
  const size_t storage_before = storage_requests().size();
  EXPECT_EQ(fetch_path(path, "bytes=0-9").status, 502);
  EXPECT_EQ(service_requests(path), 2u);
  // Two storage requests are made: one with the stored address and one with the newly resolved
  // address. After that the answer is 502, with no third try.
  EXPECT_EQ(storage_requests().size(), storage_before + 2);
}

// Without a range, a body of unknown length is held in memory up to 32 MiB; a body of known
// length is streamed whatever its size (the platform's media player asks for whole videos).
TEST_F(MediaServing, WholeObjects) {
  // 33554432 bytes is exactly 32 MiB, and the second object is one byte more.
  sign_in();
  for (bool length_known : {true, false}) {
    SCOPED_TRACE(length_known ? "with a length" : "chunked");
    s.config(Json{{"storageNoLength", !length_known}});
    const Got fits = fetch_path("/api/videos/bytes-33554432/stream");
    EXPECT_EQ(fits.status, 200);
    EXPECT_EQ(fits.body.size(), 33554432u);
    EXPECT_EQ(fits.header("content-type"), "video/mp4");
    // Only a body of known length is streamed.
    EXPECT_EQ(fits.streamed, length_known);
    const Got larger = fetch_path("/api/videos/bytes-33554433/stream");
    if (length_known) {
      EXPECT_EQ(larger.status, 200);
      EXPECT_EQ(larger.body.size(), 33554433u);
      EXPECT_TRUE(matches_pattern(larger.body, 0));
    } else {
      // A chunked body one byte over 32 MiB is not held, and the answer is 502.
      EXPECT_EQ(larger.status, 502);
    }
  }
}

TEST_F(MediaServing, DefaultContentTypesDifferWithAndWithoutARange) {
  sign_in();
  const std::string path = "/api/videos/typeless/stream";
  const std::string object = "/media-objects/typeless";
  // The service redirects to a bucket object whose answers carry no Content-Type.
  s.script(
      Json{{"path", path},
           {"status", 302},
           {"headers",
            {{"location", "https://bucket.s3.velmora.localhost:" + std::to_string(s.port()) + object}}}});
  // Storage answers without a Content-Type (the stand-in adds none to empty bodies).
  s.script(
      Json{{"path", object}, {"status", 206}, {"times", 1}, {"headers", {{"content-range", "bytes 0-0/0"}}}});
  // Each rule answers once and in order: the ranged fetch gets the 206, and the whole fetch gets
  // this 204.
  s.script(Json{{"path", object}, {"status", 204}, {"times", 1}});
  const Got ranged = fetch_path(path, "bytes=0-");
  EXPECT_EQ(ranged.status, 206);
  EXPECT_EQ(ranged.header("content-type"), "video/mp4");
  EXPECT_EQ(ranged.header("content-range"), "bytes 0-0/0");
  const Got whole = fetch_path(path);
  EXPECT_EQ(whole.status, 200);  // whatever 2xx storage sent
  EXPECT_EQ(whole.header("content-type"), "application/octet-stream");
  // Without a range, the answer is 200 with application/octet-stream and no Content-Range header.
  EXPECT_EQ(whole.header("content-range"), "<none>");
}

TEST_F(MediaServing, ASeventhClipPushesOutTheOldest) {
  sign_in();
  auto clip = [](int n) {
    return "/api/videos/clip?videoId=bytes-1000&startSec=" + std::to_string(n) + "&endSec=9";
  };
  // Seven distinct clips are fetched into a cache that keeps six, so the first is pushed out and
  // clip(2) becomes the oldest.
  for (int n = 1; n <= 7; ++n) ASSERT_EQ(fetch_path(clip(n)).status, 200);
  ASSERT_EQ(state->clips.size(), 6u);
  EXPECT_EQ(state->clips.front().key, clip(2));
  // Cached clips are served from memory, ranges included.
  for (int n = 2; n <= 7; ++n) {
    // Ranges from cached clips are cut from memory. "bytes=100-" on a 1000-byte clip gives bytes
    // 100 to 999.
    const Got got = fetch_path(clip(n), "bytes=100-");
    EXPECT_EQ(got.status, 206);
    EXPECT_EQ(got.header("content-range"), "bytes 100-999/1000");
    EXPECT_FALSE(got.streamed);
    EXPECT_TRUE(matches_pattern(got.body, 100));
  }
  // The service saw only the seven first fetches; the range fetches added none.
  EXPECT_EQ(s.requests_to("/api/videos/clip").size(), 7u);
  // The pushed-out one goes to the service again.
  EXPECT_EQ(fetch_path(clip(1)).status, 200);
  EXPECT_EQ(s.requests_to("/api/videos/clip").size(), 8u);
  // clip(1) was fetched again because it had been pushed out.
  EXPECT_EQ(service_requests(clip(1)), 2u);
}

TEST_F(MediaServing, ImagesAndClipsKeepTheServicesContentType) {
  sign_in();
  const Got image = fetch_path("/api/cameras/alerts/a1/image");
  EXPECT_EQ(image.status, 200);
  EXPECT_EQ(image.header("content-type"), "image/png");
  EXPECT_TRUE(image.body.starts_with("\x89PNG"));
  const Got sample = fetch_path("/api/videos/clip?videoId=sample&startSec=0&endSec=4", "bytes=0-3");
  EXPECT_EQ(sample.status, 206);
  EXPECT_EQ(sample.header("content-type"), "video/webm");
  EXPECT_EQ(sample.body, "\x1a\x45\xdf\xa3");
  // A type that is not plain visible text (a TAB in it) is not passed on.
  const std::string tabbed = "/api/videos/clip?videoId=tabbed";
  // The TAB makes the type unusable, so the default video/mp4 is used. The body still passes
  // through unchanged.
  s.script(Json{{"path", tabbed}, {"headers", {{"content-type", "video/webm\tx=1"}}}, {"body", "data"}});
  const Got typed = fetch_path(tabbed);
  EXPECT_EQ(typed.status, 200);
  EXPECT_EQ(typed.header("content-type"), "video/mp4");
  EXPECT_EQ(typed.body, "data");
}

TEST_F(MediaServing, ServiceBodiesOver300MiBAreRefusedUnread) {
  sign_in();
  // 314572801 bytes is 300 MiB (314572800) plus one.
  const std::string path = "/api/videos/clip?videoId=bytes-314572801";
  const auto resolved = media::resolve(*state, context, path, *state->token(), true);
  ASSERT_FALSE(resolved);
  EXPECT_EQ(resolved.error(), "Clip is too large");
  // The refusal leaves no entry in the clip cache.
  EXPECT_TRUE(state->clips.empty());
}

}  // namespace
