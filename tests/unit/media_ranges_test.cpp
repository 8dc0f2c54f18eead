// Ranged pass-through from storage through the media scheme and its loopback endpoint: windows
// of 4 MiB, open ranges, resuming after a break, and storage that ignores or cuts a range.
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

TEST_F(MediaServing, RedirectedVideoPassesStorageRangesThroughInWindowsOf4MiB) {
  sign_in();
  const std::string path = "/api/videos/bytes-10000000/stream";
  const struct {
    std::optional<std::string> range;
    std::optional<std::string> sent;  // the Range sent to storage
    int status;
    std::string content_range;
    uint64_t from, length;
  } cases[] = {
      {"bytes=0-", "bytes=0-4194303", 206, "bytes 0-4194303/10000000", 0, 4194304},
      {"bytes=10-20", "bytes=10-20", 206, "bytes 10-20/10000000", 10, 11},
      {"bytes=0-99999999", "bytes=0-4194303", 206, "bytes 0-4194303/10000000", 0, 4194304},
      {" bytes=+9999990 - ", "bytes=9999990-14194293", 206, "bytes 9999990-9999999/10000000", 9999990, 10},
      {"bytes=18446744073709551610-", "bytes=18446744073709551610-18446744073709551615", 416, "<none>", 0, 0},
      {"bytes=10000000-", "bytes=10000000-14194303", 416, "<none>", 0, 0},
      {std::nullopt, std::nullopt, 200, "<none>", 0, 10000000},
      {"bytes=-500", std::nullopt, 200, "<none>", 0, 10000000},
      {"bytes=0-1,5-9", std::nullopt, 200, "<none>", 0, 10000000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.range.value_or("no range"));
    const size_t before = storage_requests().size();
    const Got got = fetch_path(path, c.range);
    EXPECT_EQ(got.status, c.status);
    EXPECT_EQ(got.header("content-range"), c.content_range);
    EXPECT_EQ(got.header("access-control-allow-origin"), "*");
    EXPECT_EQ(got.body.size(), c.length);
    EXPECT_TRUE(matches_pattern(got.body, c.from));
    if (c.status != 416) {
      EXPECT_TRUE(got.streamed);
      EXPECT_EQ(got.declared, c.length);
      EXPECT_EQ(got.header("content-type"), "video/mp4");
      EXPECT_EQ(got.header("accept-ranges"), "bytes");
      EXPECT_EQ(got.header("cache-control"), "no-store");
    } else {
      EXPECT_EQ(got.headers.size(), 1u);
    }
    const auto sent = storage_requests();
    ASSERT_EQ(sent.size(), before + 1);
    const Json& headers = sent.back()["headers"];
    if (c.sent) {
      EXPECT_EQ(headers.value("range", ""), *c.sent);
    } else {
      EXPECT_FALSE(headers.contains("range"));
    }
    EXPECT_EQ(headers.value("user-agent", ""), std::string("VelmoraDesktop/") + velmora::build::kVersion);
  }
  // One resolution served every request; the 416s were logged.
  EXPECT_EQ(service_requests(path), 1u);
  const auto lines = media_lines();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), path + " -> 416"), 2);
}

