/*
 * Verifies signed update archives with Ed25519 through OpenSSL. The base64 decoder and line
 * splitter feed two parsers. A public key text is two lines whose second line decodes to 42 bytes:
 * "Ed", an 8-byte key id and a 32-byte key. A signature text is four lines. Its second line
 * decodes to 74 bytes: 2 algorithm bytes, the key id and a 64-byte signature. Its fourth line
 * decodes to a 64-byte global signature. `verify` checks the key id first, then the data
 * signature, then the global signature over the signature bytes and the trusted comment.
 */
#include "updates/signature.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

namespace updates {

namespace {

// Gives the 6-bit value of a standard base64 character, or -1 for anything else. '=' counts as
// anything else, so the caller handles padding.
int base64_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// The text split at line feeds; a carriage return before a line feed and one final line
// feed are dropped.
std::vector<std::string_view> lines_of(std::string_view text) {
  // Only one final feed is dropped, so "a\n\n" gives ["a", ""]. Empty text gives one empty line,
  // which fails the callers' exact line counts.
  if (text.ends_with('\n')) text.remove_suffix(1);
  std::vector<std::string_view> lines;
  size_t start = 0;
  for (;;) {
    const size_t end = text.find('\n', start);
    std::string_view line =
        text.substr(start, end == std::string_view::npos ? text.size() - start : end - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    // The last piece is pushed before returning, so "a\r\nb" gives ["a", "b"].
    if (end == std::string_view::npos) return lines;
    start = end + 1;
  }
}

struct KeyDeleter {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct MdContextDeleter {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

// `signature` must point at 64 readable bytes. Every OpenSSL failure, including a key that cannot
// be built, gives false. Ed25519 here is one-shot, so no digest is named at init.
bool ed25519_verify(const PublicKey& key, std::string_view message, const unsigned char* signature) {
  std::unique_ptr<EVP_PKEY, KeyDeleter> pkey(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.key.data(), key.key.size()));
  std::unique_ptr<EVP_MD_CTX, MdContextDeleter> ctx(EVP_MD_CTX_new());
  if (!pkey || !ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1)
    return false;
  return EVP_DigestVerify(ctx.get(), signature, 64, reinterpret_cast<const unsigned char*>(message.data()),
                          message.size()) == 1;
}

std::optional<std::string> blake2b512(std::string_view data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  // Any result other than 64 bytes counts as failure, so callers always sign or check exactly 64
  // bytes.
  if (EVP_Digest(data.data(), data.size(), digest, &n, EVP_blake2b512(), nullptr) != 1 || n != 64)
    return std::nullopt;
  return std::string(reinterpret_cast<char*>(digest), n);
}

constexpr std::string_view kUntrusted = "untrusted comment: ";
constexpr std::string_view kTrusted = "trusted comment: ";

}  // namespace

std::optional<std::string> base64_decode(std::string_view text) {
  // Unpadded or oddly sized text is refused. Empty text decodes to an empty string.
  if (text.size() % 4 != 0) return std::nullopt;
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    // Padding counts only in the last quartet. "TWE=" gives pad 1 and two bytes, "TQ==" gives pad
    // 2 and one byte. A lone '=' in the third place gives pad 0, and then base64_value refuses it.
    const int pad = last ? (text[i + 3] == '=') + (text[i + 2] == '=' && text[i + 3] == '=') : 0;
    int v[4];
    for (int j = 0; j < 4 - pad; ++j)
      if ((v[j] = base64_value(text[i + j])) < 0) return std::nullopt;
    for (int j = 4 - pad; j < 4; ++j) v[j] = 0;
    // Packs four 6-bit values into 24 bits; the three output bytes are then its top, middle and
    // low byte.
    const uint32_t n =
        (uint32_t(v[0]) << 18) | (uint32_t(v[1]) << 12) | (uint32_t(v[2]) << 6) | uint32_t(v[3]);
    out += static_cast<char>(n >> 16);
    if (pad < 2) out += static_cast<char>((n >> 8) & 0xff);
    if (pad < 1) out += static_cast<char>(n & 0xff);
  }
  return out;
}

std::optional<PublicKey> parse_public_key(std::string_view text) {
  const auto lines = lines_of(text);
  if (lines.size() != 2 || !lines[0].starts_with(kUntrusted)) return std::nullopt;
  const auto raw = base64_decode(lines[1]);
  // Only the "Ed" algorithm tag is accepted for keys; the size check makes both copies below stay
  // in bounds.
  if (!raw || raw->size() != 42 || raw->compare(0, 2, "Ed") != 0) return std::nullopt;
  PublicKey key;
  std::copy_n(raw->data() + 2, 8, key.key_id.begin());
  std::copy_n(raw->data() + 10, 32, key.key.begin());
  return key;
}

// The configured form is decoded twice: first to the two-line text, then its key line.
std::optional<PublicKey> parse_configured_key(std::string_view base64_text) {
  const auto text = base64_decode(base64_text);
  if (!text) return std::nullopt;
  return parse_public_key(*text);
}

std::expected<void, SignatureError> verify(std::string_view data, std::string_view signature_text,
                                           const PublicKey& key) {
  const auto lines = lines_of(signature_text);
  if (lines.size() != 4 || !lines[0].starts_with(kUntrusted) || !lines[2].starts_with(kTrusted))
    return std::unexpected(SignatureError::kMalformed);
  const auto signature = base64_decode(lines[1]);
  const auto global = base64_decode(lines[3]);
  // 74 is 2 algorithm bytes plus the 8-byte key id plus the 64-byte signature.
  if (!signature || signature->size() != 74 || !global || global->size() != 64)
    return std::unexpected(SignatureError::kMalformed);
  const std::string_view algorithm = std::string_view(*signature).substr(0, 2);
  if (algorithm != "ED" && algorithm != "Ed") return std::unexpected(SignatureError::kMalformed);
  // Compared before any cryptography, so a signature from another key gives kOtherKey rather than
  // kBadSignature.
  if (std::memcmp(key.key_id.data(), signature->data() + 2, key.key_id.size()) != 0)
    return std::unexpected(SignatureError::kOtherKey);

  const auto* sig = reinterpret_cast<const unsigned char*>(signature->data() + 10);
  // "ED" signs the 64-byte BLAKE2b-512 digest of the data; "Ed" signs the data itself.
  if (algorithm == "ED") {
    const auto digest = blake2b512(data);
    if (!digest || !ed25519_verify(key, *digest, sig)) return std::unexpected(SignatureError::kBadSignature);
  } else if (!ed25519_verify(key, data, sig)) {
    return std::unexpected(SignatureError::kBadSignature);
  }
  // The trusted comment is bound to this signature: its own signature covers both.
  const std::string covered = signature->substr(10) + std::string(lines[2].substr(kTrusted.size()));
  if (!ed25519_verify(key, covered, reinterpret_cast<const unsigned char*>(global->data())))
    return std::unexpected(SignatureError::kBadTrustedComment);
  return {};
}

}  // namespace updates
