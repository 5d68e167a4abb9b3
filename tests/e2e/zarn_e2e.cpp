// The real program with WebDriver automation allowed and a few extra commands that let
// browser tests and benchmarks drive channels and calls. Built with the tests only.
#include <gtk/gtk.h>
#include <malloc.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "commands/registry.hpp"
#include "core/runtime.hpp"
#include "import/cloud/cloud_import.hpp"
#include "keys/ctap2_device.hpp"
#include "keys/key_file.hpp"
#include "platform/threads.hpp"
#include "serial/serial_ports.hpp"
#include "shell/run.hpp"
#include "support/recording_opener.hpp"

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer runtime's count of live heap bytes (gcc ships no header for it).
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace zarn {
namespace {

using json = Json;

// The echo test source of the terminal panes: a "session" that sends typed input back as
// output, prints what a test asks, and floods output with the page's acknowledgements as
// flow control, all through the same kind of channels (and acknowledgements) a real terminal
// session uses.
struct EchoSession {
  std::shared_ptr<Channel> data;
  std::shared_ptr<Channel> events;
  std::uint64_t cols = 0;
  std::uint64_t rows = 0;
  std::string input;  // everything written to it, in order
  std::atomic<std::uint64_t> sent{0};
  std::atomic<std::uint64_t> acked{0};
  std::atomic<bool> closed{false};
};

class EchoSessions {
 public:
  std::string add(std::shared_ptr<EchoSession> s) {
    std::lock_guard lock(mutex_);
    std::string id = "echo-" + std::to_string(next_++);
    sessions_.emplace(id, std::move(s));
    return id;
  }
  std::shared_ptr<EchoSession> find(const std::string& id) {
    std::lock_guard lock(mutex_);
    auto it = sessions_.find(id);
    return it == sessions_.end() ? nullptr : it->second;
  }
  std::shared_ptr<EchoSession> remove(const std::string& id) {
    std::lock_guard lock(mutex_);
    auto it = sessions_.find(id);
    if (it == sessions_.end()) return nullptr;
    auto s = std::move(it->second);
    sessions_.erase(it);
    return s;
  }

 private:
  std::mutex mutex_;
  std::map<std::string, std::shared_ptr<EchoSession>> sessions_;
  std::uint64_t next_ = 1;
};

EchoSessions& echo_sessions() {
  static EchoSessions sessions;
  return sessions;
}

void send_text(EchoSession& s, std::string_view text) {
  s.data->send_bytes({reinterpret_cast<const unsigned char*>(text.data()), text.size()});
  s.sent += text.size();
}

Result<std::shared_ptr<EchoSession>> echo_session(const Invocation& inv) {
  auto s = echo_sessions().find(inv.args.text("sessionId"));
  if (!s) return std::unexpected(AppError::not_found_error("сесію"));
  return s;
}

// Output the page has not taken in yet stays under this many bytes.
constexpr std::uint64_t kFloodWindow = 1024 * 1024;
constexpr std::size_t kFloodChunk = 64 * 1024;

// Lines of 80 bytes: a line number, a run of letters and CR LF; the last line says it ended.
std::string flood_block(std::uint64_t first_line, std::size_t lines) {
  static constexpr std::string_view letters =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-+=#@abcdefghijklm";
  std::string out;
  out.reserve(lines * 80);
  char number[16];
  for (std::size_t i = 0; i < lines; ++i) {
    std::snprintf(number, sizeof number, "%010llu ", static_cast<unsigned long long>(first_line + i));
    out += number;
    out += letters.substr(0, 67);
    out += "\r\n";
  }
  return out;
}

// Bytes the process holds on its heap now, whoever allocated them (GLib and WebKit included):
// unlike the resident size, this drops as soon as memory is freed, and under the address
// sanitizer freed memory waiting in its quarantine is not counted.
std::uint64_t heap_in_use() {
#if defined(__SANITIZE_ADDRESS__)
  return __sanitizer_get_current_allocated_bytes();
#else
  const struct mallinfo2 m = mallinfo2();
  return m.uordblks + m.hblkhd;
#endif
}

// The rows of the commands only this test build has, beside the program's own.
constexpr ArgSpec test_echo_open_args[] = {{"cols", ArgKind::u32},
                                           {"rows", ArgKind::u32},
                                           {"onData", ArgKind::channel},
                                           {"onEvent", ArgKind::channel}};
constexpr ArgSpec test_echo_write_args[] = {{"sessionId", ArgKind::text}, {"data", ArgKind::text}};
constexpr ArgSpec test_echo_print_args[] = {{"sessionId", ArgKind::text}, {"data", ArgKind::text}};
constexpr ArgSpec test_echo_resize_args[] = {
    {"sessionId", ArgKind::text}, {"cols", ArgKind::u32}, {"rows", ArgKind::u32}};
constexpr ArgSpec test_echo_state_args[] = {{"sessionId", ArgKind::text}};
constexpr ArgSpec test_echo_close_args[] = {{"sessionId", ArgKind::text}};
constexpr ArgSpec test_echo_flood_args[] = {{"sessionId", ArgKind::text}, {"bytes", ArgKind::u64}};
constexpr ArgSpec test_channel_burst_args[] = {{"count", ArgKind::u32},
                                               {"size", ArgKind::u32},
                                               {"binary", ArgKind::boolean},
                                               {"onData", ArgKind::channel}};
constexpr ArgSpec test_file_dialog_answer_args[] = {{"title", ArgKind::text},
                                                    {"path", ArgKind::optional_text}};
constexpr CommandRow kTestRows[] = {
    {"test_file_dialog_answer", Mode::sync, test_file_dialog_answer_args, {}, "", Locked::answers, ""},
    {"test_echo_open", Mode::sync, test_echo_open_args, {}, "", Locked::answers, ""},
    {"test_echo_write", Mode::sync, test_echo_write_args, {}, "", Locked::answers, ""},
    {"test_echo_print", Mode::sync, test_echo_print_args, {}, "", Locked::answers, ""},
    {"test_echo_resize", Mode::sync, test_echo_resize_args, {}, "", Locked::answers, ""},
    {"test_echo_state", Mode::sync, test_echo_state_args, {}, "", Locked::answers, ""},
    {"test_echo_close", Mode::sync, test_echo_close_args, {}, "", Locked::answers, ""},
    {"test_echo_flood", Mode::async, test_echo_flood_args, {}, "", Locked::answers, ""},
    {"test_opened_urls", Mode::sync, {}, {}, "", Locked::answers, ""},
    {"test_channel_burst", Mode::async, test_channel_burst_args, {}, "", Locked::answers, ""},
    {"test_noop_async", Mode::async, {}, {}, "", Locked::answers, ""},
    {"test_fail_invalid", Mode::sync, {}, {}, "", Locked::answers, ""},
    {"test_heap_in_use", Mode::sync, {}, {}, "", Locked::answers, ""},
};

void add_echo_commands(CommandRegistry& r) {
  r.add_sync("test_echo_open", [](Invocation& inv) -> Result<Json> {
    auto s = std::make_shared<EchoSession>();
    s->data = inv.args.channel("onData");
    s->events = inv.args.channel("onEvent");
    // The page reports parsed bytes on the channel itself, as for a real terminal.
    std::weak_ptr<EchoSession> weak = s;
    s->data->watch({.acked =
                        [weak](std::uint64_t n) {
                          if (auto e = weak.lock()) e->acked += n;
                        },
                    .failed =
                        [weak](const std::string&) {
                          if (auto e = weak.lock()) e->closed = true;
                        }});
    s->cols = inv.args.unsigned_number("cols");
    s->rows = inv.args.unsigned_number("rows");
    send_text(*s, "echo test source: typed input comes back\r\n");
    return echo_sessions().add(std::move(s));
  });
  // Typed text comes back with Enter as a line end; reports of the terminal are only kept.
  r.add_sync("test_echo_write", [](Invocation& inv) -> Result<Json> {
    auto s = echo_session(inv);
    if (!s) return std::unexpected(s.error());
    const auto& data = inv.args.text("data");
    (*s)->input += data;
    if (!data.starts_with('\x1b')) {
      std::string echo;
      for (char c : data) echo += c == '\r' ? std::string("\r\n") : std::string(1, c);
      send_text(**s, echo);
    }
    return nullptr;
  });
  r.add_sync("test_echo_print", [](Invocation& inv) -> Result<Json> {
    auto s = echo_session(inv);
    if (!s) return std::unexpected(s.error());
    send_text(**s, inv.args.text("data"));
    return nullptr;
  });
  r.add_sync("test_echo_resize", [](Invocation& inv) -> Result<Json> {
    auto s = echo_session(inv);
    if (!s) return std::unexpected(s.error());
    (*s)->cols = inv.args.unsigned_number("cols");
    (*s)->rows = inv.args.unsigned_number("rows");
    return nullptr;
  });
  r.add_sync("test_echo_state", [](Invocation& inv) -> Result<Json> {
    auto s = echo_session(inv);
    if (!s) return std::unexpected(s.error());
    return json{{"input", (*s)->input}, {"cols", (*s)->cols}, {"rows", (*s)->rows}};
  });
  // The session ends as a program that exited would; the channels end with it.
  r.add_sync("test_echo_close", [](Invocation& inv) -> Result<Json> {
    auto s = echo_sessions().remove(inv.args.text("sessionId"));
    if (!s) return std::unexpected(AppError::not_found_error("сесію"));
    s->closed = true;
    s->events->send(json{{"type", "closed"}, {"exit_status", 0}});
    return nullptr;
  });
  // Sends about `bytes` bytes of output, never more than the window ahead of the page's
  // acknowledgements; answers the number of bytes sent.
  r.add_async("test_echo_flood", [](Invocation inv) -> asio::awaitable<Result<Json>> {
    auto found = echo_session(inv);
    if (!found) co_return std::unexpected(found.error());
    auto s = *found;
    const auto total = inv.args.unsigned_number("bytes");
    asio::steady_timer timer(co_await asio::this_coro::executor);
    const std::uint64_t start = s->sent;
    std::uint64_t line = 0;
    constexpr std::size_t lines_per_chunk = kFloodChunk / 80;
    while (s->sent - start + 80 * lines_per_chunk <= total && !s->closed) {
      while (s->sent - s->acked > kFloodWindow && !s->closed) {
        timer.expires_after(std::chrono::milliseconds(1));
        co_await timer.async_wait(asio::use_awaitable);
      }
      send_text(*s, flood_block(line, lines_per_chunk));
      line += lines_per_chunk;
    }
    send_text(*s, "flood end\r\n");
    co_return json(s->sent - start);
  });
}

// Links the page opens land here instead of the desktop's browser.
const std::shared_ptr<test::RecordingOpener>& opener() {
  static const auto recorder = std::make_shared<test::RecordingOpener>();
  return recorder;
}

CommandRegistry e2e_commands() {
  std::vector<CommandRow> table(command_table().begin(), command_table().end());
  table.insert(table.end(), std::begin(kTestRows), std::end(kTestRows));
  CommandRegistry r = program_commands(table);
  // Every address open_url and open_hubra handed on, in order.
  r.add_sync("test_opened_urls", [](Invocation&) -> Result<Json> { return Json(opener()->opened); });
  // Sends `count` messages on onData: `size` bytes each when binary, else {"n": i}.
  r.add_async("test_channel_burst", [](Invocation inv) -> asio::awaitable<Result<Json>> {
    const auto count = inv.args.unsigned_number("count");
    const auto size = inv.args.unsigned_number("size");
    const bool binary = inv.args.boolean("binary");
    auto ch = inv.args.channel("onData");
    std::vector<unsigned char> block(size);
    for (std::uint64_t i = 0; i < count; ++i) {
      if (binary) {
        for (std::size_t j = 0; j < block.size(); ++j) block[j] = static_cast<unsigned char>((i + j) & 0xff);
        ch->send_bytes(block);
      } else {
        ch->send(json{{"n", i}});
      }
    }
    co_return count;
  });
  add_echo_commands(r);
  // Plays the user at the open or save file dialog titled `title`: picks `path`, or cancels without
  // one. False while no such dialog is shown, or while the pick is still being selected (the
  // dialog loads the folder first): call again.
  r.add_sync("test_file_dialog_answer", [](Invocation& inv) -> Result<Json> {
    const std::string& title = inv.args.text("title");
    const auto path = inv.args.optional_text("path");
    GList* windows = gtk_window_list_toplevels();
    GtkWidget* found = nullptr;
    for (GList* w = windows; w; w = w->next)
      if (GTK_IS_FILE_CHOOSER_DIALOG(w->data) && gtk_widget_get_visible(GTK_WIDGET(w->data)) &&
          title ==
              (gtk_window_get_title(GTK_WINDOW(w->data)) ? gtk_window_get_title(GTK_WINDOW(w->data)) : ""))
        found = GTK_WIDGET(w->data);
    g_list_free(windows);
    if (!found) return false;
    if (path) {
      gchar* chosen = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(found));
      const bool selected = chosen && *path == chosen;
      g_free(chosen);
      if (!selected) {
        auto* chooser = GTK_FILE_CHOOSER(found);
        if (gtk_file_chooser_get_action(chooser) == GTK_FILE_CHOOSER_ACTION_SAVE) {
          // A save dialog names a file that need not exist: its folder, then the name typed.
          const std::filesystem::path target(*path);
          gtk_file_chooser_set_current_folder(chooser, target.parent_path().c_str());
          gtk_file_chooser_set_current_name(chooser, target.filename().c_str());
        } else {
          gtk_file_chooser_select_filename(chooser, path->c_str());
        }
        return false;
      }
    }
    gtk_dialog_response(GTK_DIALOG(found), path ? GTK_RESPONSE_ACCEPT : GTK_RESPONSE_CANCEL);
    return true;
  });
  r.add_async("test_noop_async", [](Invocation) -> asio::awaitable<Result<Json>> { co_return nullptr; });
  r.add_sync("test_fail_invalid", [](Invocation&) -> Result<Json> {
    return std::unexpected(AppError::invalid_error("Zarn заблоковано"));
  });
  r.add_sync("test_heap_in_use", [](Invocation&) -> Result<Json> { return json(heap_in_use()); });
  return r;
}

// ZARN_TEST_CLOUD_BASE points every cloud provider, AWS included, at a test's stand-in, whose
// certificate only the CA of ZARN_TEST_CA_FILE vouches for.
void place_cloud_target(ManagedStates& states, const std::string& base, const std::string& ca_file) {
  if (base.empty()) return;
  CloudClientOptions client;
  client.ca_file = ca_file;
  states.place(
      std::make_shared<CloudTestTarget>(CloudTestTarget{{base, base, base, base, base, base}, client}));
}

// ZARN_TEST_SERIAL_SYSFS is a sysfs tree of a test's making, whose tty names stand in
// ZARN_TEST_SERIAL_DEV: a pty there shows in the port list as the adapter the tree says it is.
void place_serial_system(ManagedStates& states, const std::string& sysfs, const std::string& dev) {
  if (sysfs.empty()) return;
  states.place(std::make_shared<SerialSystem>(SerialSystem{sysfs, dev.empty() ? "/dev" : dev}));
}

// ZARN_TEST_FIDO_KEY: where to write the key file (and its public half at .pub) of a security
// key that requires verification, on a FIDO2 device stand-in whose PIN is ZARN_TEST_FIDO_PIN;
// every connect signs through it.
void place_fido_device(ManagedStates& states, const std::string& key_path, const std::string& pin) {
  if (key_path.empty()) return;
  static test::SoftwareAuthenticator credentials;
  static test::Ctap2Device device(credentials, {.pin = pin});
  const DecodedKey key =
      credentials.make(kSkEcdsaP256, "ssh:", kSkUserPresence | kSkUserVerification, "fido-test");
  std::ofstream(key_path) << openssh_key_encode(key)->str();
  std::filesystem::permissions(key_path,
                               std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  std::ofstream(key_path + ".pub") << key.public_key.openssh_line() << "\n";
  states.place(std::make_shared<SkSignerPlaced>(
      SkSignerPlaced{make_fido2_sk_signer(std::chrono::seconds(60), device.devices())}));
}

}  // namespace
}  // namespace zarn

