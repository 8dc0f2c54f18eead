/*
 * Resolves single-range Range headers and serves the asset scheme. The address is percent-decoded
 * to an absolute path, checked against the app's asset scope, opened, and then streamed from its
 * descriptor either whole (200) or as one byte range (206). A range that starts past the end gets
 * 416.
 */
#include "shell/scheme.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>

#include "shell/app.h"
#include "shell/assets.h"
#include "shell/command_channel.h"
#include "shell/text.h"

namespace shell {

namespace {

// Only ASCII digits get through, so from_chars never sees a sign or a space. A number too large
// for 64 bits makes from_chars return an error, and the result is false.
bool parse_u64(std::string_view s, uint64_t& out) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && p == s.data() + s.size();
}

// Error answers carry just the status and the header that allows any origin.
Response status_only(int status) {
  Response r;
  r.status = status;
  r.headers.emplace_back("access-control-allow-origin", "*");
  return r;
}

}  // namespace

RangeResult parse_range(std::string_view header, uint64_t length, ByteRange& out) {
  constexpr std::string_view kUnit = "bytes=";
  if (!header.starts_with(kUnit)) return RangeResult::kNone;
  std::string_view spec = header.substr(kUnit.size());
  const auto dash = spec.find('-');
  if (dash == std::string_view::npos || spec.find(',') != std::string_view::npos) return RangeResult::kNone;
  const std::string_view first = spec.substr(0, dash);
  const std::string_view last = spec.substr(dash + 1);
  uint64_t a = 0, b = 0;
  // With length 1000, "bytes=-200" gives 800-999, and "bytes=-5000" is clamped to 0-999.
  // "bytes=-0", or any suffix on an empty resource, is unsatisfiable.
  if (first.empty()) {  // suffix: the last n bytes
    if (!parse_u64(last, b)) return RangeResult::kNone;
    if (b == 0 || length == 0) return RangeResult::kUnsatisfiable;
    out.start = b >= length ? 0 : length - b;
    out.end = length - 1;
    return RangeResult::kSatisfiable;
  }
  if (!parse_u64(first, a)) return RangeResult::kNone;
  if (!last.empty() && (!parse_u64(last, b) || b < a)) return RangeResult::kNone;
  // With length 1000, "bytes=100-" and "bytes=100-5000" both end at 999, and "bytes=1000-" is
  // unsatisfiable. "bytes=500-100" is kNone, so the whole resource is served.
  if (a >= length) return RangeResult::kUnsatisfiable;
  out.start = a;
  out.end = last.empty() || b >= length ? length - 1 : b;
  return RangeResult::kSatisfiable;
}

void serve_asset(App& app, SchemeRequest request, SchemeResponder respond) {
  constexpr std::string_view kPrefix = "asset://localhost/";
  if (!request.uri.starts_with(kPrefix)) return respond(status_only(404));
  std::string_view encoded = std::string_view(request.uri).substr(kPrefix.size());
  // The query and fragment are cut off before decoding, so an encoded "%3F" stays part of the file
  // name.
  if (const auto q = encoded.find_first_of("?#"); q != std::string_view::npos) encoded = encoded.substr(0, q);
  const auto path = percent_decode(encoded, BrokenEscape::kRefuse);
  // A NUL would end the path for the file system while the rest still chose the type.
  if (!path || path->empty() || (*path)[0] != '/' || path->find('\0') != std::string::npos)
    return respond(status_only(400));
  if (!app.asset_scope().allowed(*path)) return respond(status_only(403));

  const int fd = ::open(path->c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return respond(status_only(404));
  // fstat on the opened descriptor checks the object that will actually be read. Directories,
  // devices and pipes answer 404, just like a missing file.
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return respond(status_only(404));
  }
  const uint64_t length = static_cast<uint64_t>(st.st_size);
  Response r;
  r.headers.emplace_back("content-type", std::string(mime_for(*path)));
  r.headers.emplace_back("accept-ranges", "bytes");
  r.headers.emplace_back("access-control-allow-origin", "*");
  ByteRange range;
  const auto header = find_header(request.headers, "range");
  const RangeResult rr = header ? parse_range(*header, length, range) : RangeResult::kNone;
  if (rr == RangeResult::kUnsatisfiable) {
    ::close(fd);
    Response bad;
    bad.status = 416;
    bad.headers.emplace_back("content-range", "bytes */" + std::to_string(length));
    return respond(std::move(bad));
  }
  if (rr == RangeResult::kSatisfiable) {
    r.status = 206;
    r.headers.emplace_back("content-range", "bytes " + std::to_string(range.start) + "-" +
                                                std::to_string(range.end) + "/" + std::to_string(length));
    ::lseek(fd, static_cast<off_t>(range.start), SEEK_SET);
    // The descriptor now sits at the range start, and the body is limited to end - start + 1
    // bytes; a range of 100-199 streams 100 bytes. fd is not closed on either path; it goes into
    // the body.
    r.body = Body::fd(fd, range.end - range.start + 1);
  } else {
    r.status = 200;
    r.body = Body::fd(fd, length);
  }
  respond(std::move(r));
}

}  // namespace shell
