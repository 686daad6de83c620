/*
 * Reads minisign public keys and signatures and checks data against them with libsodium. The file
 * texts, plain or wrapped in one more layer of base64, are parsed into fixed-size fields after
 * their decoded lengths are checked. Both verify functions compare the key ids, work out the
 * signed message (the data itself or its hash) and hand it to check_signatures. Returning normally
 * means the signatures hold; a mismatch throws UpdateError.
 */
#include "updater/minisign.hpp"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <mutex>
#include <stdexcept>
#include <vector>

#include <fmt/format.h>
#include <sodium.h>

#include "text/unicode.hpp"
#include "updater/error.hpp"

namespace velora::updater {

namespace {

constexpr std::string_view kUntrusted = "untrusted comment: ";
constexpr std::string_view kTrusted = "trusted comment: ";

void ensure_sodium() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (sodium_init() < 0) throw std::runtime_error("libsodium could not be initialised");
  });
}

// N comes from the destination array. Nothing is checked here: the caller must know that `bytes`
// holds at least offset + N bytes, which both parsers ensure by testing the size first.
template <std::size_t N>
void copy_into(std::array<std::uint8_t, N>& out, const std::string& bytes, std::size_t offset) {
  std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(offset), N, out.begin());
}

}  // namespace

std::string decode_base64(std::string_view text) {
  ensure_sodium();
  // Room for 3 bytes per 4 characters, plus 3 for a remainder: 56 characters get 45 bytes, which
  // the resize below cuts to the 42 decoded.
  std::string out(text.size() / 4 * 3 + 3, '\0');
  std::size_t length = 0;
  const char* end = nullptr;
  // Given an end pointer, libsodium can report success after stopping at a foreign character, so
  // the end is compared as well. No characters are skipped: even a trailing newline is refused.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(),
                        text.size(), nullptr, &length, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size())
    throw UpdateError("invalid base64 text");
  out.resize(length);
  return out;
}

namespace {

// Base64 inside a key or signature file: a decoding error names what was being read.
std::string decode_part(std::string_view text, std::string_view what) {
  try {
    return decode_base64(text);
  } catch (const UpdateError& ex) {
    throw UpdateError(fmt::format("{}: {}.", what, ex.text()));
  }
}

constexpr std::string_view kNotAKey = "The update public key is not a minisign public key";
constexpr std::string_view kUnreadableSignature = "The update signature could not be read";

}  // namespace

MinisignPublicKey MinisignPublicKey::from_file_text(std::string_view text) {
  auto lines = velora::text::lines_of(text);
  if (lines.size() != 2 || !lines[0].starts_with(kUntrusted))
    throw UpdateError(
        "The update public key is not a minisign public key: expected an untrusted comment line "
        "and a key line.");
  const std::string bytes = decode_part(lines[1], kNotAKey);
  // The 42 bytes are the algorithm letters, the key id from byte 2 and the key from byte 10: 2 + 8
  // + 32.
  if (bytes.size() != 42 || bytes.compare(0, 2, "Ed") != 0)
    throw UpdateError(
        "The update public key is not a minisign public key: the key line has the wrong length or "
        "algorithm.");
  MinisignPublicKey key;
  copy_into(key.key_id, bytes, 2);
  copy_into(key.key, bytes, 10);
  return key;
}

// There are two layers: the outer base64 gives the two-line file text, and the second of those
// lines is base64 again.
MinisignPublicKey MinisignPublicKey::from_base64_file(std::string_view base64) {
  return from_file_text(decode_part(base64, kNotAKey));
}

std::string MinisignPublicKey::key_id_hex() const {
  // minisign stores the id little-endian and prints it as one 64-bit number.
  std::string out;
  // Testing i before lowering it lets the unsigned index run from the last byte down to 0. An id
  // stored as 01 02 up to 08 prints as 0807060504030201.
  for (std::size_t i = key_id.size(); i-- > 0;) out += fmt::format("{:02X}", key_id[i]);
  return out;
}

