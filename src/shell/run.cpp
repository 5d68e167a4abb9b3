#include "shell/run.hpp"

#include <malloc.h>
#include <unistd.h>

#include <cstdio>
#include <memory>

#include "app/setup.hpp"
#include "auth/stored_session.hpp"
#include "core/app_context.hpp"
#include "core/managed_states.hpp"
#include "core/runtime.hpp"
#include "platform/open_url.hpp"
#include "platform/threads.hpp"
#include "shell/bridge.hpp"
#include "shell/clipboard_image.hpp"
#include "shell/window.hpp"
#include "updates/feed.hpp"
#include "updates/updater.hpp"
#include "util/start_trace.hpp"

namespace zarn::shell {
namespace {

constexpr std::size_t kContextStack = 8 * 1024 * 1024;

// Buffers from here up (terminal batches, the bridge's scripts, listings) get pages of their
// own, given back when freed. glibc would otherwise raise this bound to the largest buffer
// freed so far and carve the next ones from the arena of whichever thread asks, where the
// sessions' small leftovers then pin the pages: the program grew with every tab closed.
constexpr std::size_t kOwnPagesFrom = 128 * 1024;

// One arena for every thread: glibc's default of one per thread that meets a locked one spreads
// what a big answer (a folder listing of 100,000 entries) freed over arenas that each keep their
// part, and the next answer lands in another (+70 MiB a listing). Each thread's own cache still
// takes the small blocks without a lock, and neither the terminal nor a tunnel got slower.
constexpr int kArenas = 1;

}  // namespace

void fatal(const std::string& text) {
  std::fprintf(stderr, "zarn: %s\n", text.c_str());
  std::fflush(stderr);
  _exit(101);
}

void run(const CommandRegistry& commands, ShellOptions options) {
  start_trace("run");
  // Before any other thread starts: glibc fixes the number of arenas at its first new one.
  mallopt(M_ARENA_MAX, kArenas);
  mallopt(M_MMAP_THRESHOLD, static_cast<int>(kOwnPagesFrom));
  // These live for the whole process; it leaves with _exit, so none is ever destroyed.
  auto* states = new ManagedStates;
  states->place(std::make_shared<UpdateState>());
  states->place<Clock>(system_clock());

  auto ctx = std::make_shared<AppContext>();
  auto built = platform::spawn_thread("", kContextStack, platform::ThreadMode::joined, [c = ctx.get()] {
    *c = generate_context(embedded_assets(), embedded_script_hashes());
  });
  if (!built) fatal("failed to spawn a thread with an 8 MiB stack: " + built.error());
  start_trace("context built");
  if (!options.update_feed.empty())
    ctx->update_feed = options.update_feed, ctx->update_pubkey = options.update_pubkey;
  if (!options.update_ca_file.empty())
    states->place(std::make_shared<UpdateTestTrust>(UpdateTestTrust{options.update_ca_file}));
  states->place(ctx);
  states->place(options.url_opener ? options.url_opener : platform::system_url_opener());
  if (options.test_states) options.test_states(*states);

  if (!gtk_init_check(nullptr, nullptr)) fatal("running the application failed: cannot open the display");
  start_trace("display open");

  // Inside the data folder, which setup makes private.
  const auto data_dir = app_data_dir(*ctx);
  auto* window = new MainWindow(*ctx, data_dir ? (*data_dir / "webview").string() : "", options.automation,
                                options.test_page);
  start_trace("window made");

  // Runs before the loop turns again, so no call from the page is handled before it.
  if (auto setup = app_setup(*states, *ctx); !setup)
    fatal("failed to set up the application: " + setup.error());
  // The page's first question is who is signed in: the keyring is read while the page loads.
  if (auto read = start_early_session_read(*states, *states->get<AuthState>()); !read)
    fatal("failed to set up the application: " + read.error());
  start_trace("setup done");

  auto* runtime = new Runtime;
  auto* bridge = new Bridge(window->view(), kStartUri);
  auto* dispatcher = new Dispatcher(commands, *states, *runtime, *bridge);
  bridge->attach(*dispatcher, window);
  window->on_maximized([bridge](bool maximized) {
    bridge->emit("zarn://window-state", Json{{"maximized", maximized}});
  });
  window->on_close_request([bridge] { bridge->emit("zarn://close-requested", Json::object()); });
  window->on_file_drag([bridge](std::string_view type, const std::vector<std::string>& paths, int x, int y) {
    // GTK's positions are the page's own pixels already; nothing to divide by the scale.
    bridge->emit("zarn://drag-drop",
                 Json{{"type", type}, {"paths", paths}, {"position", {{"x", x}, {"y", y}}}});
  });
  states->place<platform::ClipboardImageSource>(gtk_clipboard_image_source());

  start_trace("loop");
  gtk_main();
  // Worker threads may still run: leave without static destructors.
  std::fflush(nullptr);
  _exit(0);
}

}  // namespace zarn::shell
