// The command channel's own checks come before any command runs.
#include <gtest/gtest.h>

#include "fake_platform.h"
#include "main/commands.h"
#include "shell/command_channel.h"
#include "shell/text.h"
#include "strict_json_support.h"

namespace {

using shell::IpcRequest;
using shell::Json;

constexpr const char* kKey = "k3y";

struct Channel : ::testing::Test {
  testing_support::TestApp t;
  shell::Config config = app::make_config(nullptr);
  int handled = 0;
  shell::CommandChannel channel{*t.app,
                                config,
                                kKey,
                                "velmora://localhost",
                                [this](shell::App&, shell::Invoke& inv) {
                                  ++handled;
                                  inv.responder.resolve(Json{{"ran", inv.request.name}});
                                  return true;
                                },
                                std::make_shared<testing_support::RecordingSink>()};

  IpcRequest request(std::string name) {
    IpcRequest r;
    r.method = "POST";
    r.uri = "ipc://localhost/" + name;
    r.headers = {
        {"x-velmora-key", kKey}, {"origin", "velmora://localhost"}, {"content-type", "application/json"}};
    r.body = "{}";
    r.webview_label = "main";
    return r;
  }

  shell::Response send(IpcRequest r) {
    shell::Response out;
    channel.handle(std::move(r), [&](shell::Response resp) { out = std::move(resp); });
    return out;
  }

  // A message as the page's interface sends it: key, name, arguments.
  shell::PageMessage message(std::string name, std::string args = "{}") {
    return {.text = std::string(kKey) + "\n" + name + "\n" + args,
            .origin = "velmora://localhost",
            .webview_label = "main"};
  }

