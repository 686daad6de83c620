#include <stdexcept>

#include "platform/opener.hpp"

namespace velora::platform {
namespace {

class UnavailableOpener : public Opener {
 public:
  void open_path(const std::string&) override { fail(); }
  void open_url(const std::string&) override { fail(); }
  void reveal(const std::string&) override { fail(); }

 private:
  [[noreturn]] static void fail() { throw std::runtime_error("no system opener is available"); }
};

}  // namespace

std::shared_ptr<Opener> default_opener() {
  return std::make_shared<UnavailableOpener>();
}

}  // namespace velora::platform
