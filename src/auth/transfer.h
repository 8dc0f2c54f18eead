// The settings every HTTP transfer of the program shares: https only, no redirects followed,
// no proxy (the environment's included), the fixed user agent, peer and host verified, never
// verbose; the test certificate authority in test builds.
#pragma once
#include <curl/curl.h>

#include <chrono>
#include <string>
#include <string_view>

namespace auth {

std::string user_agent();

// Applies the shared settings to `handle`. `total` of zero sets no limit on the whole
// exchange. False when the library refuses one of them.
bool configure_transfer(CURL* handle, std::chrono::seconds connect, std::chrono::seconds total,
                        std::string_view ca_pem);

}  // namespace auth