// A media element's open range, asked through the loopback endpoint, is answered to the end
// of the object in one answer, fetched from storage window by window; bounded ranges keep the
// window, and the page's own requests of the scheme keep the window for open ranges too.
TEST_F(MediaServing, OpenRangesThroughTheEndpointRunToTheEndWindowByWindow) {
  sign_in();
  const std::string path = "/api/videos/bytes-10000000/stream";
  const struct {
    std::string range;
    std::string status, content_range;
    uint64_t length;
    std::vector<std::string> sent;  // the Ranges sent to storage
  } cases[] = {
      {"bytes=1000-",
       "206",
       "bytes 1000-9999999/10000000",
       9999000,
       {"bytes=1000-4195303", "bytes=4195304-8389607", "bytes=8389608-9999999"}},
      {"bytes=0-99999999", "206", "bytes 0-4194303/10000000", 4194304, {"bytes=0-4194303"}},
      {"bytes=10-20", "206", "bytes 10-20/10000000", 11, {"bytes=10-20"}},
      {"bytes=9999990-", "206", "bytes 9999990-9999999/10000000", 10, {"bytes=9999990-14194293"}},
      {"bytes=10000000-", "416", "", 0, {"bytes=10000000-14194303"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.range);
    const size_t before = storage_requests().size();
    const Streamed got = through_endpoint(path, c.range);
    EXPECT_TRUE(got.head.starts_with("HTTP/1.1 " + c.status)) << got.head;
    if (c.content_range.empty()) {
      EXPECT_EQ(got.head.find("content-range"), std::string::npos) << got.head;
    } else {
      EXPECT_TRUE(got.has("content-range: " + c.content_range)) << got.head;
    }
    EXPECT_TRUE(got.has("content-length: " + std::to_string(c.length))) << got.head;
    EXPECT_EQ(got.length, c.length);
    EXPECT_TRUE(got.pattern);
    std::vector<std::string> sent;
    const auto storage = storage_requests();
    for (size_t i = before; i < storage.size(); ++i) sent.push_back(storage[i]["headers"].value("range", ""));
    EXPECT_EQ(sent, c.sent);
  }

  // The page's own request of the scheme: one window.
  std::promise<shell::Response> promise;
  shell::SchemeRequest request;
  request.method = "GET";
  request.uri = "velmora-media://localhost/" + encode(path);
  request.headers.emplace_back("range", "bytes=1000-");
  media::handle_with(context, *t.app, std::move(request),
                     [&](shell::Response r) { promise.set_value(std::move(r)); });
  shell::Response page = promise.get_future().get();
  EXPECT_EQ(page.status, 206);
  EXPECT_EQ(*shell::find_header(page.headers, "content-range"), "bytes 1000-4195303/10000000");
  EXPECT_EQ(page.body.length(), 4194304u);
  // Read to its end, so the stream's writer is done before the fixture goes away.
  const shell::UniqueFd body(page.body.release_fd());
  uint64_t read_total = 0;
  char buffer[65536];
  for (ssize_t n; (n = ::read(body.get(), buffer, sizeof buffer)) > 0;)
    read_total += static_cast<uint64_t>(n);
  EXPECT_EQ(read_total, 4194304u);
}

// 1 GiB from an offset: the whole rest, byte for byte, while this process's memory stays flat.
TEST_F(MediaServing, AnOpenRangeOf1GiBStreamsWithFlatMemory) {
  sign_in();
  const Streamed got = through_endpoint("/api/videos/bytes-1073741824/stream", "bytes=1000-");
  EXPECT_TRUE(got.head.starts_with("HTTP/1.1 206")) << got.head;
  EXPECT_TRUE(got.has("content-range: bytes 1000-1073741823/1073741824")) << got.head;
  EXPECT_EQ(got.length, 1073741824u - 1000);
  EXPECT_TRUE(got.pattern);
  EXPECT_LT(got.growth_kib, 64 * 1024);
  RecordProperty("growth_kib", std::to_string(got.growth_kib));
  EXPECT_EQ(storage_requests().size(), 256u);  // 4 MiB windows from 1000
}

// Each window of an open range answered to the end resumes once after a break, from a fresh
// address that then serves the later windows; a second break in one window ends the answer.
TEST_F(MediaServing, EachWindowOfAnOpenRangeResumesOnceAfterABreak) {
  const std::string path = "/api/videos/bytes-20000000/stream";
  // Windows from 1000: 1000-4195303, 4195304-8389607, 8389608-12583911, 12583912-16778215,
  // 16778216-19999999; the stand-in cuts the chosen answers after half their body.
  const struct {
    const char* what;
    std::vector<int> cut;  // storage answers, counted from 1
    bool whole;
    size_t resolutions;
    std::vector<std::string> resumed;  // Ranges asked again
  } cases[] = {
      {"a break in the third window", {3}, true, 2, {"bytes=10486760-12583911"}},
      {"a break in the second and in the fourth",
       {2, 5},
       true,
       3,
       {"bytes=6292456-8389607", "bytes=14681064-16778215"}},
      {"two breaks in the third", {3, 4}, false, 2, {"bytes=10486760-12583911"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    s.reset();
    sign_in();
    state->signed_urls.clear();
    s.config(Json{{"storageCutAt", 0.5}, {"storageCutAnswers", c.cut}});
    const size_t lines_before = media_lines().size();
    const Streamed got = through_endpoint(path, "bytes=1000-");
    EXPECT_TRUE(got.has("content-range: bytes 1000-19999999/20000000")) << got.head;
    EXPECT_TRUE(got.pattern);
    EXPECT_EQ(service_requests(path), c.resolutions);
    std::vector<std::string> resumed;
    const auto storage = storage_requests();
    for (size_t i = 1; i < storage.size(); ++i) {
      const std::string range = storage[i]["headers"].value("range", "");
      const std::string previous_end = storage[i - 1]["headers"].value("range", "");
      // A window starts right after the previous one's end; anything else is a resumption.
      const uint64_t end = std::stoull(previous_end.substr(previous_end.find('-') + 1));
      if (std::stoull(range.substr(6)) != end + 1) resumed.push_back(range);
    }
    EXPECT_EQ(resumed, c.resumed);
    // The page has seen the body end: a broken address is forgotten by then.
    std::unique_lock lock(state->signed_urls_mutex);
    const bool kept = state->signed_urls.contains(path);
    lock.unlock();
    if (c.whole) {
      EXPECT_EQ(got.length, 20000000u - 1000);
      EXPECT_TRUE(kept);
      EXPECT_EQ(media_lines().size(), lines_before);
    } else {
      EXPECT_LT(got.length, 20000000u - 1000);
      EXPECT_GT(got.length, 10486760u - 1000);
      EXPECT_FALSE(kept);
      const auto lines = media_lines();
      ASSERT_EQ(lines.size(), lines_before + 1);
      EXPECT_EQ(lines.back(), path + " -> storage answer broke off");
    }
  }
}

TEST_F(MediaServing, StorageThatIgnoresTheRangeIsReadOnlyUpToTheWindow) {
  for (bool length_known : {true, false}) {
    SCOPED_TRACE(length_known ? "with a length" : "chunked");
    s.reset();
    sign_in();
    state->signed_urls.clear();
    s.config(Json{{"storageRanges", "ignore"}, {"storageNoLength", !length_known}});
    // A small object: the whole of it, as storage sent it.
    const Got small = fetch_path("/api/videos/bytes-1000/stream", "bytes=10-");
    EXPECT_EQ(small.status, 200);
    EXPECT_EQ(small.body.size(), 1000u);
    EXPECT_TRUE(matches_pattern(small.body, 0));
    EXPECT_EQ(small.header("content-range"), "<none>");
    EXPECT_EQ(small.streamed, length_known);
    // A large one is a failure (twice: the stored address, then a fresh one).
    const std::string large = "/api/videos/bytes-100000000/stream";
    EXPECT_EQ(fetch_path(large, "bytes=0-").status, 502);
    EXPECT_EQ(service_requests(large), 2u);
  }
}

// The head has gone to the page when a storage answer breaks off, so the rest of the same
// bytes is fetched once from a freshly resolved address; a second break ends the stream.
TEST_F(MediaServing, AStorageAnswerCutMidwayGoesOnFromAFreshAddressOnce) {
  const std::string path = "/api/videos/bytes-10000000/stream";
  const struct {
    const char* what;
    std::optional<std::string> range;
    uint64_t declared;
  } requests[] = {
      {"a range", "bytes=1000-", 4194304},
      {"the whole object", std::nullopt, 10000000},
  };
  for (const auto& r : requests) {
    SCOPED_TRACE(r.what);
    const uint64_t from = r.range ? 1000 : 0;
    // One break: the player still gets every byte of the range, in order.
    s.reset();
    sign_in();
    state->signed_urls.clear();
    s.config(Json{{"storageCutAt", 0.5}, {"storageCuts", 1}});
    const Got resumed = fetch_path(path, r.range);
    EXPECT_EQ(resumed.status, r.range ? 206 : 200);
    EXPECT_EQ(resumed.declared, r.declared);
    EXPECT_EQ(resumed.body.size(), r.declared);
    EXPECT_TRUE(matches_pattern(resumed.body, from));
    EXPECT_EQ(service_requests(path), 2u) << "resolved again for the rest";
    const auto storage = storage_requests();
    ASSERT_EQ(storage.size(), 2u);
    EXPECT_EQ(storage[1]["headers"]["range"],
              "bytes=" + std::to_string(from + r.declared / 2) + "-" + std::to_string(from + r.declared - 1));
    EXPECT_TRUE(state->signed_urls.contains(path)) << "the fresh address is kept";

    // Two breaks: the stream ends short, and the address is forgotten.
    s.reset();
    sign_in();
    state->signed_urls.clear();
    const size_t lines_before = media_lines().size();
    s.config(Json{{"storageCutAt", 0.5}});
    const Got cut = fetch_path(path, r.range);
    EXPECT_EQ(cut.declared, r.declared);
    EXPECT_LT(cut.body.size(), r.declared);
    EXPECT_GT(cut.body.size(), r.declared / 2);
    EXPECT_TRUE(matches_pattern(cut.body, from));
    EXPECT_EQ(service_requests(path), 2u);
    EXPECT_EQ(storage_requests().size(), 2u);
    EXPECT_FALSE(state->signed_urls.contains(path));
    const auto lines = media_lines();
    ASSERT_EQ(lines.size(), lines_before + 1);
    EXPECT_EQ(lines.back(), path + " -> storage answer broke off");
  }
}

}  // namespace
