// The update feed's address and answer, the version order and the download-address rule.
#include <gtest/gtest.h>

#include <string>

#include "updates/feed.h"

namespace {

using updates::FeedUnreadable;
using updates::PendingUpdate;

TEST(TrustedDownload, OnlyTheServicesOwnDownloadAddress) {
  const struct {
    const char* origin;
    const char* url;
    bool trusted;
  } cases[] = {
      {"https://www.velmora.app", "https://www.velmora.app/api/desktop/download", true},
      {"https://www.velmora.app", "https://www.velmora.app/api/desktop/download?version=0.1.13&x=%2F", true},
      {"https://www.velmora.app", "https://www.velmora.app/api/desktop/download#part", true},
      {"https://www.velmora.app", "https://www.velmora.app:443/api/desktop/download", true},
      {"https://www.velmora.app", "HTTPS://WWW.Velmora.APP/api/desktop/download", true},
      {"https://www.velmora.app", "http://www.velmora.app/api/desktop/download", false},
      {"https://www.velmora.app", "https://cdn.www.velmora.app/api/desktop/download", false},
      {"https://www.velmora.app", "https://velmora.app/api/desktop/download", false},
      {"https://www.velmora.app", "https://www.velmora.app.evil.test/api/desktop/download", false},
      {"https://www.velmora.app", "https://www.velmora.app:8443/api/desktop/download", false},
      {"https://www.velmora.app", "https://user@www.velmora.app/api/desktop/download", false},
      {"https://www.velmora.app", "https://user:secret@www.velmora.app/api/desktop/download", false},
      {"https://www.velmora.app", "https://:secret@www.velmora.app/api/desktop/download", false},
      {"https://www.velmora.app", "https://www.velmora.app/api/desktop/download/", false},
      {"https://www.velmora.app", "https://www.velmora.app/api/desktop/downloads", false},
      {"https://www.velmora.app", "https://www.velmora.app/API/desktop/download", false},
      {"https://www.velmora.app", "https://www.velmora.app/api/desktop/updates", false},
      {"https://www.velmora.app", "ftp://www.velmora.app/api/desktop/download", false},
      {"https://www.velmora.app", "/api/desktop/download", false},
      {"https://www.velmora.app", "", false},
      // A test build's origin names its port: that port, and only it, is the service's.
      {"https://www.velmora.localhost:47443", "https://www.velmora.localhost:47443/api/desktop/download",
       true},
      {"https://www.velmora.localhost:47443", "https://www.velmora.localhost/api/desktop/download", false},
      {"https://www.velmora.localhost:47443", "https://www.velmora.localhost:47444/api/desktop/download",
       false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(updates::trusted_download(c.url, c.origin), c.trusted) << c.origin << " " << c.url;
}

TEST(FeedAddress, FillsEveryPlaceholder) {
  EXPECT_EQ(updates::feed_address("https://h:1/api/desktop/updates/{{target}}/{{arch}}/{{current_version}}",
                                  "linux", "x86_64", "0.1.12"),
            "https://h:1/api/desktop/updates/linux/x86_64/0.1.12");
}

TEST(Versions, OrderAndForm) {
  const struct {
    const char* a;
    const char* b;
    std::strong_ordering order;
  } cases[] = {
      {"0.1.13", "0.1.12", std::strong_ordering::greater},
      {"0.2.0", "0.1.99", std::strong_ordering::greater},
      {"1.0.0", "0.99.99", std::strong_ordering::greater},
      {"0.1.10", "0.1.9", std::strong_ordering::greater},  // numbers, not text
      {"0.1.12", "0.1.12", std::strong_ordering::equal},
      {"0.1.13+build.7", "0.1.13", std::strong_ordering::equal},
      {"0.1.13-rc.1", "0.1.13", std::strong_ordering::less},
      {"0.1.13-rc.1", "0.1.12", std::strong_ordering::greater},
      {"0.1.13-rc.2", "0.1.13-rc.10", std::strong_ordering::less},
      {"0.1.13-alpha", "0.1.13-beta", std::strong_ordering::less},
      {"0.1.13-1", "0.1.13-alpha", std::strong_ordering::less},
      {"0.1.13-alpha", "0.1.13-alpha.1", std::strong_ordering::less},
  };
  for (const auto& c : cases) {
    const auto a = updates::parse_version(c.a), b = updates::parse_version(c.b);
    ASSERT_TRUE(a && b) << c.a << " " << c.b;
    EXPECT_TRUE((*a <=> *b) == c.order) << c.a << " vs " << c.b;
    EXPECT_TRUE((*b <=> *a) == (0 <=> (*a <=> *b))) << c.b << " vs " << c.a;
  }
  for (const char* bad : {"", "0.1", "0.1.1.1", "v0.1.13", "01.1.1", "0.1.x", "0.1.1-", "0.1.1-rc..1",
                          "0.1.1-01", "0.1.1+", "0.1.-1", " 0.1.1", "99999999999999999999.0.0"})
    EXPECT_FALSE(updates::parse_version(bad).has_value()) << bad;
}

TEST(FeedAnswer, ReleasesNothingAndUnreadableAnswers) {
  using Result = std::expected<std::optional<PendingUpdate>, FeedUnreadable>;
  const auto release = [](std::string notes) {
    return Result(PendingUpdate{"0.1.13", std::move(notes), "https://h/api/desktop/download?v=1", "c2ln"});
  };
  const Result none = std::optional<PendingUpdate>();
  const Result unreadable = std::unexpected(FeedUnreadable{});
  const std::string fields = R"("url":"https://h/api/desktop/download?v=1","signature":"c2ln")";
  const struct {
    long status;
    std::string body;
    Result expected;
  } cases[] = {
      {204, "", none},
      {200, R"({"version":"0.1.13","notes":"Faster.","date":"2026-01-02T03:04:05Z",)" + fields + "}",
       release("Faster.")},
      {200, R"({"version":"0.1.13",)" + fields + "}", release("")},
      {200, R"({"version":"0.1.13","notes":null,)" + fields + "}", release("")},
      {200, R"({"version":"0.1.12",)" + fields + "}", none},  // the running version
      {200, R"({"version":"0.1.11",)" + fields + "}", none},  // older
      {200, R"({"version":"0.1.13","notes":7,)" + fields + "}", unreadable},
      {200, R"({"version":"0.1.13","url":"https://h/api/desktop/download"})", unreadable},
      {200, R"({"version":"0.1.13","signature":"c2ln"})", unreadable},
      {200, R"({"version":13,)" + fields + "}", unreadable},
      {200, R"({"version":"next",)" + fields + "}", unreadable},
      {200, R"({"version":"0.1.13",)" + fields + "} trailing", unreadable},
      {200, R"(["0.1.13"])", unreadable},
      {200, "", unreadable},
      {404, R"({"error":"Not found."})", unreadable},
      {500, "", unreadable},
      {201, R"({"version":"0.1.13",)" + fields + "}", unreadable},
  };
  for (const auto& c : cases) {
    const auto got = updates::read_feed_answer(c.status, c.body, "0.1.12");
    ASSERT_EQ(got.has_value(), c.expected.has_value()) << c.status << " " << c.body;
    if (!got) continue;
    ASSERT_EQ(got->has_value(), c.expected->has_value()) << c.body;
    if (!*got) continue;
    EXPECT_EQ((*got)->version, (*c.expected)->version);
    EXPECT_EQ((*got)->notes, (*c.expected)->notes) << c.body;
    EXPECT_EQ((*got)->url, (*c.expected)->url);
    EXPECT_EQ((*got)->signature, (*c.expected)->signature);
  }
}

TEST(FeedAnswer, NotesAreCutByCharacters) {
  const auto notes_of = [](const std::string& notes) {
    const std::string body = R"({"version":"1.0.0","url":"u","signature":"s","notes":")" + notes + "\"}";
    return (*updates::read_feed_answer(200, body, "0.1.12"))->notes;
  };
  std::string e_acute, emoji;
  for (int i = 0; i < 4'001; ++i) e_acute += "\xc3\xa9";
  for (int i = 0; i < 4'500; ++i) emoji += "\xf0\x9f\x8e\xa5";
  EXPECT_EQ(notes_of(std::string(5'000, 'n')), std::string(4'000, 'n'));
  EXPECT_EQ(notes_of(std::string(4'000, 'n')), std::string(4'000, 'n'));
  EXPECT_EQ(notes_of(e_acute), e_acute.substr(0, 8'000));
  EXPECT_EQ(notes_of(emoji), emoji.substr(0, 16'000));
  EXPECT_EQ(notes_of("a\\u00e9\\n"), "a\xc3\xa9\n");
}

}  // namespace
