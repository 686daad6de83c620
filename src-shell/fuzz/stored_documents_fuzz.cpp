// The presets and settings documents as read from disk; what is written back must read the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "json/json.hpp"
#include "presets/store.hpp"
#include "settings/store.hpp"

using velora::json::parse_strict;

// Decodes one JSON document both as presets and as settings, and aborts when encoding, reparsing
// and encoding again gives a different text.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  velora::json::Json document;
  try {
    document = parse_strict(text);
  } catch (const velora::json::DecodeError&) {
    return 0;
  }
  try {
    // Only the two encodings are compared, never the input, so a document whose spacing differs
    // from the encoder's still passes.
    const auto file = velora::presets::PresetFile::from_json(document);
    const std::string written = velora::presets::encode_presets(file.presets);
    const auto again = velora::presets::PresetFile::from_json(parse_strict(written));
    if (velora::presets::encode_presets(again.presets) != written) std::abort();
  } catch (const velora::json::DecodeError&) {
  }
  // This has its own try block, so a document refused as presets is still tried as settings.
  try {
    const auto settings = velora::settings::AppSettings::from_json(document);
    const std::string written = velora::settings::encode_settings(settings);
    const auto again = velora::settings::AppSettings::from_json(parse_strict(written));
    if (velora::settings::encode_settings(again) != written) std::abort();
  } catch (const velora::json::DecodeError&) {
  }
  return 0;
}
