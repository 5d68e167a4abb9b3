// open_url and open_hubra with the system opener replaced by a recorder.
#include <gtest/gtest.h>

#include "app/dispatcher.hpp"
#include "commands/registry.hpp"
#include "core/app_context.hpp"
#include "core/runtime.hpp"
#include "core/state.hpp"
#include "platform/open_url.hpp"
#include "support/command_test.hpp"
#include "support/fake_xdg_open.hpp"

namespace zarn {
namespace {

using nlohmann::json;

// Sends link commands through the dispatcher and looks at which addresses reach the opener. The
// fixture's recorder takes the place of the desktop, can be told to fail, and keeps the addresses
// in order. Where a test needs a page address or no opener at all, it builds its own states and a
// second dispatcher over the fixture's registry and runtime.
class Links : public test::CommandTest {
 protected:
  // The recorder every command test places instead of the system's opener.
  const std::shared_ptr<test::RecordingOpener>& recorder = opener;
};

TEST_F(Links, OpenUrlOpensOnlyNormalisedWebLinks) {
  APP_LOCKED = true;  // links open while the lock screen shows
  // The opener gets the parsed address and not the typed one: outer spaces go, scheme and host
  // turn lower-case, an empty path becomes "/", and the space in "a b" becomes %20.
  const std::pair<const char*, const char*> opened[] = {
      {"  https://Example.COM  ", "https://example.com/"},
      {"HTTP://EXAMPLE.COM/a b", "http://example.com/a%20b"},
      {"http://127.0.0.1:8080", "http://127.0.0.1:8080/"},
  };
  for (const auto& [input, url] : opened) {
    SCOPED_TRACE(input);
    auto a = call("open_url", {{"url", input}});
    EXPECT_TRUE(a.ok) << a.value;
    // Stops the test before back() is called on an empty list.
    ASSERT_FALSE(recorder->opened.empty());
    EXPECT_EQ(recorder->opened.back(), url);
  }
  // The first five parse as addresses but have another scheme; the last two don't parse at all,
  // and get the other message.
  const std::pair<const char*, const char*> refused[] = {
      {"mailto:someone@example.com", "Відкриваються лише посилання http і https"},
      {"file:///etc/passwd", "Відкриваються лише посилання http і https"},
      {"ftp://example.com/", "Відкриваються лише посилання http і https"},
      {"javascript:alert(1)", "Відкриваються лише посилання http і https"},
      {"zarn://app/", "Відкриваються лише посилання http і https"},
      {"not a link at all", "Некоректне посилання"},
      {"", "Некоректне посилання"},
  };
  // The accepted links are already recorded, so an unchanged count shows that no refused one got
  // through.
  const std::size_t before = recorder->opened.size();
  for (const auto& [input, message] : refused) {
    SCOPED_TRACE(input);
    auto a = call("open_url", {{"url", input}});
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.value, (json{{"kind", "invalid"}, {"message", message}}));
  }
  EXPECT_EQ(recorder->opened.size(), before);
}

TEST_F(Links, AHandlerThatCannotStartIsAConnectionError) {
  recorder->fail = true;
  auto a = call("open_url", {{"url", "https://example.com"}});
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.value, (json{{"kind", "connection"}, {"message", "no handler for the address"}}));
}

// The answer is a success both without a page and with an opener that fails.
TEST_F(Links, OpenHubraOpensTheBuildsPageAndNeverFails) {
  EXPECT_EQ(call("open_hubra", json::object()).value, nullptr);
  EXPECT_TRUE(recorder->opened.empty());  // this build names no page

  auto ctx = std::make_shared<AppContext>(generate_context({}));
  ctx->maker_page = "https://Zarn.example/";
  ManagedStates with_page;
  with_page.place(ctx);
  with_page.place<platform::UrlOpener>(recorder);
  // The recorder notes the address even when it fails, so the last check can see that the opening
  // was tried.
  recorder->fail = true;
  Dispatcher d(registry, with_page, runtime, app);
  auto port = std::make_shared<test::RecordingPort>();
  ASSERT_TRUE(d.dispatch("open_hubra", json::object(), port));
  EXPECT_TRUE(port->wait()->ok);
  EXPECT_EQ(recorder->opened, std::vector<std::string>{"https://zarn.example/"});
}

TEST_F(Links, WithoutAPlacedOpenerNothingReachesTheDesktop) {
  test::FakeXdgOpen desktop;
  // Building a string from a null getenv result is undefined, hence the check. The copy is also
  // needed because setenv may replace the text getenv pointed to.
  const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
  // PATH belongs to the whole process. No assertion that could return early stands between this
  // line and the one that restores it.
  setenv("PATH", desktop.path_env().c_str(), 1);
  auto ctx = std::make_shared<AppContext>(generate_context({}));
  ctx->maker_page = "https://zarn.example/";
  ManagedStates bare;
  bare.place(ctx);
  Dispatcher d(registry, bare, runtime, app);
  auto a = test::dispatch_and_wait(d, "open_url", {{"url", "https://example.com"}});
  auto hubra = test::dispatch_and_wait(d, "open_hubra", json::object());
  setenv("PATH", path.c_str(), 1);
  EXPECT_EQ(a.value, (json{{"kind", "connection"}, {"message", "no program to open web addresses"}}));
  EXPECT_TRUE(hubra.ok);
  // An empty call record shows that the fake program on PATH was not started by either command.
  EXPECT_EQ(desktop.calls(), "");
}

TEST_F(Links, WindowCommandsNeedAWindow) {
  auto a = call("window_toggle_maximize", json::object());
  EXPECT_FALSE(a.ok);
  // This failure is a bare string, not the object with kind and message that the link commands
  // give.
  EXPECT_TRUE(a.value.is_string());
}

}  // namespace
}  // namespace zarn
