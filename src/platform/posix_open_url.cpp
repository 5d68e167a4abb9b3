#include "platform/detached_process.hpp"
#include "platform/open_url.hpp"

namespace zarn::platform {
namespace {

class XdgOpener : public UrlOpener {
 public:
  std::expected<void, std::string> open(const std::string& url) override {
    auto started = spawn_detached({"xdg-open", url});
    if (!started) return std::unexpected("xdg-open: " + started.error());
    return {};
  }
};

}  // namespace

std::shared_ptr<UrlOpener> system_url_opener() { return std::make_shared<XdgOpener>(); }

}  // namespace zarn::platform
