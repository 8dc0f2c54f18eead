#include "media/storage_client.h"

#include "auth/client.h"

namespace media {

namespace {

StorageFailure failure_of(auth::Failure kind) {
  switch (kind) {
    case auth::Failure::connect:
      return StorageFailure::connect;
    case auth::Failure::timeout:
      return StorageFailure::timeout;
    case auth::Failure::interrupted:
      return StorageFailure::interrupted;
    case auth::Failure::stopped:
      return StorageFailure::stopped;
    case auth::Failure::idle:
      return StorageFailure::idle;
    default:
      return StorageFailure::request;
  }
}

}  // namespace

std::expected<StorageClient, std::string> s3_client(std::string_view ca_pem) {
  // The total limit is set per request.
  auto client = auth::client(std::chrono::seconds(1), ca_pem);
  if (!client) return std::unexpected(client.error());
  return StorageClient(std::string(ca_pem));
}

std::expected<StorageHead, StorageError> StorageClient::get(const StorageRequest& request) const {
  auto client = auth::client(std::chrono::seconds(1), ca_pem_);
  if (!client) return std::unexpected(StorageError{StorageFailure::request, false, client.error()});
  auth::Request r;
  r.url = request.url;
  if (request.range) r.headers.emplace_back("Range", *request.range);
  r.total_limit = request.total_limit;
  r.idle_limit = request.idle_limit;
  if (request.on_head)
    r.on_head = [&](const auth::Response& head) {
      return request.on_head(StorageHead{head.status, head.headers});
    };
  // Bodies always go to the receiver (an empty one when it takes none), never into memory here.
  r.on_data = request.on_data ? request.on_data : [](std::string_view) { return true; };

  auto answer = client->send(r);
  if (!answer) {
    const auto& e = answer.error();
    StorageError error{failure_of(e.kind), e.status != 0, e.detail};
    // After the head, every break is the answer breaking off (time limits included).
    if (error.head_done && error.kind != StorageFailure::stopped && error.kind != StorageFailure::idle)
      error.kind = StorageFailure::interrupted;
    return std::unexpected(std::move(error));
  }
  return StorageHead{answer->status, std::move(answer->headers)};
}

}  // namespace media
