// Links the page may open, the opener's answers, and desktop notifications.
#include <gtest/gtest.h>

#include "app_support.h"
#include "build_config.h"
#include "core/app_state.h"
#include "fake_platform.h"
#include "local/links.h"
#include "local/notify.h"
#include "log_lines.h"

namespace {

using testing_support::LogLines;

// Origin passed straight to allowed_link by the allow-list tests.
constexpr const char* kOrigin = "https://www.velmora.app";

TEST(Links, AllowList) {
  // The domain part is 12 characters, so 68 letters make an address of exactly 80 characters,
  // which is admitted, while 69 letters make 81, which is refused.
  const std::string at80 = "mailto:" + std::string(80 - 12, 'a') + "@velmora.app";
  const std::string at81 = "mailto:" + std::string(81 - 12, 'a') + "@velmora.app";
  // An admitted link comes back unchanged; a refused one comes back as nothing.
  const struct {
    std::string url;
    std::optional<std::string> opened;  // nothing: "Link not allowed"
  } cases[] = {
      // Mail to the service's domain, with a subject or a body at most.
      {"mailto:support@velmora.app", "mailto:support@velmora.app"},
      {"mailto:support@velmora.app?subject=Hello%20there",
       "mailto:support@velmora.app?subject=Hello%20there"},
      {"mailto:support@velmora.app?subject=Hi&body=Line%0D%0Atwo",
       "mailto:support@velmora.app?subject=Hi&body=Line%0D%0Atwo"},
      {"mailto:support@velmora.app?", "mailto:support@velmora.app?"},
      {"mailto:@velmora.app", "mailto:@velmora.app"},
      {at80, at80},
      {at81, std::nullopt},
      {"mailto:support@other.app", std::nullopt},
      {"mailto:support@velmora.app.evil.com", std::nullopt},
      {"mailto:sup port@velmora.app", std::nullopt},
      {"mailto:support!@velmora.app", std::nullopt},
      {"mailto:support@VELMORA.APP", std::nullopt},
      {"MAILTO:support@velmora.app", std::nullopt},
      {"mailto:", std::nullopt},
      {"mailto:support@velmora.app?to=someone@else.com", std::nullopt},
      {"mailto:support@velmora.app?subject=Hi&cc=someone@else.com", std::nullopt},
      {"mailto:support@velmora.app?bcc=someone@else.com", std::nullopt},
      {"mailto:support@velmora.app?Subject=Hi", std::nullopt},
      {"mailto:support@velmora.app?%74o=someone@else.com", std::nullopt},
      {"mailto:support@velmora.app?subject=Hi there", std::nullopt},
      {"mailto:support@velmora.app?subject=Hi%0A\nBcc:x@y.z", std::nullopt},
      // The service's own origin, any path.
      {"https://www.velmora.app/pricing?desktop=true", "https://www.velmora.app/pricing?desktop=true"},
      {"https://www.velmora.app", "https://www.velmora.app"},
      {"https://www.velmora.app:443/settings#top", "https://www.velmora.app:443/settings#top"},
      {"http://www.velmora.app/pricing", std::nullopt},
      // The service's hosts and the payment provider's two hosts over https.
      {"https://velmora.app/docs/mcp", "https://velmora.app/docs/mcp"},
      {"https://www.velmora.app:8443/x", "https://www.velmora.app:8443/x"},
      {"https://checkout.stripe.com/c/pay/cs_test_1", "https://checkout.stripe.com/c/pay/cs_test_1"},
      {"https://billing.stripe.com/p/session/abc", "https://billing.stripe.com/p/session/abc"},
      {"http://checkout.stripe.com/c/pay/cs_test_1", std::nullopt},
      {"https://dashboard.stripe.com/", std::nullopt},
      {"https://stripe.com/", std::nullopt},
      {"https://www.velmora.app.evil.com/", std::nullopt},
      {"https://evil.com/www.velmora.app", std::nullopt},
      {"https://www.velmora.app@evil.com/", std::nullopt},
      {"https://evil.com#@www.velmora.app/", std::nullopt},
      {"https://evil.com?@www.velmora.app/", std::nullopt},
      {"wss://www.velmora.app/", std::nullopt},
      {"file:///etc/passwd", std::nullopt},
      {"javascript:alert(1)", std::nullopt},
      {"not a url", std::nullopt},
      {"", std::nullopt},
      // Text a browser reads otherwise than the check: refused outright.
      {"https://evil.com\\@www.velmora.app/", std::nullopt},
      {"https://www.velmora.app/a b", std::nullopt},
      {"https://www.velmora.app/\nx", std::nullopt},
      {"https://www.velmora.app/\tx", std::nullopt},
      {" https://www.velmora.app/", std::nullopt},
      {"https://www.velmora.app/\x7f", std::nullopt},
      {"https://www.velmora.app/\xc2\x85", std::nullopt},
      {"https://www.velmora.app/\xc2\xa0", std::nullopt},
      {"https://www.velmora.app/\xff", std::nullopt},
      {std::string("https://www.velmora.app/\0x", 25), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(app::allowed_link(c.url, kOrigin), c.opened) << c.url;
}

TEST(Links, OriginWithAPortMatchesOnlyThatPort) {
  // An origin on a non-default port, as a local development setup might use.
  const char* origin = "https://www.velmora.localhost:47443";
  EXPECT_EQ(app::allowed_link("https://www.velmora.localhost:47443/x", origin),
            "https://www.velmora.localhost:47443/x");
  // Other ports pass only through the host rule, which does not look at ports.
  EXPECT_TRUE(app::allowed_link("https://velmora.localhost:1/x", origin));
  EXPECT_FALSE(app::allowed_link("http://www.velmora.localhost:47443/x", origin));
  EXPECT_TRUE(app::allowed_link("mailto:support@velmora.localhost", origin));
}

TEST(Links, NotificationText) {
  // A two-byte character: 130 of them are cut to 120, showing the limit counts characters, not
  // bytes.
  const std::string e_acute = "\xc3\xa9";
  std::string many_e;
  for (int i = 0; i < 130; ++i) many_e += e_acute;
  std::string expected_e;
  for (int i = 0; i < 120; ++i) expected_e += e_acute;
  // Each case gives the input, the character limit and the expected text.
  const struct {
    std::string in;
    size_t max;
    std::string out;
  } cases[] = {
      {std::string(200, 't'), 120, std::string(120, 't')},
      {std::string(400, 'b'), 300, std::string(300, 'b')},
      {"Line\nbreak\tand\rmore", 120, "Linebreakandmore"},
      {"", 120, ""},
      {"bell\x07 del\x7f c1\xc2\x85 nbsp\xc2\xa0", 120, "bell del c1 nbsp\xc2\xa0"},
      {many_e, 120, expected_e},
      {std::string(119, 'x') + "\n\n\nyz", 120, std::string(119, 'x') + "y"},
      {"bad \xff byte", 120, "bad \xef\xbf\xbd byte"},
      {"<b>&amp;</b>", 120, "<b>&amp;</b>"},  // markup is the platform's business
  };
  for (const auto& c : cases) EXPECT_EQ(app::notification_text(c.in, c.max), c.out) << c.in;
}

// A platform whose opener and notifications can fail and that remembers what it was given.
class RecordingPlatform : public testing_support::FakePlatform {
 public:
  using FakePlatform::FakePlatform;
  // Records every target before deciding to fail, so a failed open still shows as attempted.
  std::expected<void, std::string> open(const std::string& target) override {
    opened.push_back(target);
    if (open_fails) return std::unexpected(std::string("no handler"));
    return {};
  }
  // Records the text first, then answers through done at once, so the caller's callback has
  // already run when notify returns.
  void notify(std::string_view title, std::string_view body, Shown done) override {
    shown.emplace_back(title, body);
    if (notify_fails)
      return done(std::unexpected(std::string("The name org.freedesktop.Notifications was not provided")));
    done({});
  }
  std::vector<std::string> opened;
  std::vector<std::pair<std::string, std::string>> shown;
  bool open_fails = false;
  bool notify_fails = false;
};

// Each test gets a recording platform inside a managed app, and the origin the build is configured
// with.
class LinkCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    testing_support::log_file();
    auto owned = std::make_unique<RecordingPlatform>(t.shared);
    platform = owned.get();
    t.app->set_platform(std::move(owned));
    testing_support::manage_app_state(t);
  }
  testing_support::TestApp t;
  RecordingPlatform* platform = nullptr;
  const std::string origin = velmora::build::kServiceOrigin;
};

TEST_F(LinkCommands, OpenExternalOpensTheCheckedAddress) {
  LogLines log;
  // A successful open answers null.
  EXPECT_EQ(app::open_external(*t.app, origin)->dump(), "null");
  EXPECT_EQ(app::open_external(*t.app, "https://evil.example/"),
            std::unexpected(std::string("Link not allowed")));
  // The opener's own error text is replaced by a fixed message for the page.
  platform->open_fails = true;
  EXPECT_EQ(app::open_external(*t.app, origin + "/settings"),
            std::unexpected(std::string("Unable to open your browser")));
  // The refused link never reached the opener; the failed one did.
  EXPECT_EQ(platform->opened, (std::vector<std::string>{origin, origin + "/settings"}));
  EXPECT_TRUE(log.lines().empty()) << "links log nothing";
}

// An admitted address reaches the opener exactly as the page sent it: not resolved, decoded,
// re-encoded or completed; a refused one never reaches it.
TEST_F(LinkCommands, OpenExternalHandsTheAddressOnExactlyAsReceived) {
  // Strips the scheme from the configured origin to get the host, keeping any port.
  const std::string host = origin.substr(std::string_view("https://").size());
  const std::string mail =
      "mailto:support@" + host.substr(std::string_view("www.").size(), host.find(':') - 4);
  const struct {
    std::string url;
    bool admitted;
  } cases[] = {
      {origin + "/a/../b", true},
      {origin + "/a/./b/.", true},
      {origin + "/%2e%2E/b", true},
      {origin + "/a%2Fb%2fc%41", true},
      {origin + "/%7Euser/%E2%82%AC", true},
      {origin + "/p?q=a%20b&r=%zz&&s", true},
      {origin + "/p?#", true},
      {origin + "/p#frag/../x%20y", true},
      {origin, true},
      {origin + "?x", true},
      {"https://checkout.stripe.com/c/pay/../cs_test_1?a=1#b", true},
      {"https://BILLING.stripe.com/p/session/abc", true},
      {mail, true},
      {mail + "?", true},
      {mail + "?subject=Hi%20there&&body=a%0Ab", true},
      {mail + "?cc=someone@else.com", false},
      {"https://evil.example/a/../b", false},
      {"https://evil.example/" + host, false},
      {"http://" + host + "/a/../b", false},
      {origin + "/a b", false},
      {origin + "\\@evil.example/", false},
  };
  // Clearing first lets each case show exactly what reached the opener for it alone.
  for (const auto& c : cases) {
    platform->opened.clear();
    const auto answer = app::open_external(*t.app, c.url);
    if (c.admitted) {
      ASSERT_TRUE(answer.has_value()) << c.url;
      EXPECT_EQ(answer->dump(), "null") << c.url;
      // The opener receives the text exactly as sent, with dot segments, percent escapes and case
      // left as they are.
      EXPECT_EQ(platform->opened, std::vector<std::string>{c.url});
    } else {
      EXPECT_EQ(answer, std::unexpected(std::string("Link not allowed"))) << c.url;
      EXPECT_TRUE(platform->opened.empty()) << c.url;
    }
  }
}

TEST_F(LinkCommands, OpenPricing) {
  // Opens the origin's pricing page with the desktop flag and answers null.
  EXPECT_EQ(app::open_pricing(*t.app)->dump(), "null");
  platform->open_fails = true;
  EXPECT_EQ(app::open_pricing(*t.app), std::unexpected(std::string("Unable to open your browser")));
  // The failed attempt still reached the opener, so the same address is recorded twice.
  EXPECT_EQ(platform->opened, std::vector<std::string>(2, origin + "/pricing?desktop=true"));
}

TEST_F(LinkCommands, NotifyShowsCleanTextAndReportsFailure) {
  const auto notify = [this](const std::string& title, const std::string& body) {
    // Starts as an error so a callback that never ran would show up as a failure.
    shell::CommandResult answered = std::unexpected(std::string("not answered"));
    app::notify(
        *t.app, [&](shell::CommandResult result) { answered = std::move(result); }, title, body);
    return answered;
  };
  EXPECT_EQ(notify("Person\ndetected " + std::string(200, 'x'), "Gate 3")->dump(), "null");
  ASSERT_EQ(platform->shown.size(), 1u);
  // The newline is removed and the title cut to 120 characters: Persondetected and its space take
  // 15, leaving 105 x.
  EXPECT_EQ(platform->shown[0].first, "Persondetected " + std::string(120 - 15, 'x'));
  EXPECT_EQ(platform->shown[0].second, "Gate 3");

  EXPECT_EQ(notify("", "")->dump(), "null");
  // Empty title and body are still shown as empty strings.
  EXPECT_EQ(platform->shown.back(), (std::pair<std::string, std::string>{"", ""}));

  platform->notify_fails = true;
  LogLines log;
  // The page gets a fixed message, while the platform's own reason goes to the log under [notify].
  EXPECT_EQ(notify("t", "b"), std::unexpected(std::string("Couldn't show the notification")));
  EXPECT_EQ(log.lines(), std::vector<std::string>{
                             "[notify] failed: The name org.freedesktop.Notifications was not provided"});
}

TEST_F(LinkCommands, NotificationPermissionIsAlwaysTrue) {
  // The answer is true whichever flag is passed.
  EXPECT_EQ(app::notification_permission(*t.app, false)->dump(), "true");
  EXPECT_EQ(app::notification_permission(*t.app, true)->dump(), "true");
}

}  // namespace
