// The system handler for URLs and paths, and revealing an item in the file manager, through GIO.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/opener.hpp"

namespace velora::shell {

// Opens on the GTK thread; a call from another thread waits for the GTK thread to do it.
class GioOpener : public platform::Opener {
 public:
  void open_path(const std::string& path) override;
  void open_url(const std::string& url) override;
  // Shows the item selected in the file manager (org.freedesktop.FileManager1), or opens its
  // folder when no file manager offers that.
  void reveal(const std::string& path) override;
};

// The page may open only web, mail and telephone addresses.
bool page_may_open(std::string_view url);

}  // namespace velora::shell
