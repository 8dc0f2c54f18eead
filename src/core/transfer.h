// How every HTTP transfer of the program is set up: the library initialised once, and the
// settings all transfers share (https only, no redirects followed, no proxy, the
// environment's included, the fixed user agent, peer and host verified, never verbose; the
// test certificate authority in test builds; a cache of TLS sessions, never of connections). The service
// client, the storage client and uploads all start here, and all speak of failures in `Failure`.
// A handle's private pointer (CURLOPT_PRIVATE) belongs to this set-up.
#pragma once
#include <curl/curl.h>

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "core/client.h"

namespace auth {

struct EasyDeleter {
  void operator()(CURL* handle) const;  // also frees what the handle's TLS set-up kept
};
using Easy = std::unique_ptr<CURL, EasyDeleter>;

struct HeaderListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using HeaderList = std::unique_ptr<curl_slist, HeaderListDeleter>;

std::string user_agent();

// A new transfer handle with the shared settings, `connect` to connect and `total` for the
// whole exchange (zero: no limit), trusting `ca_pem` as well when it is not empty. Null when
// the library refuses a handle or one of the settings.
Easy new_transfer(std::chrono::seconds connect, std::chrono::seconds total, std::string_view ca_pem);

// The failure of a transfer that ended with `code` before its answer's head arrived.
Failure failure_of(CURLcode code);

}  // namespace auth
