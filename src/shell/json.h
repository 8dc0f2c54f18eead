// JSON type used across the shell and the program.
#pragma once
#include <nlohmann/json.hpp>

namespace shell {
// Ordered: records keep the key order their owners give them.
using Json = nlohmann::ordered_json;
}  // namespace shell
