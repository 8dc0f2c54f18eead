// The update found by the last check, waiting to be installed.
#pragma once
#include <mutex>
#include <optional>
#include <string>

namespace updates {

struct PendingUpdate {
  std::string version;
  std::string notes;
  std::string url;        // archive address
  std::string signature;  // archive signature
};

struct Updates {
  std::mutex mutex;
  std::optional<PendingUpdate> pending;
};

}  // namespace updates
