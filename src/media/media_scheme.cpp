#include "media/media_scheme.h"

namespace media {

// Placeholder until media serving lands: nothing is served.
void handle(shell::App&, shell::SchemeRequest, shell::SchemeResponder respond) {
  shell::Response r;
  r.status = 404;
  r.headers.emplace_back("access-control-allow-origin", "*");
  respond(std::move(r));
}

}  // namespace media
