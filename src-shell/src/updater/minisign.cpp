#include "updater/minisign.hpp"

#include <algorithm>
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

template <std::size_t N>
void copy_into(std::array<std::uint8_t, N>& out, const std::string& bytes, std::size_t offset) {
  std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(offset), N, out.begin());
}

}  // namespace

std::string decode_base64(std::string_view text) {
  ensure_sodium();
  std::string out(text.size() / 4 * 3 + 3, '\0');
  std::size_t length = 0;
  const char* end = nullptr;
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
  if (bytes.size() != 42 || bytes.compare(0, 2, "Ed") != 0)
    throw UpdateError(
        "The update public key is not a minisign public key: the key line has the wrong length or "
        "algorithm.");
  MinisignPublicKey key;
  copy_into(key.key_id, bytes, 2);
  copy_into(key.key, bytes, 10);
  return key;
}

MinisignPublicKey MinisignPublicKey::from_base64_file(std::string_view base64) {
  return from_file_text(decode_part(base64, kNotAKey));
}

std::string MinisignPublicKey::key_id_hex() const {
  // minisign stores the id little-endian and prints it as one 64-bit number.
  std::string out;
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
  if (bytes.size() != 74 || global.size() != 64)
    throw UpdateError("The update signature could not be read: a signature has the wrong length.");
  if (bytes.compare(0, 2, "Ed") == 0) {
    sig.prehashed = false;
  } else if (bytes.compare(0, 2, "ED") == 0) {
    sig.prehashed = true;
  } else {
    throw UpdateError("The update signature uses an unsupported algorithm.");
  }
  copy_into(sig.key_id, bytes, 2);
  copy_into(sig.signature, bytes, 10);
  sig.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
  copy_into(sig.global_signature, global, 0);
  return sig;
}

MinisignSignature MinisignSignature::from_base64_file(std::string_view base64) {
  return from_file_text(decode_part(base64, kUnreadableSignature));
}

void minisign_verify(const MinisignPublicKey& key, const MinisignSignature& signature,
                     std::span<const std::uint8_t> data) {
  ensure_sodium();
  if (key.key_id != signature.key_id)
    throw UpdateError("The signature was created with a different key than the one provided");

  int rc = 0;
  if (signature.prehashed) {
    std::array<std::uint8_t, crypto_generichash_BYTES_MAX> digest{};
    crypto_generichash(digest.data(), digest.size(), data.data(), data.size(), nullptr, 0);
    rc = crypto_sign_verify_detached(signature.signature.data(), digest.data(), digest.size(),
                                     key.key.data());
  } else {
    rc = crypto_sign_verify_detached(signature.signature.data(), data.data(), data.size(),
                                     key.key.data());
  }
  if (rc != 0) throw UpdateError("The signature verification failed");

  // The trusted comment is bound to the signature by a second signature over both.
  std::vector<std::uint8_t> global(signature.signature.begin(), signature.signature.end());
  global.insert(global.end(), signature.trusted_comment.begin(), signature.trusted_comment.end());
  if (crypto_sign_verify_detached(signature.global_signature.data(), global.data(), global.size(),
                                  key.key.data()) != 0)
    throw UpdateError("The signature verification failed");
}

}  // namespace velora::updater
