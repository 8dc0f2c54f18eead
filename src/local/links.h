// Links the page may open outside the window.
#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "shell/app.h"
#include "shell/command.h"

namespace app {

inline constexpr const char* kBillingHost = "billing.stripe.com";
inline constexpr const char* kCheckoutHost = "checkout.stripe.com";

// The address to hand to the opener when `url` passes the allow-list for the service at
// `origin` (https, no trailing "/"), or nothing. The address is `url` exactly as received
// (dot segments, escapes, an empty query or fragment and all), never a form written out again
// by the parser that checked it; the characters refused below are the ones that a browser
// would read otherwise than that parser:
// - "mailto:" (exact case) with an address of 12 to 80 bytes of letters, digits and "+-.@_"
//   that ends with "@" and the service domain (the origin's host without "www."); its query
//   may only carry "subject" and "body";
// - a URL of the service's own origin;
// - an https URL whose host is the service domain, "www." and the service domain, or the
//   payment provider's billing or checkout host.
// Control characters, white space and backslashes anywhere refuse the link.
std::optional<std::string> allowed_link(std::string_view url, std::string_view origin);

// The `open_external` command: opens `url` when it passes `allowed_link` for the service.
shell::CommandResult open_external(shell::App& app, const std::string& url);
// The `open_pricing` command: the service's pricing page for desktop users.
shell::CommandResult open_pricing(shell::App& app);

}  // namespace app
