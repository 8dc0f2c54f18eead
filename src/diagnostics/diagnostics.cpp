#include "diagnostics/diagnostics.h"

namespace diagnostics {

// Placeholders until the diagnostics log lands: nothing is recorded.
void init(const std::filesystem::path&) {}
void log(std::string_view, std::string_view) {}
void clean_exit() {}

}  // namespace diagnostics
