// The program driven the way the page drives it, for tests and benchmarks: its real setup
// step in a temporary profile, a runtime of the program's own size (so a connection's strand
// and its transport's run on threads of their own, as they do for a user) and the dispatcher;
// and terminal tabs opened, typed into and closed through it.
#pragma once

#include <chrono>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/dispatcher.hpp"
#include "app/setup.hpp"
#include "commands/registry.hpp"
#include "core/runtime.hpp"
#include "core/state.hpp"
#include "support/connect_args.hpp"
#include "support/descriptors.hpp"
#include "support/eventually.hpp"
#include "support/recording_port.hpp"
#include "support/sshd_peer.hpp"
#include "support/temp_dir.hpp"

namespace zarn::test {

class Program {
 public:
  Program() {
    if (auto ok = app_setup(states, generate_context({})); !ok)
      throw std::runtime_error("setup: " + ok.error());
  }

  RecordingPort::Answer call(std::string_view name, nlohmann::json args) {
    return dispatch_and_wait(dispatcher, name, std::move(args));
  }

  // A key host for `peer`, its host key trusted; its id.
  std::string save_peer_host(const SshdPeer& peer, const std::string& name = "peer") {
    write_file(states.get<AppState>()->known_hosts_path, peer.known_hosts_line() + "\n");
    return save_key_host(peer, static_cast<std::uint16_t>(peer.port()), name);
  }

  // A key host for `peer` reached at another loopback port (a relay in front of it), the
  // peer's host key trusted there too; its id.
  std::string save_host_at(const SshdPeer& peer, std::uint16_t port, const std::string& name = "relayed") {
    const std::string key = peer.known_hosts_line();
    std::ofstream(states.get<AppState>()->known_hosts_path, std::ios::app)
        << "[127.0.0.1]:" << port << key.substr(key.find(' ')) << "\n";
    return save_key_host(peer, port, name);
  }

  // Key hosts for `peers`, each reached through the one before, their host keys trusted too;
  // the last one's id.
  std::string save_jump_chain(const std::vector<const SshdPeer*>& peers) {
    std::string jump;
    for (std::size_t i = 0; i < peers.size(); ++i) {
      std::ofstream(states.get<AppState>()->known_hosts_path, std::ios::app)
          << peers[i]->known_hosts_line() << "\n";
      auto input =
          key_host_input(*peers[i], static_cast<std::uint16_t>(peers[i]->port()), "hop" + std::to_string(i));
      if (!jump.empty()) input["jump_host_id"] = jump;
      auto saved = call("save_host", {{"input", input}});
      if (!saved.ok) throw std::runtime_error("save_host: " + saved.value.dump());
      jump = saved.value["id"];
    }
    return jump;
  }

  // What the host editor saves for a key host of `peer` at `port`.
  static nlohmann::json key_host_input(const SshdPeer& peer, std::uint16_t port,
                                       const std::string& name = "peer") {
    return {{"name", name},
            {"hostname", "127.0.0.1"},
            {"port", port},
            {"username", peer.user()},
            {"color", "#7aa2f7"},
            {"auth_type", "key"},
            {"key_path", peer.client_key_path().string()}};
  }

  TempHome home;
  ManagedStates states;
  // Outlives the runtime: a session's tasks may still be reporting to it while it stops.
  NullApp app;
  Runtime runtime;
  CommandRegistry registry = program_commands();
  Dispatcher dispatcher{registry, states, runtime, app};

 private:
  std::string save_key_host(const SshdPeer& peer, std::uint16_t port, const std::string& name) {
    auto saved = call("save_host", {{"input", key_host_input(peer, port, name)}});
    if (!saved.ok) throw std::runtime_error("save_host: " + saved.value.dump());
    return saved.value["id"];
  }
};

// One terminal tab: ssh_connect with the page's arguments, onData as channel 1 and onEvent
// as channel 2 of its port.
struct TerminalTab {
  static constexpr std::uint32_t kCols = 80, kRows = 24;

  TerminalTab(Program& program, const std::string& host_id) : port(std::make_shared<RecordingPort>()) {
    program.dispatcher.dispatch(
        "ssh_connect",
        test::with_tab_channels(test::ssh_connect_args(host_id, {{"cols", kCols}, {"rows", kRows}})), port);
  }
  // The session id once ssh_connect answered; else what went wrong.
  std::string wait_open(std::chrono::milliseconds limit) {
    auto answer = port->wait(limit);
    if (!answer) return "ssh_connect: no answer";
    if (!answer->ok) return "ssh_connect: " + answer->value.dump();
    id = answer->value;
    return "";
  }
  std::string output() {
    auto& ch = *port->channels.at(1);
    std::lock_guard l(ch.mutex);
    std::string out;
    for (const auto& b : ch.bytes) out.append(b.begin(), b.end());
    return out;
  }
  bool closed() {
    auto& ch = *port->channels.at(2);
    std::lock_guard l(ch.mutex);
    for (const auto& m : ch.messages)
      if (m.value("type", "") == "closed") return true;
    return false;
  }
  // Types `echo WORD`, quoted so that the echoed command line does not match, and waits for
  // WORD in the output; "" or what went wrong.
  std::string echo(Program& program, const std::string& word, std::chrono::milliseconds limit) {
    const auto half = word.size() / 2;
    auto typed = program.call(
        "ssh_write",
        {{"sessionId", id}, {"data", "echo " + word.substr(0, half) + "\"\"" + word.substr(half) + "\n"}});
    if (!typed.ok) return "ssh_write: " + typed.value.dump();
    if (!eventually([&] { return output().find(word) != std::string::npos; }, limit))
      return "no echo: " + output();
    return "";
  }

  std::shared_ptr<RecordingPort> port;
  std::string id;
};

// A real sshd, the program, a saved key host for it and one open terminal tab to it.
class PeerTabTest : public SshdPeerTest {
 protected:
  void SetUp() override {
    APP_LOCKED = false;
    SshdPeerTest::SetUp();
    if (!peer_) return;
    descriptors_before_ = open_descriptor_count();
    host_id_ = program_.save_peer_host(*peer_);
    tab_ = std::make_unique<TerminalTab>(program_, host_id_);
    ASSERT_EQ(tab_->wait_open(std::chrono::seconds(60)), "");
  }
  void TearDown() override {
    APP_LOCKED = false;
    if (tab_ && !tab_->id.empty()) program_.call("ssh_close", {{"sessionId", tab_->id}});
    // A close finishes on the connection's own thread. Until its socket is given back, the
    // connection and its session still hold each other: a runtime stopped before then would
    // leave them to the leak checker.
    if (peer_)
      eventually([&] { return open_descriptor_count() <= descriptors_before_; }, std::chrono::seconds(10));
  }

  Program program_;
  std::size_t descriptors_before_ = 0;
  std::string host_id_;
  std::unique_ptr<TerminalTab> tab_;
};

}  // namespace zarn::test