MinisignSignature MinisignSignature::from_file_text(std::string_view text) {
  auto lines = velora::text::lines_of(text);
  if (lines.size() != 4 || !lines[0].starts_with(kUntrusted) || !lines[2].starts_with(kTrusted))
    throw UpdateError(
        "The update signature could not be read: expected the four lines of a minisign "
        "signature.");
  MinisignSignature sig;
  const std::string bytes = decode_part(lines[1], kUnreadableSignature);
  const std::string global = decode_part(lines[3], kUnreadableSignature);
  // 74 is 2 + 8 + 64: letters, key id and signature. Both lengths must hold before copy_into runs.
  if (bytes.size() != 74 || global.size() != 64)
    throw UpdateError("The update signature could not be read: a signature has the wrong length.");
  // The letters differ only in case: "Ed" signs the data itself, "ED" its hash. The verify
  // functions choose their message by this flag.
  if (bytes.compare(0, 2, "Ed") == 0) {
    sig.prehashed = false;
  } else if (bytes.compare(0, 2, "ED") == 0) {
    sig.prehashed = true;
  } else {
    throw UpdateError("The update signature uses an unsupported algorithm.");
  }
  copy_into(sig.key_id, bytes, 2);
  copy_into(sig.signature, bytes, 10);
  // Stored without the prefix, because the global signature covers only the text after it. The
  // untrusted comment is dropped; neither signature covers it.
  sig.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
  copy_into(sig.global_signature, global, 0);
  return sig;
}

MinisignSignature MinisignSignature::from_base64_file(std::string_view base64) {
  return from_file_text(decode_part(base64, kUnreadableSignature));
}

namespace {

// The signature over `message` (the data, or its BLAKE2b-512 hash when pre-hashed), then the global
// signature that binds the trusted comment to it.
void check_signatures(const MinisignPublicKey& key, const MinisignSignature& signature,
                      std::span<const std::uint8_t> message) {
  if (crypto_sign_verify_detached(signature.signature.data(), message.data(), message.size(),
                                  key.key.data()) != 0)
    throw UpdateError("The signature verification failed");

  // The signed bytes are the data signature followed by the comment, in that order, so a comment
  // that was changed or taken from another signature fails.
  std::vector<std::uint8_t> global(signature.signature.begin(), signature.signature.end());
  global.insert(global.end(), signature.trusted_comment.begin(), signature.trusted_comment.end());
  if (crypto_sign_verify_detached(signature.global_signature.data(), global.data(), global.size(),
                                  key.key.data()) != 0)
    throw UpdateError("The signature verification failed");
}

// Comparing the ids gives a wrong key its own error text; it proves nothing about the data, which
// is left to check_signatures. It also starts libsodium for both verify functions.
void check_key(const MinisignPublicKey& key, const MinisignSignature& signature) {
  ensure_sodium();
  if (key.key_id != signature.key_id)
    throw UpdateError("The signature was created with a different key than the one provided");
}

[[noreturn]] void unreadable(const std::filesystem::path& file) {
  throw UpdateError(fmt::format("The downloaded update could not be read: {}.", file.string()));
}

}  // namespace

void minisign_verify(const MinisignPublicKey& key, const MinisignSignature& signature,
                     std::span<const std::uint8_t> data) {
  check_key(key, signature);
  if (signature.prehashed) {
    // The digest length is an input of BLAKE2b, so it must be the full 64 bytes; a shorter one
    // would be a different hash, not a prefix.
    std::array<std::uint8_t, crypto_generichash_BYTES_MAX> digest{};
    crypto_generichash(digest.data(), digest.size(), data.data(), data.size(), nullptr, 0);
    check_signatures(key, signature, digest);
  } else {
    check_signatures(key, signature, data);
  }
}

void minisign_verify_file(const MinisignPublicKey& key, const MinisignSignature& signature,
                          const std::filesystem::path& file) {
  check_key(key, signature);
  std::ifstream in(file, std::ios::binary);
  if (!in) unreadable(file);
  // A signature over the raw data needs it in one piece, so the whole file is loaded. The
  // pre-hashed form below holds one 64 KiB block at a time.
  if (!signature.prehashed) {
    std::vector<std::uint8_t> data{std::istreambuf_iterator<char>(in),
                                   std::istreambuf_iterator<char>()};
    if (in.bad()) unreadable(file);
    check_signatures(key, signature, data);
    return;
  }
  crypto_generichash_state state;
  crypto_generichash_init(&state, nullptr, 0, crypto_generichash_BYTES_MAX);
  std::vector<char> block(std::size_t{1} << 16);
  // A short last block makes read() report failure, but gcount() is above 0, so its bytes are
  // still hashed. A file of 100,000 bytes gives 65,536, then 34,464, then 0, which ends the loop.
  while (in.read(block.data(), static_cast<std::streamsize>(block.size())) || in.gcount() > 0) {
    crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(block.data()),
                              static_cast<unsigned long long>(in.gcount()));
  }
  // A read error ends the loop too; without this test the hash of a partial file would be reported
  // as a failed signature.
  if (in.bad()) unreadable(file);
  std::array<std::uint8_t, crypto_generichash_BYTES_MAX> digest{};
  crypto_generichash_final(&state, digest.data(), digest.size());
  check_signatures(key, signature, digest);
}

}  // namespace velora::updater
