/*
 * Runs the scripted server as a child process and learns from its log which port it took. The
 * constructor writes the key and the scenario first, since the child gets both as paths on its
 * command line, then polls the log for the port line. known_hosts_line() joins that port with the
 * key text kept from the .pub file.
 */
#include "support/ssh_test_server.hpp"

#include <chrono>
#include <stdexcept>
#include <thread>

#include "support/sshd_peer.hpp"

namespace zarn::test {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

fs::path SshTestServer::program() { return fs::path(ZARN_BINARY_DIR) / "tests" / "zarn-test-ssh-server"; }

SshTestServer::SshTestServer(const nlohmann::json& scenario) {
  const fs::path key = dir_.path() / "host_ed25519";
  generate_ed25519_key(key, "zarn-test-server");
  const std::string pub = read_file(key.string() + ".pub");
  // Cuts at the second space: "ssh-ed25519 AAAA zarn-test-server" becomes "ssh-ed25519 AAAA".
  host_key_ = pub.substr(0, pub.find(' ', pub.find(' ') + 1));
  const fs::path scenario_path = dir_.path() / "scenario.json";
  write_file(scenario_path, scenario.dump(2));

  process_ = std::make_unique<ChildProcess>(
      std::vector<std::string>{program().string(), key.string(), scenario_path.string()},
      std::map<std::string, std::string>{}, log_path());
  // The first line of the log is the port, written before anything else.
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < deadline) {
    const std::string log = log_text();
    // Waits for the newline, so half a port, "40" of "40123", is not taken for the whole.
    if (const auto end = log.find('\n'); end != std::string::npos) {
      const std::string first = log.substr(0, end);
      if (!first.empty() && first.find_first_not_of("0123456789") == std::string::npos) {
        port_ = std::stoi(first);
        return;
      }
      // A finished first line that is no number won't become one, so the wait ends early.
      break;
    }
    if (!process_->running()) break;
    std::this_thread::sleep_for(10ms);
  }
  const std::string log = log_text();
  stop();
  throw std::runtime_error("zarn-test-ssh-server did not start; its log:\n" + log);
}

SshTestServer::~SshTestServer() { stop(); }

std::string SshTestServer::known_hosts_line() const {
  return "[" + host() + "]:" + std::to_string(port_) + " " + host_key_;
}

std::string SshTestServer::log_text() const { return read_file(log_path()); }

void SshTestServer::stop() {
  if (process_) process_->kill_now();
}

}  // namespace zarn::test
