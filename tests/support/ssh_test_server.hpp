// The scripted SSH server (zarn-test-ssh-server, tests/peers/ssh_test_server.cpp, which
// describes the scenario format) for tests: started with a scenario and a fresh ed25519 host
// key in a TempDir, on 127.0.0.1 and a free port, stopped when the object goes.
#pragma once

#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "support/process.hpp"
#include "support/temp_dir.hpp"

namespace zarn::test {

class SshTestServer {
 public:
  // Throws std::runtime_error, with the server's log, when it does not come up.
  explicit SshTestServer(const nlohmann::json& scenario);
  ~SshTestServer();
  SshTestServer(const SshTestServer&) = delete;
  SshTestServer& operator=(const SshTestServer&) = delete;

  static std::filesystem::path program();

  int port() const { return port_; }
  std::string host() const { return "127.0.0.1"; }
  // "ssh-ed25519 AAAA…": the host key's public half, without its comment.
  const std::string& host_key() const { return host_key_; }
  // "[127.0.0.1]:PORT ssh-ed25519 AAAA…", one line of a known_hosts file.
  std::string known_hosts_line() const;
  std::filesystem::path log_path() const { return dir_.path() / "server.log"; }
  // What the server reported: its port, then one line per sign-in step and shell event.
  std::string log_text() const;
  // Kills the server; new connections are refused afterwards.
  void stop();

 private:
  TempDir dir_;
  std::unique_ptr<ChildProcess> process_;
  int port_ = 0;
  std::string host_key_;
};

}  // namespace zarn::test
