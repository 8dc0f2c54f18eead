// Update archives are signed with minisign keys: Ed25519 signatures with an 8-byte key id,
// and a trusted comment covered by a second ("global") signature.
#pragma once
#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace updates {

struct PublicKey {
  std::array<unsigned char, 8> key_id{};
  std::array<unsigned char, 32> key{};
};

// Standard base64 with padding; nothing when the text is not exactly that.
std::optional<std::string> base64_decode(std::string_view text);

// A public key in its two-line text form: "untrusted comment: ..." and the base64 of the
// algorithm "Ed", the key id and the key.
std::optional<PublicKey> parse_public_key(std::string_view text);
// The built-in form of a public key: the base64 of that two-line text.
std::optional<PublicKey> parse_configured_key(std::string_view base64_text);

enum class SignatureError {
  kMalformed,          // not a signature text, or an unknown algorithm
  kOtherKey,           // made with a key other than the one given
  kBadSignature,       // the data does not match the signature
  kBadTrustedComment,  // the trusted comment does not match its signature
};

// Verifies `data` against a signature text (four lines: untrusted comment, the signature,
// "trusted comment: ..." and the global signature over the signature and that comment).
// The signature is either of BLAKE2b-512 of the data (algorithm "ED") or of the data itself
// (the older "Ed").
std::expected<void, SignatureError> verify(std::string_view data, std::string_view signature_text,
                                           const PublicKey& key);

}  // namespace updates
