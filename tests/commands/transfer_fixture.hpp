// What the transfer and paste tests share: a real sshd with a key host and an open terminal
// tab, a local and a remote folder under the peer's own, and calls whose progress is kept.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>

#include "sftp/transfer.hpp"
#include "support/program.hpp"
#include "support/sshd_peer.hpp"
#include "support/tcp_relay.hpp"

namespace zarn::transfer_testing {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using test::SshdPeer;
using test::TerminalTab;
using Answer = test::RecordingPort::Answer;

// The same size and seed give the same bytes on each run, since mt19937's sequence is fixed. Each
// byte keeps the low 8 bits of one 32-bit draw, so zeros and newlines can occur and the files must
// be handled in binary.
inline std::string random_bytes(std::size_t size, unsigned seed) {
  std::mt19937 rng(seed);
  std::string out(size, '\0');
  for (auto& c : out) c = static_cast<char>(rng());
  return out;
}

// The stream is a temporary, so the bytes are flushed and the file closed by the end of the
// statement. An existing file is replaced; the folder must already exist.
inline void write_file(const fs::path& p, const std::string& bytes) {
  std::ofstream(p, std::ios::binary) << bytes;
}

inline std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Directory order is unspecified, so the names are sorted to compare with a fixed list. Subfolders
// are named but not entered.
inline std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// One transfer call, its progress on channel 3.
struct Transfer {
  std::shared_ptr<test::RecordingPort> port = std::make_shared<test::RecordingPort>();
  // Pairs of done and total in the order of the channel's events; empty while channel 3 has not
  // been made.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> reports() {
    std::vector<std::pair<std::uint64_t, std::uint64_t>> out;
    if (auto ch = port->made_channel(3))
      for (const auto& m : ch->events()) out.emplace_back(m["done"], m["total"]);
    return out;
  }
  std::uint64_t done() {
    auto r = reports();
    return r.empty() ? 0 : r.back().first;
  }
  // After 120 seconds without an answer this gives a failed Answer with a message and no kind, so
  // kind() returns "" for it and message() returns "no answer".
  Answer wait() {
    auto a = port->wait(120s);
    return a ? *a : Answer{false, {{"message", "no answer"}}};
  }
};

using Report = std::pair<std::uint64_t, std::uint64_t>;
inline Report report(std::uint64_t done, std::uint64_t total) { return {done, total}; }

inline std::string kind(const Answer& a) { return a.ok ? "" : a.value.value("kind", ""); }
inline std::string message(const Answer& a) { return a.ok ? "" : a.value.value("message", ""); }

class TransferCommands : public test::PeerTabTest {
 protected:
  void SetUp() override {
    PeerTabTest::SetUp();
    if (!tab_ || tab_->id.empty()) return;
    local_ = peer_->dir() / "local";
    remote_ = peer_->dir() / "remote";
    fs::create_directories(local_);
    fs::create_directories(remote_);
  }
  // The relayed tabs are closed first, while the program and peer of the base fixture are still
  // up.
  void TearDown() override {
    for (const auto& id : open_) program_.call("ssh_close", {{"sessionId", id}});
    PeerTabTest::TearDown();
  }

  // Arguments with srcSession get no sessionId; others get the given session or, when it is empty,
  // the fixture's tab. Ids run "t-1", "t-2" and so on, and the channel number must match the one
  // reports() reads.
  std::unique_ptr<Transfer> start(const std::string& name, nlohmann::json args, std::string session = {}) {
    auto t = std::make_unique<Transfer>();
    if (!args.contains("srcSession")) args["sessionId"] = session.empty() ? tab_->id : session;
    args["transferId"] = "t-" + std::to_string(++transfers_);
    args["onProgress"] = "__CHANNEL__:3";
    last_id_ = args["transferId"];
    program_.dispatcher.dispatch(name, std::move(args), t->port);
    return t;
  }
  Answer run(const std::string& name, nlohmann::json args, std::string session = {}) {
    return start(name, std::move(args), std::move(session))->wait();
  }
  // Reaches only the latest start(), whose id overwrote the earlier one.
  void cancel_last() { program_.call("sftp_cancel", {{"transferId", last_id_}}); }
  bool no_transfers() {
    return program_.states.get<Transfers>()->with([](auto& t) { return t.empty(); });
  }
  // A tab to the same server through a relay that carries about `rate` bytes a second.
  std::string slow_session(test::TcpRelay& relay, std::size_t rate) {
    // The limit is set before the tab connects, so the handshake is slowed too.
    relay.limit(rate);
    TerminalTab tab(program_,
                    program_.save_host_at(*peer_, relay.port(), "slow" + std::to_string(open_.size())));
    // EXPECT, because ASSERT cannot be used in a function that returns a value. The id is kept
    // even on failure, so TearDown still closes it.
    EXPECT_EQ(tab.wait_open(60s), "");
    open_.push_back(tab.id);
    return tab.id;
  }

  fs::path local_, remote_;
  std::vector<std::string> open_;
  int transfers_ = 0;
  std::string last_id_;
};

}  // namespace zarn::transfer_testing
