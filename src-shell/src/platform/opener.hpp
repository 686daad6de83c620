// Opening paths and URLs with the system's default handler.
#pragma once

#include <memory>
#include <string>

namespace velora::platform {

class Opener {
 public:
  virtual ~Opener() = default;
  // Each throws std::runtime_error with the system's text when the handler cannot be started.
  virtual void open_path(const std::string& path) = 0;
  virtual void open_url(const std::string& url) = 0;
  virtual void reveal(const std::string& path) = 0;
};

// The opener used without a window shell: the desktop's default handler, started without waiting
// for it; reveal asks the file manager and falls back to opening the containing folder.
std::shared_ptr<Opener> default_opener();

}  // namespace velora::platform
