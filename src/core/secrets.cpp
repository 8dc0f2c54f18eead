/*
 * Provides the random and encoding primitives used for service access: an unpadded base64url
 * encoder, 32-byte random secrets from OpenSSL, shape checks for secrets and tokens, the PKCE S256
 * challenge, and the current Unix time.
 */
#include "core/secrets.h"

#include <openssl/rand.h>
#include <openssl/sha.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace auth {

namespace {

bool url_safe(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

bool all_url_safe(std::string_view text) {
  for (char c : text)
    if (!url_safe(c)) return false;
  return true;
}

}  // namespace

std::string base64url(std::string_view bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  // The capacity estimate is exact for the unpadded form. For example, 32 bytes give (128 + 2) / 3
  // = 43 characters, matching kSecretLength.
  out.reserve((bytes.size() * 4 + 2) / 3);
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const uint32_t v = (static_cast<uint8_t>(bytes[i]) << 16) | (static_cast<uint8_t>(bytes[i + 1]) << 8) |
                       static_cast<uint8_t>(bytes[i + 2]);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  // A leftover byte yields 2 characters and two leftover bytes yield 3; no "=" padding is added.
  const size_t rest = bytes.size() - i;
  if (rest == 1) {
    const uint32_t v = static_cast<uint8_t>(bytes[i]) << 16;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
  } else if (rest == 2) {
    const uint32_t v = (static_cast<uint8_t>(bytes[i]) << 16) | (static_cast<uint8_t>(bytes[i + 1]) << 8);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
  }
  return out;
}

std::string random_secret() {
  std::array<unsigned char, 32> bytes{};
  // RAND_bytes returns 1 only on success, and any other result aborts the process.
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
    std::fputs("the random source failed\n", stderr);
    std::abort();
  }
  return base64url(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

bool valid_secret(std::string_view text) { return text.size() == kSecretLength && all_url_safe(text); }

bool valid_token(std::string_view text) {
  // The length check covers the whole token: 47 characters are the 4-character prefix plus 43
  // URL-safe characters.
  return text.size() == kTokenLength && text.substr(0, kTokenPrefix.size()) == kTokenPrefix &&
         all_url_safe(text.substr(kTokenPrefix.size()));
}

std::string pkce_challenge(std::string_view verifier) {
  std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};
  SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), digest.data());
  // A SHA-256 digest is 32 bytes, so the challenge is always 43 characters.
  return base64url(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
}

uint64_t now_secs() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  return secs < 0 ? 0 : static_cast<uint64_t>(secs);
}

}  // namespace auth
