#include "rtsp/rtsp_scheme.h"

namespace rtsp {

// Placeholder until camera streams land: nothing is served.
void handle_scheme(shell::App&, shell::SchemeRequest, shell::SchemeResponder respond) {
  shell::Response r;
  r.status = 404;
  r.headers.emplace_back("access-control-allow-origin", "*");
  respond(std::move(r));
}

}  // namespace rtsp
