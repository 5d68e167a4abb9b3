// The application builder and its event loop. The process ends from inside: 0 when the
// window closes, 101 for any failure before the program serves.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "app/dispatcher.hpp"
#include "core/managed_states.hpp"
#include "platform/open_url.hpp"

namespace zarn::shell {

struct ShellOptions {
  // Lets WebKitWebDriver drive the window; test builds only.
  bool automation = false;
  // Tells the page it runs in the test build, which then installs its test-only module (the
  // hooks browser tests drive and the echo test source).
  bool test_page = false;
  // Where web links go; null means the system browser. Test builds place a recorder.
  std::shared_ptr<platform::UrlOpener> url_opener;
  // A test's update feed, its signing key and the only CA its HTTPS requests trust, in place
  // of the build's; test builds only.
  std::string update_feed, update_pubkey, update_ca_file;
  // Places the states only test code may place (a stand-in the cloud import is pointed at),
  // before setup runs; test builds only.
  std::function<void(ManagedStates&)> test_states;
};

[[noreturn]] void run(const CommandRegistry& commands, ShellOptions options = {});

// Writes `text` to standard error and ends the process with status 101.
[[noreturn]] void fatal(const std::string& text);

}  // namespace zarn::shell
