// The system handler for URLs and paths, and revealing an item in the file manager, for the
// window: the platform's opener, run on the GTK thread.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/opener.hpp"

namespace velora::shell {

// Runs every call of another opener on the GTK thread; a call from another thread waits for the
// GTK thread to do it and rethrows what it throws.
class MainThreadOpener : public platform::Opener {
 public:
  explicit MainThreadOpener(std::shared_ptr<platform::Opener> opener = platform::default_opener());

  void open_path(const std::string& path) override;
  void open_url(const std::string& url) override;
  void reveal(const std::string& path) override;

 private:
  std::shared_ptr<platform::Opener> opener_;
};

// The page may open only web, mail and telephone addresses.
bool page_may_open(std::string_view url);

}  // namespace velora::shell
