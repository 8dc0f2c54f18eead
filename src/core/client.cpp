/*
 * Sends one HTTP request per call through libcurl. `client` checks that a transfer can be set up
 * and that TLS is available. `Client::send` builds a fresh handle, attaches the headers, method
 * and body, and runs the transfer synchronously. A per-send `Transfer` record is shared by the
 * header, body and progress callbacks. They fill the response, enforce the body cap, honour the
 * caller's `on_head` and `on_data`, and set flags that `send` maps to a `Failure` kind after the
 * transfer ends.
 */
#include "core/client.h"

#include <curl/curl.h>

#include "build_config.h"
#include "core/transfer.h"
#include "shell/guard.h"
#include "shell/http_types.h"

namespace auth {

namespace {

constexpr std::chrono::seconds kConnectTimeout{15};

// Lives on send's stack for the whole transfer, and the callbacks reach it through their user
// pointer. The flags record why a callback aborted, because curl itself reports only a generic
// write or abort error.
struct Transfer {
  const Request* request = nullptr;
  CURL* handle = nullptr;
  Response response;
  bool head_done = false;
  bool skip_body = false;
  bool too_large = false;
  bool stopped = false;
  bool idle = false;
  uint64_t received = 0;
  std::chrono::steady_clock::time_point last_activity = std::chrono::steady_clock::now();
};

// The transfer library calls these two; they run inside `shell::guarded` (below) because the
// caller's callbacks may throw and nothing may unwind through the library's frames.
size_t header_line(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  t->last_activity = std::chrono::steady_clock::now();
  std::string_view line(data, n);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.starts_with("HTTP/")) {
    // A new head (after an interim 1xx answer, for example).
    t->response.headers.clear();
    return n;
  }
  // An empty line ends a head. Only the first head with status 200 or more counts as final, so
  // interim 1xx heads are ignored and on_head fires at most once.
  if (line.empty()) {
    long status = 0;
    curl_easy_getinfo(t->handle, CURLINFO_RESPONSE_CODE, &status);
    if (status >= 200 && !t->head_done) {
      t->head_done = true;
      t->response.status = status;
      // A false from on_head marks the body as skipped. body_piece then refuses the first body
      // byte, and send accepts that write error as success.
      if (t->request->on_head && !t->request->on_head(t->response)) t->skip_body = true;
    }
    return n;
  }
  // Lines without a colon are dropped rather than stored as headers.
  const auto colon = line.find(':');
  if (colon == std::string_view::npos) return n;
  std::string_view value = line.substr(colon + 1);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
  t->response.headers.emplace_back(shell::to_lower_ascii(line.substr(0, colon)), std::string(value));
  return n;
}

size_t body_piece(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  t->last_activity = std::chrono::steady_clock::now();
  if (t->skip_body) return CURL_WRITEFUNC_ERROR;
  // Written as a subtraction so it cannot overflow, since received never exceeds max_body. For
  // example, with max_body 100 and received 90, a 20-byte piece exceeds the 10 bytes left and sets
  // too_large.
  if (n > t->request->max_body - t->received) {
    t->too_large = true;
    return CURL_WRITEFUNC_ERROR;
  }
  t->received += n;
  // With a streaming receiver the piece is not kept, so Response::body stays empty.
  if (t->request->on_data) {
    if (!t->request->on_data(std::string_view(data, n))) {
      t->stopped = true;
      return CURL_WRITEFUNC_ERROR;
    }
    return n;
  }
  t->response.body.append(data, n);
  return n;
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
  return shell::guarded([&] { return header_line(data, size, count, user); });
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  return shell::guarded([&] { return body_piece(data, size, count, user); });
}

// Called at least once a second while a transfer with an idle limit runs.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  // Silence is measured from the last header or body callback. With idle_limit 5000 ms and no byte
  // for 5 s, this returns nonzero, which makes curl abort the transfer.
  if (std::chrono::steady_clock::now() - t->last_activity >= t->request->idle_limit) {
    t->idle = true;
    return 1;
  }
  return 0;
}

// Matches header names in any letter case against a name already given in lower case.
bool has_header(const shell::Headers& headers, std::string_view lower_name) {
  for (const auto& [name, value] : headers)
    if (shell::to_lower_ascii(name) == lower_name) return true;
  return false;
}

}  // namespace

std::expected<Client, std::string> client(std::chrono::seconds total_timeout) {
  return client(total_timeout, velmora::build::kTestCaPem);
}

std::expected<Client, std::string> client(std::chrono::seconds total_timeout, std::string_view ca_pem) {
  // Builds a throwaway transfer with the same settings to confirm they are accepted before a
  // client is handed out.
  if (total_timeout.count() <= 0 || !new_transfer(kConnectTimeout, total_timeout, ca_pem))
    return std::unexpected(std::string(kClientFailed));
  const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
  // Without TLS in the linked library no https call could succeed, so creation fails up front.
  if (!info || !(info->features & CURL_VERSION_SSL)) return std::unexpected(std::string(kClientFailed));
  return Client(total_timeout, std::string(ca_pem));
}

