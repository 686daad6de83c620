#include "commands/support.hpp"

#include <array>
#include <cstdint>

#include "error.hpp"
#include "logging/log.hpp"
#include "platform/paths.hpp"
#include "support/export.hpp"
#include "support/log_dir.hpp"

namespace velora::commands {

namespace {

constexpr const char* kTarget = "velora_lib::commands::support";

// Decodes one UTF-8 character at `pos`; invalid bytes decode as U+FFFD with length 1.
char32_t decode_at(std::string_view text, std::size_t pos, std::size_t& length) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  unsigned char first = byte(pos);
  std::size_t need = first < 0x80           ? 1
                     : (first >> 5) == 0x6  ? 2
                     : (first >> 4) == 0xE  ? 3
                     : (first >> 3) == 0x1E ? 4
                                            : 0;
  if (need == 0 || pos + need > text.size()) {
    length = 1;
    return 0xFFFD;
  }
  char32_t cp = need == 1 ? first : first & (0x7F >> need);
  for (std::size_t i = 1; i < need; ++i) {
    if ((byte(pos + i) & 0xC0) != 0x80) {
      length = 1;
      return 0xFFFD;
    }
    cp = (cp << 6) | (byte(pos + i) & 0x3F);
  }
  length = need;
  return cp;
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

}  // namespace

std::string trim_white_space(std::string_view text) {
  std::size_t begin = 0;
  std::size_t end = 0;  // one past the last character that is not white space
  bool seen = false;
  for (std::size_t pos = 0; pos < text.size();) {
    std::size_t length = 1;
    char32_t c = decode_at(text, pos, length);
    if (!is_white_space(c)) {
      if (!seen) begin = pos;
      seen = true;
      end = pos + length;
    }
    pos += length;
  }
  return seen ? std::string(text.substr(begin, end - begin)) : std::string();
}

void register_support_commands(bridge::CommandTable& table) {
  table.add<>("get_log_dir", bridge::Runs::Main, bridge::ErrorForm::Object, {},
              [](const bridge::AppHandle&) { return json::Json(support::log_dir_string()); });

  table.add<>("open_log_dir", bridge::Runs::Main, bridge::ErrorForm::Object, {},
              [](const bridge::AppHandle& app) {
                const std::string path = platform::display(support::log_dir());
                try {
                  if (!app.opener) throw std::runtime_error("no opener is available");
                  app.opener->open_path(path);
                } catch (const std::exception& ex) {
                  throw CommandError::failed("Could not open the log folder.", ex.what());
                }
                LOG_INFO(kTarget, "open_log_dir path={}", path);
                return json::Json(path);
              });

  table.add<std::string>(
      "export_support_zip", bridge::Runs::Main, bridge::ErrorForm::Object, {"outputPath"},
      [](const bridge::AppHandle&, std::string output_path) {
        const std::string path = trim_white_space(output_path);
        if (path.empty())
          throw CommandError::failed("No save path was chosen for the support zip.");
        LOG_INFO(kTarget, "export_support_zip output={}", path);
        return support::export_support_zip(path).to_json();
      });
}

}  // namespace velora::commands
