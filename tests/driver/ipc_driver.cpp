// zarn-ipc-driver: the program's setup and dispatcher without a window, for tests and
// debugging. Reads one JSON call a line on standard input,
//   {"id": N, "cmd": NAME, "args": {...}}   (a channel argument as {"channel": "NAME"})
// and prints one JSON line per answer, {"id": N, "ok": VALUE} or {"id": N, "err": ERROR}, per
// channel message, {"channel": "NAME", "data": ...} (bytes as base64 with "binary": true), and
// per application-wide event, {"event": NAME, "payload": ...}, and per address the program
// would open in the browser, {"opened": URL} (nothing is ever handed to the desktop). Each line
// is written whole, by one writer at a time. A line nested deeper than the JSON reader allows
// is answered with its refusal, and reading goes on. Ends when standard input has ended and
// every call has been answered.
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <map>
#include <mutex>
#include <string>

#include "app/dispatcher.hpp"
#include "app/permissions.hpp"
#include "app/setup.hpp"
#include "commands/registry.hpp"
#include "core/managed_states.hpp"
#include "core/runtime.hpp"
#include "support/recording_opener.hpp"
#include "updates/feed.hpp"
#include "updates/updater.hpp"
#include "util/base64.hpp"
#include "util/secret_text.hpp"
#include "util/strict_json.hpp"

namespace zarn {
namespace {

using nlohmann::json;

// Answers come from the runtime's threads as well as the reading one; standard input is
// untied from standard output (main), so only this function touches the stream.
std::mutex out_mutex;
void print(const Json& line) {
  std::string text = line.dump(-1, ' ', false, Json::error_handler_t::replace);
  text += '\n';
  std::lock_guard l(out_mutex);
  std::cout.write(text.data(), static_cast<std::streamsize>(text.size()));
  std::cout.flush();
}

class Outstanding {
 public:
  void add() {
    std::lock_guard l(m_);
    ++n_;
  }
  void done() {
    std::lock_guard l(m_);
    if (--n_ == 0) cv_.notify_all();
  }
  void wait_all() {
    std::unique_lock l(m_);
    cv_.wait(l, [&] { return n_ == 0; });
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  int n_ = 0;
};

class DriverChannel : public Channel {
 public:
  explicit DriverChannel(std::string name) : name_(std::move(name)) {}
  void send(Json m) override { print({{"channel", name_}, {"data", std::move(m)}}); }
  void send_bytes(std::span<const unsigned char> b) override {
    print({{"channel", name_}, {"data", base64_encode(b)}, {"binary", true}});
    // Printed is taken in: the driver's reader is never behind the way a page can be.
    std::function<void(std::uint64_t)> acked;
    {
      std::lock_guard l(mutex_);
      acked = watch_.acked;
    }
    if (acked) acked(b.size());
  }
  void watch(ChannelWatch w) override {
    std::lock_guard l(mutex_);
    watch_ = std::move(w);
  }

 private:
  std::string name_;
  std::mutex mutex_;
  ChannelWatch watch_;
};

class DriverPort : public CallPort {
 public:
  DriverPort(json id, std::map<std::uint64_t, std::string> names, Outstanding& outstanding)
      : id_(std::move(id)), names_(std::move(names)), outstanding_(outstanding) {
    outstanding_.add();
  }
  ~DriverPort() override {
    if (!answered_.exchange(true)) print({{"id", id_}, {"err", "dropped without an answer"}});
    outstanding_.done();
  }
  void resolve(Json v) override {
    if (!answered_.exchange(true)) print({{"id", id_}, {"ok", std::move(v)}});
  }
  void reject(Json e) override {
    if (!answered_.exchange(true)) print({{"id", id_}, {"err", std::move(e)}});
  }
  std::shared_ptr<Channel> channel(std::uint64_t id) override {
    auto it = names_.find(id);
    return std::make_shared<DriverChannel>(it != names_.end() ? it->second : std::to_string(id));
  }
  WindowHandle* window() override { return nullptr; }

 private:
  json id_;
  std::map<std::uint64_t, std::string> names_;
  Outstanding& outstanding_;
  std::atomic<bool> answered_{false};
};

class DriverApp : public AppHandle {
 public:
  void emit(std::string_view event, Json payload) override {
    print({{"event", event}, {"payload", std::move(payload)}});
  }
};

int run() {
  ManagedStates states;
  states.place(std::make_shared<UpdateState>());
  auto context = std::make_shared<AppContext>(generate_context({}));
  // The update feed of a test: its address, signing key and the CA of its stand-in.
  if (const char* feed = std::getenv("ZARN_TEST_UPDATE_FEED")) context->update_feed = feed;
  if (const char* key = std::getenv("ZARN_TEST_UPDATE_PUBKEY")) context->update_pubkey = key;
  if (const char* ca = std::getenv("ZARN_TEST_CA_FILE"))
    states.place(std::make_shared<UpdateTestTrust>(UpdateTestTrust{ca}));
  const AppContext& ctx = *context;
  states.place(context);
  auto opener = std::make_shared<test::RecordingOpener>();
  opener->on_open = [](const std::string& url) { print({{"opened", url}}); };
  states.place<platform::UrlOpener>(opener);
  if (auto setup = app_setup(states, ctx); !setup) {
    std::cerr << "zarn-ipc-driver: " << setup.error() << "\n";
    return 101;
  }
  DriverApp app;  // outlives the runtime's tasks
  Runtime runtime;
  const CommandRegistry registry = program_commands();
  Dispatcher dispatcher(registry, states, runtime, app);
  Outstanding outstanding;
  std::uint64_t next_channel = 1;

  std::string line;
  json call;
  // The page's secrets pass through here as they do through the window's bridge: nothing of
  // a line outlives its call.
  struct Wipe {
    std::string& line;
    json& call;
    ~Wipe() {
      secret_wipe(line);
      json_strict::wipe_texts(call);
      call = nullptr;
    }
  };
  while (std::getline(std::cin, line)) {
    const Wipe wipe{line, call};
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    auto parsed = json_strict::parse_call(line);
    if (!parsed) {
      print({{"id", parsed.error().id}, {"err", parsed.error().text}});
      continue;
    }
    call = std::move(*parsed);
    if (!call.is_object() || !call.contains("cmd") || !call["cmd"].is_string()) {
      print({{"id", call.is_object() && call.contains("id") ? call["id"] : json()},
             {"err", "bad request line: " + line}});
      continue;
    }
    json args = call.contains("args") && call["args"].is_object() ? std::move(call["args"]) : json::object();
    std::map<std::uint64_t, std::string> names;
    for (auto& [key, value] : args.items()) {
      if (value.is_object() && value.size() == 1 && value.contains("channel") &&
          value["channel"].is_string()) {
        const std::uint64_t id = next_channel++;
        names[id] = value["channel"].get<std::string>();
        value = "__CHANNEL__:" + std::to_string(id);
      }
    }
    const std::string name = call["cmd"].get<std::string>();
    auto port = std::make_shared<DriverPort>(call.value("id", json()), std::move(names), outstanding);
    if (auto refused = access_refusal(name, "main", true))
      port->reject(*refused);
    else if (!dispatcher.dispatch(name, std::move(args), port))
      port->reject(Dispatcher::not_found_error(name));
  }
  outstanding.wait_all();
  return 0;
}

}  // namespace
}  // namespace zarn

int main() {
  std::cout.sync_with_stdio(false);
  // Tied, every read of a line would flush standard output outside the writer's lock.
  std::cin.tie(nullptr);
  const int status = zarn::run();
  std::cout.flush();
  // Tasks may still hold channels; leave without running their destructors.
  _exit(status);
}