int main() {
  zarn::platform::install_stack_overflow_handler();
  zarn::platform::set_current_thread_name("main");
  static const zarn::CommandRegistry commands = zarn::e2e_commands();
  const auto env = [](const char* name) { return std::string(std::getenv(name) ? std::getenv(name) : ""); };
  zarn::shell::run(commands,
                   {.automation = true,
                    .test_page = true,
                    .url_opener = zarn::opener(),
                    .update_feed = env("ZARN_TEST_UPDATE_FEED"),
                    .update_pubkey = env("ZARN_TEST_UPDATE_PUBKEY"),
                    .update_ca_file = env("ZARN_TEST_CA_FILE"),
                    .test_states = [base = env("ZARN_TEST_CLOUD_BASE"), ca = env("ZARN_TEST_CA_FILE"),
                                    sysfs = env("ZARN_TEST_SERIAL_SYSFS"), dev = env("ZARN_TEST_SERIAL_DEV"),
                                    fido_key = env("ZARN_TEST_FIDO_KEY"),
                                    fido_pin = env("ZARN_TEST_FIDO_PIN")](zarn::ManagedStates& s) {
                      zarn::place_cloud_target(s, base, ca);
                      zarn::place_serial_system(s, sysfs, dev);
                      zarn::place_fido_device(s, fido_key, fido_pin);
                    }});
}
