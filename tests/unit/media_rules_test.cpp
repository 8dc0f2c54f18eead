// The media rules that need no network: the path allow-list, Range values, decoding,
// proposed file names and answers from a body in memory.
#include <gtest/gtest.h>

#include "media/media.h"

namespace {

std::string header(const shell::Response& r, std::string_view name) {
  const auto v = shell::find_header(r.headers, name);
  return v ? std::string(*v) : std::string("<none>");
}

// Each row is a path and whether media::allowed_media_path accepts it; the rows pin the limits at
// their edges, with one row just inside and one just outside.
TEST(MediaPaths, AllowList) {
  const std::string clip_prefix = "/api/videos/clip?";
  // The prefix is 17 characters, so 495 'a's make the whole path exactly 512; one more character
  // is rejected, so the limit counts the whole path and not only the query.
  const std::string long_clip = clip_prefix + std::string(512 - clip_prefix.size(), 'a');
  ASSERT_EQ(long_clip.size(), 512u);
  // A 64-character id is accepted for videos and cameras, and the 65-character variants below are
  // rejected.
  const std::string id64(64, 'a');
  const struct {
    std::string path;
    bool allowed;
  } cases[] = {
      // Clips: any query within the common rules.
      {"/api/videos/clip?videoId=v1&startSec=1.5&endSec=4", true},
      {"/api/videos/clip?", true},
      {long_clip, true},
      {long_clip + "a", false},
      {"/api/videos/clip", false},
      {"/api/videos/clip?a=b c", false},
      {"/api/videos/clip?a=1#x", false},
      {"/api/videos/clip?a=..", false},
      {"/api/videos/clip?a=//b", false},
      {"/api/videos/clip?a=%2F", true},
      // Video streams.
      {"/api/videos/v_1-a.b%20/stream", true},
      {"/api/videos/" + id64 + "/stream", true},
      {"/api/videos/" + id64 + "a/stream", false},
      {"/api/videos/v1/stream?", true},
      {"/api/videos/v1/stream?download=1", true},
      {"/api/videos/v1/stream?download=0", false},
      {"/api/videos/v1/stream?download=1&x=1", false},
      {"/api/videos/v1/stream/", false},
      {"/api/videos/v1/other", false},
      {"/api/videos//stream", false},
      {"/api/videos/v1/v2/stream", false},
      {"/api/videos/a=b&c/stream", true},
      // Camera snapshots.
      {"/api/cameras/cam1/snapshot", true},
      {"/api/cameras/cam1/snapshot?", true},
      {"/api/cameras/cam1/snapshot?v=", true},
      {"/api/cameras/cam1/snapshot?v=1712345678", true},
      {"/api/cameras/cam1/snapshot?v=12a", false},
      {"/api/cameras/cam1/snapshot?w=1", false},
      {"/api/cameras/cam-1/snapshot", false},
      {"/api/cameras/" + id64 + "/snapshot", true},
      {"/api/cameras/" + id64 + "a/snapshot", false},
      // Sighting and alert images.
      {"/api/cameras/sightings/s1/image", true},
      {"/api/cameras/alerts/A1b2/image", true},
      {"/api/cameras/alerts/a1/image?", true},
      {"/api/cameras/alerts/a1/image?v=1", false},
      {"/api/cameras/alerts/a_1/image", false},
      {"/api/cameras/alerts/a1/image/", false},
      {"/api/cameras/other/a1/image", false},
      // Everything else.
      {"", false},
      {"/", false},
      {"api/videos/v1/stream", false},
      {"/api/videos/../cameras/c1/snapshot", false},
      {"/api/dashboard-chats", false},
      {"/api/videos/v\xc3\xa9/stream", false},
      {"/API/videos/v1/stream", false},
  };
  for (const auto& c : cases) EXPECT_EQ(media::allowed_media_path(c.path), c.allowed) << c.path;
}

TEST(MediaRanges, ParsedAsTheMediaRulesSay) {
  using R = std::optional<media::ByteRange>;
  // Whitespace around the tokens and one leading '+' per number are accepted. Values up to
  // UINT64_MAX parse, and one past it is rejected rather than wrapped. Suffix ranges, lists, an
  // end before the start and a differently cased unit all give nullopt.
  const struct {
    const char* value;
    R expected;
  } cases[] = {
      {"bytes=0-", media::ByteRange{0, std::nullopt}},
      {"bytes=0-99", media::ByteRange{0, 99}},
      {"bytes=5-5", media::ByteRange{5, 5}},
      {"  bytes= 10 - 20 \t", media::ByteRange{10, 20}},
      {"bytes=+5-", media::ByteRange{5, std::nullopt}},
      {"bytes=+5-+9", media::ByteRange{5, 9}},
      {"bytes=18446744073709551615-", media::ByteRange{UINT64_MAX, std::nullopt}},
      {"bytes=0-18446744073709551615", media::ByteRange{0, UINT64_MAX}},
      {"bytes=18446744073709551616-", std::nullopt},
      {"bytes=0-18446744073709551616", std::nullopt},
      {"bytes=-500", std::nullopt},
      {"bytes=0-1,5-9", std::nullopt},
      {"BYTES=0-", std::nullopt},
      {"bytes =0-", std::nullopt},
      {"bytes=9-5", std::nullopt},
      {"bytes=5", std::nullopt},
      {"bytes=", std::nullopt},
      {"bytes=a-", std::nullopt},
      {"bytes=++5-", std::nullopt},
      {"bytes=-5-", std::nullopt},
      {"bytes=1 2-", std::nullopt},
      {"items=0-", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(media::parse_range(c.value), c.expected) << c.value;
}

// The expected values show the cleaning rules. Removed characters are dropped before the length
// cut, so "///" plus 121 characters keeps 120 'b's. A name left empty becomes "video.mp4". The cut
// counts characters, not bytes: 119 'a' plus two two-byte 'é' keeps one 'é', which is 121 bytes.
TEST(MediaFileNames, ProposedNamesAreCleaned) {
  const std::string long_name(200, 'x');
  const std::string accented = std::string(130, 'a') + "\xc3\xa9";
  const std::pair<std::string, std::string> cases[] = {
      {"clip 1.webm", "clip 1.webm"},
      {"/:/:\\|", "video.mp4"},
      {"", "video.mp4"},
      {"a\nb\r\tc\x7f.mp4", "abc.mp4"},
      {"a\xc2\x85"
       "b\xc2\xa0"
       "c",
       "ab\xc2\xa0"
       "c"},  // C1 control removed, no-break space kept
      {"we\"ird*na:me<>?.mp4", "weirdname.mp4"},
      {long_name, std::string(120, 'x')},
      {std::string(119, 'a') + "\xc3\xa9\xc3\xa9", std::string(119, 'a') + "\xc3\xa9"},
      {"///" + std::string(120, 'b') + "c", std::string(120, 'b')},
      {accented, std::string(120, 'a')},
      // An invalid sequence is one replacement character; it never swallows what follows.
      {"a\xc3/b.mp4",
       "a\xef\xbf\xbd"
       "b.mp4"},
      {"..\xe2\x82/..\xf0/x", "..\xef\xbf\xbd..\xef\xbf\xbdx"},
      {"\xf0\x9f\x8e/\xe2\x82\xac", "\xef\xbf\xbd\xe2\x82\xac"},
      {"\xff\xfe:x", "\xef\xbf\xbd\xef\xbf\xbdx"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(media::clean_file_name(in), out) << in;
}

TEST(MediaBodies, RangesFromMemory) {
  // Each byte equals its index, so a slice's first byte shows where it was taken from.
  std::string bytes(100, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i);
  const auto body = std::make_shared<const std::string>(bytes);
  const auto none = std::make_shared<const std::string>();
  const struct {
    std::shared_ptr<const std::string> body;
    std::optional<media::ByteRange> range;
    int status;
    std::string content_range;
    std::string data;
  } cases[] = {
      {body, std::nullopt, 200, "<none>", bytes},
      {body, media::ByteRange{50, 1000}, 206, "bytes 50-99/100", bytes.substr(50)},
      {body, media::ByteRange{0, 0}, 206, "bytes 0-0/100", bytes.substr(0, 1)},
      {body, media::ByteRange{10, std::nullopt}, 206, "bytes 10-99/100", bytes.substr(10)},
      {body, media::ByteRange{99, UINT64_MAX}, 206, "bytes 99-99/100", bytes.substr(99)},
      {body, media::ByteRange{100, std::nullopt}, 416, "bytes */100", ""},
      {body, media::ByteRange{UINT64_MAX, std::nullopt}, 416, "bytes */100", ""},
      {none, media::ByteRange{0, std::nullopt}, 416, "bytes */0", ""},
      {none, std::nullopt, 200, "<none>", ""},
  };
  for (const auto& c : cases) {
    const auto r = media::serve_body(c.body, "video/webm", c.range);
    SCOPED_TRACE(c.content_range + " " + std::to_string(c.status));
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(header(r, "content-range"), c.content_range);
    EXPECT_EQ(r.body.view(), c.data);
    // A body served from memory stays in memory rather than becoming a file descriptor.
    EXPECT_FALSE(r.body.is_fd());
    if (c.status == 416) {
      EXPECT_EQ(r.headers.size(), 1u);  // nothing but Content-Range, no CORS header either
    } else {
      EXPECT_EQ(header(r, "content-type"), "video/webm");
      EXPECT_EQ(header(r, "accept-ranges"), "bytes");
      EXPECT_EQ(header(r, "access-control-allow-origin"), "*");
      EXPECT_EQ(header(r, "cache-control"), "no-store");
    }
  }
  // The slice shares the cached body instead of copying it.
  const auto slice = media::serve_body(body, "video/webm", media::ByteRange{50, 59});
  // Comparing the data pointers rather than the contents is what shows that no copy was made: the
  // view begins 50 bytes into the shared string.
  EXPECT_EQ(slice.body.view().data(), body->data() + 50);
}

TEST(MediaBodies, EmptyAnswers) {
  // An empty answer carries only the CORS header, while a 416 from serve_body carries only
  // Content-Range.
  const auto r = media::empty(502);
  EXPECT_EQ(r.status, 502);
  ASSERT_EQ(r.headers.size(), 1u);
  EXPECT_EQ(header(r, "access-control-allow-origin"), "*");
  EXPECT_TRUE(r.body.is_empty());
}

}  // namespace

namespace {

TEST(MediaRequests, PathAndRangeOfASchemeRequest) {
  // media::request_path keeps what follows the host, with percent-escapes left as they are and a
  // doubled slash kept. It drops the query and the fragment, and it gives "/" when nothing follows
  // the host.
  const std::pair<const char*, const char*> paths[] = {
      {"velmora-media://localhost/%2Fapi%2Fvideos%2Fv1%2Fstream", "/%2Fapi%2Fvideos%2Fv1%2Fstream"},
      {"velmora-media://localhost/%2Fapi%2Fvideos%2Fv1%2Fstream?download=1",
       "/%2Fapi%2Fvideos%2Fv1%2Fstream"},
      {"velmora-media://localhost/a#frag", "/a"},
      {"velmora-media://localhost/", "/"},
      {"velmora-media://localhost", "/"},
      {"velmora-media://localhost?x=1", "/"},
      {"velmora-media://localhost//api/x", "//api/x"},
  };
  for (const auto& [uri, path] : paths) EXPECT_EQ(media::request_path(uri), path) << uri;

  // The Range value is returned untouched, surrounding whitespace included, so trimming is left to
  // parse_range. A control byte or a non-ASCII byte makes the whole value nullopt, as does a
  // missing header.
  const std::pair<shell::Headers, std::optional<std::string>> ranges[] = {
      {{{"range", "bytes=0-"}}, "bytes=0-"},       {{{"range", "\tbytes=0-1 "}}, "\tbytes=0-1 "},
      {{{"range", "bytes=0-\x01"}}, std::nullopt}, {{{"range", "bytes=0-\xc3\xa9"}}, std::nullopt},
      {{{"accept", "*/*"}}, std::nullopt},
  };
  for (const auto& [headers, range] : ranges) EXPECT_EQ(media::request_range(headers), range);
}

// A redirect's address is taken only as plain visible text; the storage-address test after it
// never sees a TAB or a control character, whatever its own parser would make of them.
TEST(MediaRequests, LocationOfARedirect) {
  const std::string object = "https://bucket.s3.velmora.localhost/media-objects/a?X-Amz-Signature=0";
  // A TAB, CR, DEL or non-ASCII byte anywhere in the address rejects it. The NUL row passes the
  // explicit length 39 so that the string keeps the NUL and the 'b' after it.
  const std::pair<shell::Headers, std::optional<std::string>> cases[] = {
      {{{"location", object}}, object},
      {{{"content-type", "video/mp4"}}, std::nullopt},
      {{{"location", object + "\t"}}, std::nullopt},
      {{{"location", "\t" + object}}, std::nullopt},
      {{{"location", "https://bucket.s3.velmora.localhost/a?\tX-Amz-Signature=0"}}, std::nullopt},
      {{{"location", object + "\r"}}, std::nullopt},
      {{{"location", object + "\x7f"}}, std::nullopt},
      {{{"location", object + "\xc3\xa9"}}, std::nullopt},
      {{{"location", std::string("https://bucket.s3.velmora.localhost/a\0b", 39)}}, std::nullopt},
  };
  for (const auto& [headers, location] : cases)
    EXPECT_EQ(media::redirect_location(headers), location) << (headers.empty() ? "" : headers[0].second);
}

}  // namespace