std::expected<Response, Error> Client::send(const Request& request) const {
  const Easy handle = new_transfer(kConnectTimeout, request.total_limit.value_or(total_), ca_pem_);
  if (!handle) return std::unexpected(Error{Failure::kRequest, "transfer setup failed", 0});
  CURL* h = handle.get();

  Transfer t;
  t.request = &request;
  t.handle = h;
  // curl writes its failure text here. The buffer must outlive curl_easy_perform, which it does as
  // a local of send.
  char error_text[CURL_ERROR_SIZE] = {};

  // Header lines; curl copies each one.
  curl_slist* raw = nullptr;
  auto add = [&raw](const std::string& line) { raw = curl_slist_append(raw, line.c_str()); };
  for (const auto& [name, value] : request.headers) add(name + ": " + value);
  if (request.bearer) add("Authorization: Bearer " + *request.bearer);
  // No default form type for bodies, no "Expect: 100-continue" round trip.
  if (!has_header(request.headers, "content-type")) add("Content-Type:");
  add("Expect:");
  // Owns the list so it is freed on every return path, after the transfer has used it.
  HeaderList headers(raw);

  bool ok = curl_easy_setopt(h, CURLOPT_URL, request.url.c_str()) == CURLE_OK;
  ok = ok && curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get()) == CURLE_OK;
  ok = ok && curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_text) == CURLE_OK;
  ok = ok && curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &on_header) == CURLE_OK;
  ok = ok && curl_easy_setopt(h, CURLOPT_HEADERDATA, &t) == CURLE_OK;
  ok = ok && curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &on_body) == CURLE_OK;
  ok = ok && curl_easy_setopt(h, CURLOPT_WRITEDATA, &t) == CURLE_OK;
  // Large reads for streamed bodies (media, downloads).
  if (request.on_data) ok = ok && curl_easy_setopt(h, CURLOPT_BUFFERSIZE, 256L * 1024) == CURLE_OK;
  if (request.idle_limit.count() > 0) {
    ok = ok && curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L) == CURLE_OK;
    ok = ok && curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &on_progress) == CURLE_OK;
    ok = ok && curl_easy_setopt(h, CURLOPT_XFERINFODATA, &t) == CURLE_OK;
  }

  // POST, PUT and PATCH always send a body. For example, a PUT without one goes out with an empty
  // body and Content-Length 0.
  const bool sends_body = request.body.has_value() || request.method == "POST" || request.method == "PUT" ||
                          request.method == "PATCH";
  static const std::string kEmpty;
  // kEmpty is static so the data pointer given to POSTFIELDS stays valid through the transfer.
  const std::string& body = request.body ? *request.body : kEmpty;
  // GET and HEAD without a body use curl's native modes. Any other case, such as DELETE or a GET
  // carrying a body, goes through the body and custom-method branch.
  if (request.method == "GET" && !request.body) {
    ok = ok && curl_easy_setopt(h, CURLOPT_HTTPGET, 1L) == CURLE_OK;
  } else if (request.method == "HEAD" && !request.body) {
    ok = ok && curl_easy_setopt(h, CURLOPT_NOBODY, 1L) == CURLE_OK;
  } else {
    if (sends_body) {
      ok = ok &&
           curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size())) == CURLE_OK;
      ok = ok && curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.data()) == CURLE_OK;
    }
    // POSTFIELDS alone already makes a POST, so the method name is set only for other methods. For
    // example, a PUT with a body gets POSTFIELDS plus CUSTOMREQUEST "PUT", and a DELETE without a
    // body gets only CUSTOMREQUEST.
    if (request.method != "POST" || !sends_body)
      ok = ok && curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str()) == CURLE_OK;
  }
  if (!ok) return std::unexpected(Error{Failure::kRequest, "transfer setup failed", 0});

  const CURLcode rc = curl_easy_perform(h);
  // A skipped body surfaces as CURLE_WRITE_ERROR because body_piece refused the bytes, so it
  // counts as success here.
  if (rc == CURLE_OK || (rc == CURLE_WRITE_ERROR && t.skip_body)) {
    if (!t.head_done) {
      // An answer without a final head cannot happen over HTTP; treat it as broken.
      return std::unexpected(Error{Failure::kRequest, "no answer head", 0});
    }
    return std::move(t.response);
  }
  std::string detail = error_text[0] ? std::string(error_text) : std::string(curl_easy_strerror(rc));
  const long status = t.head_done ? t.response.status : 0;
  // The callback flags are checked before any generic mapping, because curl reports each of these
  // cases only as a write or abort error.
  if (t.too_large) return std::unexpected(Error{Failure::kTooLarge, "answer over the size limit", status});
  if (t.stopped) return std::unexpected(Error{Failure::kStopped, "stopped by the receiver", status});
  if (t.idle) return std::unexpected(Error{Failure::kIdle, "no data for the idle limit", status});
  // Any other failure after the head counts as an interruption and keeps the status. Before the
  // head, failure_of classifies the curl code and the status is 0.
  if (t.head_done) return std::unexpected(Error{Failure::kInterrupted, std::move(detail), status});
  return std::unexpected(Error{failure_of(rc), std::move(detail), 0});
}

}  // namespace auth
