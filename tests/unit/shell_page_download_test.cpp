// Which downloads the window accepts, and the name it offers for them.
#include <gtest/gtest.h>

#include <string>

#include "shell/page_download.h"

namespace {

// The origin that a blob address must name for the download to count as the page's own.
constexpr const char* kOrigin = "velmora://localhost";

TEST(PageDownload, OnlyBlobsOfThePagesOwnOrigin) {
  struct Case {
    const char* url;
    bool own;
  };
  // Only "blob:" followed by the exact origin, a slash and a non-empty remainder is accepted; a
  // longer host, user info, another origin, a path with "..", a query, an empty path and an empty
  // address are all refused.
  const Case cases[] = {
      {"blob:velmora://localhost/4f1c2b6e-8a7d-4c1b-9d2e-2b7f0e1a9c33", true},
      {"blob:velmora://localhost/", false},
      {"blob:velmora://localhost.evil.example/abc", false},
      {"blob:velmora://localhost@evil.example/abc", false},
      {"blob:https://evil.example/abc", false},
      {"blob:null/abc", false},
      {"velmora://localhost/index.html", false},
      {"https://velmora.app/report.md", false},
      {"blob:velmora://localhost/abc/../x", false},
      {"blob:velmora://localhost/abc?x", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(shell::is_own_blob_url(c.url, kOrigin), c.own) << c.url;
  // With an empty origin, "blob:" plus "/abc" is still refused.
  EXPECT_FALSE(shell::is_own_blob_url("blob:/abc", ""));
}

TEST(PageDownload, OfferedName) {
  struct Case {
    const char* suggested;
    const char* offered;
  };
  // As these cases expect, the offered name keeps only the last component after a forward slash or
  // backslash, loses leading dots and control characters, and falls back to "download" when
  // nothing usable is left.
  const Case cases[] = {
      {"safety-report-dock-2026-03-05.md", "safety-report-dock-2026-03-05.md"},
      {"../../.bashrc", "bashrc"},
      {"a\\b\\c.md", "c.md"},
      {"bad\nname\t.md", "badname.md"},
      {"", "download"},
      {" . ", "download"},
  };
  for (const auto& c : cases) EXPECT_EQ(shell::page_download_name(c.suggested), c.offered) << c.suggested;
}

}  // namespace
