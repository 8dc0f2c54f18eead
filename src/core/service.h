// Where the service lives and whom to trust for it. Commands use the built-in values; tests
// point the same code at a local stand-in.
#pragma once
#include <string>

namespace auth {

struct Service {
  std::string origin;  // https origin without a trailing "/"
  std::string ca_pem;  // extra trusted authority; empty: the system's trust store
};

// The origin and authority this program was built with.
Service built_in_service();

}  // namespace auth
