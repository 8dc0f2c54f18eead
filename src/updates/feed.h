// The update feed: its address, its answer, the version order and the download-address rule.
//
// The feed answers GET <endpoint with target, arch and current version filled in>:
//   204 (no body)  no newer release for this target, architecture and version;
//   200 JSON       {"version": "0.1.13", "notes": "..." (optional), "date": "..." (optional),
//                   "url": "<download address>", "signature": "<base64 of the .minisig text>"}.
#pragma once
#include <compare>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "updates/updates.h"

namespace updates {

inline constexpr size_t kNotesChars = 4'000;
inline constexpr uint64_t kMaxFeedAnswer = 1'048'576;

// The endpoint template with "{{target}}", "{{arch}}" and "{{current_version}}" replaced.
std::string feed_address(std::string_view endpoint, std::string_view target, std::string_view arch,
                         std::string_view current_version);

// A semantic version: three numbers, an optional pre-release ("-rc.1") and build ("+abc").
struct Version {
  uint64_t major = 0, minor = 0, patch = 0;
  std::vector<std::string> pre;  // dot-separated identifiers; empty for a release
  std::strong_ordering operator<=>(const Version& other) const;
  bool operator==(const Version& other) const { return (*this <=> other) == 0; }
};
std::optional<Version> parse_version(std::string_view text);

struct FeedUnreadable {};

// The release a feed answer offers when it is newer than `current_version`; nothing for a
// 204 or a release that is not newer. An error status or an unreadable answer is an error.
std::expected<std::optional<PendingUpdate>, FeedUnreadable> read_feed_answer(
    long status, std::string_view body, std::string_view current_version);

// The first `n` characters (Unicode scalar values) of valid UTF-8 text.
std::string first_chars(std::string_view text, size_t n);

// Whether `url` is the service's own download address: https, the host and port of
// `service_origin` (no port, or the default one, when the origin names none), no user name or
// password, and the path "/api/desktop/download"; the query and fragment are free.
bool trusted_download(std::string_view url, std::string_view service_origin);

}  // namespace updates
