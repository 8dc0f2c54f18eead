// The cloud-storage address test of upload targets and media redirects.
#include <gtest/gtest.h>

#include "media/s3.h"

TEST(StorageAddress, OnlyHttpsHostsUnderTheStorageDomain) {
  // HTTPS only, with the scheme and host matched case-insensitively, and userinfo and a port
  // allowed. The host must end in "." plus the domain, so the bare domain, a glued prefix, and the
  // domain in the path, query or fragment are all refused.
  const std::pair<const char*, bool> cases[] = {
      {"https://bucket.s3.amazonaws.com/key?X-Amz-Signature=1", true},
      {"https://bucket.s3.eu-west-1.amazonaws.com/a/b", true},
      {"HTTPS://bucket.s3.amazonaws.com/key", true},
      {"https://BUCKET.S3.AMAZONAWS.COM/key", true},
      {"https://user:pw@bucket.s3.amazonaws.com:8443/key", true},
      {"http://bucket.s3.amazonaws.com/key", false},
      {"https://amazonaws.com/key", false},
      {"https://evilamazonaws.com/key", false},
      {"https://amazonaws.com.evil.example/key", false},
      {"https://bucket.s3.amazonaws.com.evil.example/key", false},
      {"https://evil.example/bucket.s3.amazonaws.com", false},
      {"https://evil.example?.amazonaws.com", false},
      {"https://evil.example#.amazonaws.com", false},
      {"ftp://bucket.s3.amazonaws.com/key", false},
      {"//bucket.s3.amazonaws.com/key", false},
      {"bucket.s3.amazonaws.com/key", false},
      {"", false},
      {"https://", false},
  };
  for (const auto& [address, allowed] : cases)
    EXPECT_EQ(media::is_s3_url(address, "amazonaws.com"), allowed) << address;
  // An empty domain matches nothing, not even an address that passes with a real domain.
  EXPECT_FALSE(media::is_s3_url("https://bucket.s3.amazonaws.com/key", ""));
}
