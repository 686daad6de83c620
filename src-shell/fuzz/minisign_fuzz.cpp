// minisign public keys and signature files, in their text and base64 forms, and verification of
// whatever parses against a fixed message.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "updater/error.hpp"
#include "updater/minisign.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace velora::updater;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  // A key file and a signature file, split at the first form feed; each is tried as text and as
  // base64.
  const auto cut = text.find('\f');
  const std::string_view key_text = text.substr(0, cut);
  const std::string_view sig_text = cut == std::string_view::npos ? text : text.substr(cut + 1);
  std::optional<MinisignPublicKey> key;
  std::optional<MinisignSignature> signature;
  try {
    key = MinisignPublicKey::from_file_text(key_text);
    (void)key->key_id_hex();
  } catch (const UpdateError&) {
  }
  try {
    (void)MinisignPublicKey::from_base64_file(key_text);
  } catch (const UpdateError&) {
  }
  try {
    signature = MinisignSignature::from_file_text(sig_text);
  } catch (const UpdateError&) {
  }
  try {
    (void)MinisignSignature::from_base64_file(sig_text);
  } catch (const UpdateError&) {
  }
  if (key && signature) {
    static constexpr std::uint8_t kMessage[] = {'v', 'e', 'l', 'o', 'r', 'a'};
    try {
      minisign_verify(*key, *signature, kMessage);
    } catch (const UpdateError&) {
    }
  }
  return 0;
}
