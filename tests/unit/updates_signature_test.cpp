// Signatures of update archives: keys and signatures made by the minisign tool itself, in
// both of its signature forms, and what verification makes of damaged or foreign ones.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "diagnostics_support.h"
#include "updates/signature.h"

namespace {

namespace fs = std::filesystem;
using testing_support::slurp;
using testing_support::spit;
using testing_support::TempDir;
using updates::SignatureError;

// Runs a shell command and fails the current test when its exit status is not zero; as an ASSERT
// in a void function, it returns only from `run` itself, so callers carry on after a failure.
void run(const std::string& command) { ASSERT_EQ(std::system(command.c_str()), 0) << command; }

std::string base64(const std::string& bytes) {
  // Standard Base64 is four characters per started group of three bytes: for example 5 bytes give
  // 4 * ((5 + 2) / 3) = 8 characters, the last one `=`.
  std::string out(4 * ((bytes.size() + 2) / 3), '\0');
  // EVP_EncodeBlock writes the whole text in one block, with no line breaks.
  EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                  reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  return out;
}

// The first `n` lines of a text, each with its line feed.
std::string first_lines(const std::string& text, size_t n) {
  std::string out;
  for (const auto& l : testing_support::lines_of(text))
    if (n-- > 0) out += l + "\n";
  return out;
}

// Two key pairs and one archive signed with the first in each form, and with the second.
class Signatures : public ::testing::Test {
 protected:
  void SetUp() override {
    // Makes key pairs without a password (-W); stdin and stdout go to /dev/null so the tool
    // neither waits for input nor prints to the test output.
    for (const char* name : {"a", "b"})
      run("minisign -G -W -p " + path(name) + ".pub -s " + path(name) + ".key </dev/null >/dev/null");
    std::string data =
        "\x7f"
        "ELF";
    // With the four header bytes the archive is 70,004 bytes long, and its later bytes follow the
    // repeating pattern i * 7 mod 256.
    for (int i = 0; i < 70'000; ++i) data += static_cast<char>(i * 7 % 256);
    spit(t.path / "archive", data);
    // The default form and the `-l` form are signed with key a and the same trusted comment, so
    // the cases below can swap lines between the two signatures.
    sign("a", "prehashed.minisig", "", "build 42 of the archive");
    sign("a", "legacy.minisig", "-l", "build 42 of the archive");
    sign("b", "foreign.minisig", "", "build 42 of the archive");
    // The archive is read back from disk so it holds exactly the bytes that were signed.
    archive = slurp(t.path / "archive");
    // The dereference relies on the keys the tool just wrote parsing cleanly.
    key_a = *updates::parse_public_key(slurp(t.path / "a.pub"));
    key_b = *updates::parse_public_key(slurp(t.path / "b.pub"));
  }
  std::string path(const std::string& name) const { return (t.path / name).string(); }
  void sign(const std::string& key, const std::string& out, const std::string& flags,
            const std::string& comment) {
    run("minisign -S " + flags + " -s " + path(key) + ".key -m " + path("archive") + " -x " + path(out) +
        " -t '" + comment + "' </dev/null >/dev/null");
  }
  std::string signature(const std::string& name) const { return slurp(t.path / name); }

  TempDir t;
  std::string archive;
  updates::PublicKey key_a, key_b;
};

// Replaces line `n` (from 0) of a signature text.
std::string with_line(const std::string& text, size_t n, const std::string& line) {
  std::vector<std::string> lines = testing_support::lines_of(text);
  lines.at(n) = line;
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

TEST_F(Signatures, VerificationOfEachFormAndOfDamage) {
  const std::string prehashed = signature("prehashed.minisig");
  const std::string legacy = signature("legacy.minisig");
  const std::string line1 = testing_support::lines_of(prehashed)[1];
  std::string flipped = archive;
  // Flips the lowest bit of byte 35,002 of 70,004, so the length stays the same and only the
  // content differs.
  flipped[flipped.size() / 2] ^= 1;
  // The key id of the first key on a signature made by the second: the id alone proves nothing.
  const auto foreign = *updates::base64_decode(testing_support::lines_of(signature("foreign.minisig"))[1]);
  // In the decoded signature line, bytes 0 and 1 are the algorithm, bytes 2 to 9 the key id and
  // the rest the signature, so only the id is swapped in. The case below expects kBadSignature,
  // not kOtherKey.
  const std::string foreign_with_our_id = base64(
      foreign.substr(0, 2) + std::string(key_a.key_id.begin(), key_a.key_id.end()) + foreign.substr(10));
  // The prehashed signature again, with every line ending in CR LF instead of LF.
  std::string crlf;
  for (const auto& l : testing_support::lines_of(prehashed)) crlf += l + "\r\n";

  const struct {
    const char* what;
    std::string data;
    std::string signature;
    std::optional<SignatureError> error;
  } cases[] = {
      {"prehashed form", archive, prehashed, std::nullopt},
      {"legacy form", archive, legacy, std::nullopt},
      {"line ends with carriage returns", archive, crlf, std::nullopt},
      {"one byte changed, prehashed", flipped, prehashed, SignatureError::kBadSignature},
      {"one byte changed, legacy", flipped, legacy, SignatureError::kBadSignature},
      {"one byte missing", archive.substr(1), prehashed, SignatureError::kBadSignature},
      {"another key", archive, signature("foreign.minisig"), SignatureError::kOtherKey},
      {"another key under our key id", archive, with_line(prehashed, 1, foreign_with_our_id),
       SignatureError::kBadSignature},
      {"trusted comment changed", archive,
       with_line(prehashed, 2, "trusted comment: build 43 of the archive"),
       SignatureError::kBadTrustedComment},
      {"trusted comment of the other form", archive,
       with_line(prehashed, 3, testing_support::lines_of(legacy)[3]), SignatureError::kBadTrustedComment},
      {"signature line cut short", archive, with_line(prehashed, 1, line1.substr(0, 96)),
       SignatureError::kMalformed},
      {"signature line not base64", archive, with_line(prehashed, 1, std::string("!").append(line1, 1)),
       SignatureError::kMalformed},
      {"unknown algorithm", archive, with_line(prehashed, 1, std::string("RVg").append(line1, 3)),
       SignatureError::kMalformed},
      {"no trusted comment", archive, with_line(prehashed, 2, "comment: build 42"),
       SignatureError::kMalformed},
      {"three lines", archive, first_lines(prehashed, 3), SignatureError::kMalformed},
      {"empty", archive, "", SignatureError::kMalformed},
  };
  for (const auto& c : cases) {
    const auto result = updates::verify(c.data, c.signature, key_a);
    if (!c.error) {
      EXPECT_TRUE(result.has_value()) << c.what;
    } else {
      // ASSERT stops the test here, so `error()` is never called on a result that holds a value.
      ASSERT_FALSE(result.has_value()) << c.what;
      EXPECT_EQ(result.error(), *c.error) << c.what;
    }
  }
  // The foreign signature verifies under its own key, so the kOtherKey case above comes from the
  // key mismatch and not from a damaged file.
  EXPECT_TRUE(updates::verify(archive, signature("foreign.minisig"), key_b).has_value());
}

TEST_F(Signatures, PublicKeyForms) {
  const std::string text = slurp(t.path / "a.pub");
  const std::string configured = base64(text);
  // 152 characters is the encoding of a public key file of 112 to 114 bytes, by the four-for-three
  // rule above.
  EXPECT_EQ(configured.size(), 152u);
  const auto parsed = updates::parse_configured_key(configured);
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ(parsed->key, key_a.key);
  // The tool prints the id in the comment as a hexadecimal number without leading zeros; the
  // key holds it least significant byte first.
  const std::string comment = testing_support::lines_of(text)[0];
  // The id is the last space-separated word of the untrusted comment line.
  const std::string printed = comment.substr(comment.find_last_of(' ') + 1);
  std::uint64_t id = 0;
  // Reads the bytes from index 7 down to 0, so byte 0 ends up least significant. For example,
  // key_id bytes 01 02 00 00 00 00 00 00 give 0x0201.
  for (int i = 7; i >= 0; --i) id = (id << 8) | static_cast<std::uint8_t>(parsed->key_id[i]);
  EXPECT_EQ(std::stoull(printed, nullptr, 16), id) << comment;

  const std::string line = testing_support::lines_of(text)[1];
  const std::string broken[] = {
      "",
      line,                                              // the key line alone
      "comment: x\n" + line,                             // not the untrusted comment
      "untrusted comment: x\n" + line.substr(0, 52),     // short key
      "untrusted comment: x\nRUQ" + line.substr(3),      // "ED" is a signature algorithm, not a key's
      "untrusted comment: x\n" + line + "\nextra line",  // three lines
  };
  for (const auto& b : broken) EXPECT_FALSE(updates::parse_public_key(b).has_value()) << b;
  // A configured key must itself be Base64, so text with a space and `!` is rejected before any
  // key parsing.
  EXPECT_FALSE(updates::parse_configured_key("not base64!").has_value());
}

// The decoder takes only the standard alphabet, as the `+/+/` case shows. It requires the text to
// be a whole number of four-character groups, and it allows `=` only at the very end. It rejects
// spaces and the URL-safe `-_` characters.
TEST(Base64, PaddingAndAlphabet) {
  const struct {
    const char* text;
    std::optional<std::string> bytes;
  } cases[] = {
      {"", ""},
      {"QQ==", "A"},
      {"QUI=", "AB"},
      {"QUJD", "ABC"},
      {"+/+/", "\xfb\xff\xbf"},
      {"QQ=", std::nullopt},
      {"Q===", std::nullopt},
      {"QQ==QUJD", std::nullopt},
      {"QU=D", std::nullopt},
      {"QUJ", std::nullopt},
      {"-_-_", std::nullopt},
      {"QU JD", std::nullopt},
  };
  // Undecodable text compares equal only to std::nullopt, and the empty text decodes to an empty
  // string, not to a failure.
  for (const auto& c : cases) EXPECT_EQ(updates::base64_decode(c.text), c.bytes) << c.text;
}

}  // namespace
