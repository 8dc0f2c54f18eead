// The script injected at document start into the window's page: the frozen
// `window.__VELMORA__` interface (invoke, Channel, convertFileSrc, listen). This run's key
// lives only inside the script's closure.
#pragma once
#include <string>

namespace shell {

// `media_base`: "http://127.0.0.1:<port>/<token>/" of the loopback media endpoint.
std::string page_interface_script(const std::string& key, const std::string& media_base);

}  // namespace shell
