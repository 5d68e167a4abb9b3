// A UrlOpener that only records what it was asked to open: test programs and test builds
// place it, so no test ever starts the desktop's real handler (xdg-open).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/open_url.hpp"

namespace zarn::test {

// open_url and open_hubra are sync commands, so only the dispatching thread calls it.
struct RecordingOpener : platform::UrlOpener {
  std::expected<void, std::string> open(const std::string& url) override {
    opened.push_back(url);
    if (on_open) on_open(url);
    if (fail) return std::unexpected(std::string("no handler for the address"));
    return {};
  }
  std::vector<std::string> opened;
  std::function<void(const std::string&)> on_open;  // told of every address, when set
  bool fail = false;                                // answers as a handler that cannot start
};

}  // namespace zarn::test
