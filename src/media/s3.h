// Addresses on the cloud-storage provider's domain.
#pragma once
#include <string_view>

namespace media {

// True for an absolute https address (scheme compared after parsing, in any case) whose host
// name ends with "." followed by the storage domain. User, port, path and query are not
// examined; an address that does not parse is false.
bool is_s3_url(std::string_view address);
bool is_s3_url(std::string_view address, std::string_view storage_domain);

}  // namespace media
