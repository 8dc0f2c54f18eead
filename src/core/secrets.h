// Random secrets, the access-token form and the clock shared by the service-access code.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace auth {

// The fixed prefix of every access token the service issues (session and agent tokens).
inline constexpr std::string_view kTokenPrefix = "vlm_";
inline constexpr size_t kTokenLength = 47;
inline constexpr size_t kSecretLength = 43;

// 32 bytes from the operating system's random source in unpadded URL-safe base64
// (43 characters). Aborts when the random source fails: no secret is better than a weak one.
std::string random_secret();

// Exactly 43 characters of A-Z, a-z, 0-9, "-" and "_".
bool valid_secret(std::string_view text);

// The token form: the prefix, compared byte for byte, then 43 URL-safe base64 characters.
bool valid_token(std::string_view text);

// Unpadded URL-safe base64 of `bytes`.
std::string base64url(std::string_view bytes);

// The PKCE S256 challenge of `verifier`: unpadded URL-safe base64 of its SHA-256.
std::string pkce_challenge(std::string_view verifier);

// Now in whole Unix seconds; a clock set before the epoch counts as 0.
uint64_t now_secs();

}  // namespace auth
