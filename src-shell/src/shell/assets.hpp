// The page's assets, embedded as a GResource and served under the application origin
// app://localhost, and the transport script injected into the page.
#pragma once

#include <string>
#include <string_view>

#include <webkit2/webkit2.h>

namespace velora::shell {

inline constexpr std::string_view kAppScheme = "app";
inline constexpr std::string_view kAppOrigin = "app://localhost";
inline constexpr std::string_view kAppEntry = "app://localhost/index.html";

// The Content-Type an embedded asset is served with. Module scripts load only with a JavaScript
// type, so the table is explicit rather than guessed.
std::string_view asset_mime_type(std::string_view path);

// Registers the app scheme on the context: GET app://localhost/<path> answers the embedded file.
void register_app_scheme(WebKitWebContext* context);

// The transport script with its configuration applied, ready to run at document start.
std::string bridge_script(std::string_view handler_name, std::string_view preview_base);

}  // namespace velora::shell
