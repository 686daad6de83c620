// Verification of minisign signatures: Ed25519 over the data ("Ed", legacy) or over its BLAKE2b-512
// hash ("ED", pre-hashed), the key id, and the global signature over the trusted comment.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

namespace velora::updater {

struct MinisignPublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};

  // The text of a minisign public-key file: an untrusted comment line, then the key in base64.
  static MinisignPublicKey from_file_text(std::string_view text);
  // The base64 encoding of such a file's text, as Velora's build configuration holds it.
  static MinisignPublicKey from_base64_file(std::string_view base64);

  // The key id as minisign prints it ("AD7A99DE37988496").
  std::string key_id_hex() const;
};

struct MinisignSignature {
  bool prehashed = false;
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;
  std::array<std::uint8_t, 64> global_signature{};

  // The text of a .minisig file: untrusted comment, signature, trusted comment, global signature.
  static MinisignSignature from_file_text(std::string_view text);
  // The base64 encoding of such a file's text, as the update feed carries it.
  static MinisignSignature from_base64_file(std::string_view base64);
};

// Verifies `data`. Throws UpdateError: "The signature was created with a different key than the one
// provided" for another key id, "The signature verification failed" for a signature (or trusted
// comment) that does not match.
void minisign_verify(const MinisignPublicKey& key, const MinisignSignature& signature,
                     std::span<const std::uint8_t> data);

// Verifies the content of a file the same way. A pre-hashed signature reads the file in pieces;
// a legacy one (Ed25519 over the whole content) reads it whole. Throws UpdateError, also when the
// file cannot be read.
void minisign_verify_file(const MinisignPublicKey& key, const MinisignSignature& signature,
                          const std::filesystem::path& file);

// Decodes standard base64 (with padding). Throws UpdateError on malformed input.
std::string decode_base64(std::string_view text);

}  // namespace velora::updater
