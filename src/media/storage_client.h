// The storage client: GET requests to presigned cloud-storage addresses, streamed.
//
// Fixed settings: User-Agent "VelmoraDesktop/<version>", https only, no redirect followed, no
// proxy (the environment's ignored), 15 s to connect. Per request: an optional total time
// limit and an optional idle limit (no byte of the answer for that long). Each request uses
// a new transfer handle, so no connection is shared between requests.
#pragma once
#include <chrono>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/client.h"
#include "shell/http_types.h"

namespace media {

struct StorageHead {
  long status = 0;
  shell::Headers headers;  // names in lower case, in arrival order
};

struct StorageRequest {
  std::string url;
  std::optional<std::string> range;         // the Range header's value
  std::chrono::seconds total_limit{0};      // whole exchange; 0: none
  std::chrono::milliseconds idle_limit{0};  // longest silence; 0: none
  // Called once the final head has arrived; false ends the exchange without its body.
  std::function<bool(const StorageHead&)> on_head;
  // Receives the body piece by piece; false stops the transfer (`auth::Failure::kStopped`).
  std::function<bool(std::string_view piece)> on_data;
};

class StorageClient {
 public:
  // One GET; the head on success (the body went to `on_data`). After the head, every break
  // but a stop or an idle limit is `kInterrupted` (time limits included).
  std::expected<StorageHead, auth::Error> get(const StorageRequest& request) const;

 private:
  friend std::expected<StorageClient, std::string> s3_client(std::string_view ca_pem);
  explicit StorageClient(std::string ca_pem) : ca_pem_(std::move(ca_pem)) {}
  std::string ca_pem_;  // extra trusted authority; empty: the system's store
};

// A storage client trusting `ca_pem` (empty: the system's store). Fails with
// "Unable to create a secure connection".
std::expected<StorageClient, std::string> s3_client(std::string_view ca_pem);

}  // namespace media
