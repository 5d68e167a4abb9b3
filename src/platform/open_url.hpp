// Opening a web address with the user's default handler (the system browser).
#pragma once

#include <expected>
#include <memory>
#include <string>

namespace zarn::platform {

class UrlOpener {
 public:
  virtual ~UrlOpener() = default;
  // Hands `url` to the handler and returns without waiting for it; fails with the system's
  // text when the handler cannot be started.
  virtual std::expected<void, std::string> open(const std::string& url) = 0;
};

// The desktop's default handler through GIO, else xdg-open started directly (no shell), its
// exit reaped in the background.
std::shared_ptr<UrlOpener> system_url_opener();

}  // namespace zarn::platform
