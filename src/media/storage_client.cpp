#include "media/storage_client.h"

namespace media {

std::expected<StorageClient, std::string> s3_client(std::string_view ca_pem) {
  // The total limit is set per request.
  auto client = auth::client(std::chrono::seconds(1), ca_pem);
  if (!client) return std::unexpected(client.error());
  return StorageClient(std::string(ca_pem));
}

std::expected<StorageHead, auth::Error> StorageClient::get(const StorageRequest& request) const {
  auto client = auth::client(std::chrono::seconds(1), ca_pem_);
  if (!client) return std::unexpected(auth::Error{auth::Failure::kRequest, client.error(), 0});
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
  if (!answer) return std::unexpected(std::move(answer.error()));
  return StorageHead{answer->status, std::move(answer->headers)};
}

}  // namespace media