  // The reply text, or "refused" when the message was refused before any command ran.
  std::string post(const shell::PageMessage& m) {
    std::string out = "unanswered";
    channel.handle(m, [&](std::optional<std::string> reply) { out = reply.value_or("refused"); });
    return out;
  }
};

TEST_F(Channel, RequestsThisRunDidNotMakeRunNothing) {
  struct Case {
    const char* what;
    std::function<void(IpcRequest&)> change;
  };
  const Case cases[] = {
      {"no key", [](IpcRequest& r) { r.headers.erase(r.headers.begin()); }},
      {"wrong key", [](IpcRequest& r) { r.headers[0].second = "k3z"; }},
      {"longer key", [](IpcRequest& r) { r.headers[0].second = "k3yy"; }},
      {"other origin", [](IpcRequest& r) { r.headers[1].second = "https://example.com"; }},
      {"no origin", [](IpcRequest& r) { r.headers.erase(r.headers.begin() + 1); }},
      {"other view", [](IpcRequest& r) { r.webview_label = "other"; }},
      {"no view", [](IpcRequest& r) { r.webview_label.clear(); }},
      {"GET", [](IpcRequest& r) { r.method = "GET"; }},
  };
  for (const auto& c : cases) {
    IpcRequest r = request("status");
    c.change(r);
    const auto response = send(std::move(r));
    EXPECT_GE(response.status, 400) << c.what;
    EXPECT_FALSE(shell::find_header(response.headers, "access-control-allow-origin")) << c.what;
  }
  EXPECT_EQ(handled, 0);
}

TEST_F(Channel, CapabilityComesBeforeTheCommandTable) {
  struct Case {
    std::string name;
    bool reaches_table;
  };
  const Case cases[] = {
      {"status", true},  {"install_claude_desktop", true},  {"Status", false},
      {"STATUS", false}, {"plugin%3Adialog%7Copen", false}, {"no_such_command", false},
  };
  for (const auto& c : cases) {
    const int before = handled;
    const auto response = send(request(c.name));
    EXPECT_EQ(handled - before, c.reaches_table ? 1 : 0) << c.name;
    const auto decoded = *shell::percent_decode(c.name, shell::BrokenEscape::kRefuse);
    if (!c.reaches_table) {
      EXPECT_EQ(response.status, 400);
      EXPECT_EQ(std::string(response.body.view()), Json("Command " + decoded + " not allowed by ACL").dump());
    } else {
      EXPECT_EQ(response.status, 200);
      EXPECT_EQ(shell::find_header(response.headers, "access-control-allow-origin"),
                std::optional<std::string_view>("velmora://localhost"));
    }
  }
}

// Only an admitted raw request of a command that stores its body gets a file to write the body
// to as it arrives; the command then receives that file.
TEST_F(Channel, RawBodiesOfCommandsThatStoreThemGoToAFile) {
  const shell::BodyFilePlace place{t.root / "cache" / "live", ".live-", 1 << 20};
  channel.set_body_files(
      [&](const shell::App&, std::string_view name) -> std::optional<shell::BodyFilePlace> {
        if (name == "save_segment") return place;
        return std::nullopt;
      });
  const auto raw = [&](std::string name) {
    IpcRequest r = request(std::move(name));
    r.headers[2].second = "application/octet-stream";
    return r;
  };
  struct Case {
    const char* what;
    IpcRequest head;
    bool to_file;
  };
  Case cases[] = {
      {"a piece", raw("save_segment"), true},
      {"arguments as JSON", request("save_segment"), false},
      {"another command", raw("status"), false},
      {"a name the capability does not grant", raw("Save_segment"), false},
      {"a name that does not decode", raw("save_segment%zz"), false},
      {"wrong key", raw("save_segment"), false},
      {"other origin", raw("save_segment"), false},
      {"other view", raw("save_segment"), false},
      {"GET", raw("save_segment"), false},
  };
  cases[5].head.headers[0].second = "k3z";
  cases[6].head.headers[1].second = "https://example.com";
  cases[7].head.webview_label = "other";
  cases[8].head.method = "GET";
  for (const auto& c : cases) {
    const auto got = channel.body_file_place(c.head);
    EXPECT_EQ(got.has_value(), c.to_file) << c.what;
    if (got) {
      EXPECT_EQ(got->folder, place.folder) << c.what;
    }
  }

  shell::Payload seen;
  shell::CommandChannel capture{*t.app,
                                config,
                                kKey,
                                "velmora://localhost",
                                [&](shell::App&, shell::Invoke& inv) {
                                  seen = inv.request.payload;
                                  inv.responder.resolve(nullptr);
                                  return true;
                                },
                                nullptr};
  auto file = shell::BodyFile::create(place);
  ASSERT_TRUE(file) << file.error();
  ASSERT_TRUE(file->append("piece"));
  IpcRequest r = raw("save_segment");
  r.body_file = std::make_shared<shell::BodyFile>(std::move(*file));
  capture.handle(std::move(r), [](shell::Response) {});
  const auto* received = std::get_if<std::shared_ptr<shell::BodyFile>>(&seen);
  ASSERT_TRUE(received && *received);
  EXPECT_EQ((*received)->size(), 5u);
}

TEST_F(Channel, RawBodiesAndEventSubscriptions) {
  auto raw = request("save_segment");
  raw.headers[2].second = "application/octet-stream";
  raw.headers.emplace_back("x-ext", "mp4");
  raw.body = std::string("\x00\x01\x02", 3);
  shell::Payload seen;
  shell::Headers seen_headers;
  shell::CommandChannel capture{*t.app,
                                config,
                                kKey,
                                "velmora://localhost",
                                [&](shell::App&, shell::Invoke& inv) {
                                  seen = inv.request.payload;
                                  seen_headers = inv.request.headers;
                                  inv.responder.resolve(nullptr);
                                  return true;
                                },
                                nullptr};
  capture.handle(std::move(raw), [](shell::Response) {});
  ASSERT_TRUE(std::holds_alternative<std::string>(seen));
  EXPECT_EQ(std::get<std::string>(seen), std::string("\x00\x01\x02", 3));
  EXPECT_EQ(shell::find_header(seen_headers, "x-ext"), std::optional<std::string_view>("mp4"));
  EXPECT_FALSE(shell::find_header(seen_headers, "x-velmora-key"));

  auto listen = request("plugin%3Aevent%7Clisten");
  listen.body = R"({"event":"drag-state"})";
  EXPECT_EQ(send(std::move(listen)).status, 200);
  auto bad_json = request("status");
  bad_json.body = "{";
  EXPECT_EQ(send(std::move(bad_json)).status, 400);
  EXPECT_EQ(handled, 0);
}

// Arguments nested deeper than the fixed limit are refused as undecodable before any value is
// built from them; up to the limit they pass, and brackets inside strings do not count.
TEST_F(Channel, DeeplyNestedArgumentsAreRefusedBeforeParsing) {
  const auto nested = [](size_t depth) {
    // {"a":[[...[]...]]} with `depth` levels in all
    return "{\"a\":" + std::string(depth - 1, '[') + std::string(depth - 1, ']') + "}";
  };
  const std::string not_json = Json("invalid args for command `status`: the arguments are not JSON").dump();
  const struct {
    std::string body;
    bool reaches_table;
  } cases[] = {
      {nested(shell::kMaxJsonDepth), true},
      {nested(shell::kMaxJsonDepth + 1), false},
      {nested(200'000), false},
      {std::string(200'000, '['), false},
      {"{\"a\":\"" + std::string(200'000, '[') + "\"}", true},
      {"{\"a\":\"\\\"" + std::string(200'000, '{') + "\"}", true},  // an escaped quote stays inside
  };
  for (const auto& c : cases) {
    const int before = handled;
    auto r = request("status");
    r.body = c.body;
    const auto response = send(std::move(r));
    EXPECT_EQ(handled - before, c.reaches_table ? 1 : 0) << c.body.substr(0, 40);
    if (!c.reaches_table) {
      EXPECT_EQ(response.status, 400);
      EXPECT_EQ(std::string(response.body.view()), not_json);
    }
  }
}

TEST_F(Channel, MessagesPassTheSameChecksAsRequests) {
  struct Case {
    const char* what;
    std::function<void(shell::PageMessage&)> change;
  };
  const Case cases[] = {
      {"no key", [](shell::PageMessage& m) { m.text = m.text.substr(m.text.find('\n')); }},
      {"wrong key", [](shell::PageMessage& m) { m.text[2] = 'z'; }},
      {"longer key", [](shell::PageMessage& m) { m.text.insert(3, "y"); }},
      {"no name line", [](shell::PageMessage& m) { m.text = kKey; }},
      {"broken escape in the name",
       [](shell::PageMessage& m) { m.text = std::string(kKey) + "\nsta%zz\n{}"; }},
      {"other origin", [](shell::PageMessage& m) { m.origin = "https://example.com"; }},
      {"no origin", [](shell::PageMessage& m) { m.origin.clear(); }},
      {"other view", [](shell::PageMessage& m) { m.webview_label = "other"; }},
      {"empty message", [](shell::PageMessage& m) { m.text.clear(); }},
  };
  for (const auto& c : cases) {
    auto m = message("status");
    c.change(m);
    EXPECT_EQ(post(m), "refused") << c.what;
  }
  EXPECT_EQ(handled, 0);

  // What passes the checks is answered like a request: the capability first, then the table.
  struct Answered {
    std::string name;
    std::string args;
    std::string reply;
  };
  const Answered answered[] = {
      {"status", "{}", "1\n{\"ran\":\"status\"}"},
      {"status", "", "1\n{\"ran\":\"status\"}"},
      {"plugin%3Aevent%7Clisten", R"({"event":"drag-state"})", "1\nnull"},
      {"STATUS", "{}", "0\n\"Command STATUS not allowed by ACL\""},
      {"status", "{", "0\n\"invalid args for command `status`: the arguments are not JSON\""},
  };
  for (const auto& a : answered) EXPECT_EQ(post(message(a.name, a.args)), a.reply) << a.name << " " << a.args;
  EXPECT_EQ(handled, 2);
}

TEST(ChannelReply, CountsOfProgressChannelsTravelBeforeTheAnswer) {
  EXPECT_EQ(shell::message_reply({.ok = true, .json = "null", .channel_counts = {{7, 3}, {9, 0}}}),
            "17=3,9=0\nnull");
  EXPECT_EQ(shell::message_reply({.ok = false, .json = "\"No\\nway\"", .channel_counts = {}}),
            "0\n\"No\\nway\"");
}

// Arguments are read by the strict reader: a NUL byte with anything after it, a repeated key
// or too deep a nesting is refused with the channel's sentence before any command runs.
TEST_F(Channel, ArgumentsAreReadStrictly) {
  const std::string not_json = Json("invalid args for command `status`: the arguments are not JSON").dump();
  for (const auto& c : testing_support::strict_json_cases("{\"a\":1", "}", 1)) {
    const int before = handled;
    auto r = request("status");
    r.body = c.text;
    const auto response = send(std::move(r));
    EXPECT_EQ(handled - before, c.read ? 1 : 0) << c.name;
    if (!c.read) {
      EXPECT_EQ(response.status, 400) << c.name;
      EXPECT_EQ(std::string(response.body.view()), not_json) << c.name;
    }
  }
}

}  // namespace
