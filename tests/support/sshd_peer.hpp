// A real OpenSSH server for tests: its own config, host key and authorized_keys in a
// TempDir, listening on 127.0.0.1 only (or ::1 only), on a free port, stopped when the object
// goes.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"

namespace zarn::test {

struct ProcessResult {
  int exit_code = -1;  // exit status, or 128 + signal number when killed
  bool timed_out = false;
  std::string out, err;
};

// Runs argv (no shell) with `input` on stdin, collecting stdout and stderr; a process
// still running at `timeout` is killed and reported as timed out.
ProcessResult run_process(const std::vector<std::string>& argv,
                          std::chrono::milliseconds timeout = std::chrono::seconds(30),
                          const std::string& input = {});

// Marks the running test skipped. GTEST_SKIP returns only from the function it stands in, so
// a helper that calls this tells its caller, which returns at once.
void skip_test(const std::string& why);

// Makes an unencrypted ed25519 key pair at `path` and `path`.pub.
void generate_ed25519_key(const std::filesystem::path& path, const std::string& comment = "zarn-test");

// Settings of one SshdPeer (SshdPeer::Options); outside the class so `= {}` defaults work.
struct SshdPeerOptions {
  // sshd_config lines. Lines before the first "Match" go ahead of the defaults, since
  // sshd keeps the first value it reads; a Match block and what follows go at the end.
  std::vector<std::string> extra_config;
  // Creates (once) the local user zarntest with a fresh random password and turns on
  // PasswordAuthentication. Needs root.
  bool password_user = false;
  // The "Subsystem sftp" command; empty: the server offers no SFTP at all.
  std::string sftp_subsystem = "internal-sftp";
  // Runs once the peer's keys exist, before sshd starts; returns more config lines (for
  // files made from those keys, such as a host certificate).
  std::function<std::vector<std::string>(const class SshdPeer&)> prepare;
  // More NAME=value pairs for the sessions' environment, beside HOME (sshd reads one SetEnv
  // line only), PATH for one.
  std::vector<std::string> env;
  // Listens on ::1 in place of 127.0.0.1.
  bool ipv6 = false;
};

class SshdPeer {
 public:
  using Options = SshdPeerOptions;

  // OpenSSH's own sftp-server (not the built-in one) behind a tap that keeps the server's
  // record of each request in sftp_log_path().
  static Options logged_sftp_server();

  // Why a peer with these options can't run here (missing sshd, not root), or nothing.
  static std::optional<std::string> unavailable_reason(const Options& options = {});

  // Throws std::runtime_error, with the sshd log, when the server doesn't come up.
  explicit SshdPeer(Options options = {});
  ~SshdPeer();
  SshdPeer(const SshdPeer&) = delete;
  SshdPeer& operator=(const SshdPeer&) = delete;

  int port() const { return port_; }
  std::string host() const { return ipv6_ ? "::1" : "127.0.0.1"; }
  const std::filesystem::path& dir() const { return dir_.path(); }
  std::filesystem::path config_path() const { return dir() / "sshd_config"; }
  std::filesystem::path log_path() const { return dir() / "sshd.log"; }
  std::filesystem::path authorized_keys_path() const { return dir() / "authorized_keys"; }
  std::filesystem::path host_key_path() const { return dir() / "ssh_host_ed25519_key"; }
  std::filesystem::path host_public_key_path() const { return dir() / "ssh_host_ed25519_key.pub"; }
  // Private half of the user key that authorized_keys accepts (public half at .pub).
  std::filesystem::path client_key_path() const { return dir() / "client_ed25519"; }
  // What logged_sftp_server() records.
  std::filesystem::path sftp_log_path() const { return dir() / "sftp.log"; }
  std::string log_text() const;
  // The server and every process below it (connection children, shells), through /proc.
  std::vector<pid_t> processes() const;

  // "[127.0.0.1]:PORT <type> <base64>" ("[::1]:…" for ipv6), one line of a client's known_hosts file.
  std::string known_hosts_line() const;
  // Appends one authorized_keys line; sshd reads the file on every login.
  void add_authorized_key(const std::string& line);

  // Login name with a password (zarntest) when password_user, else the current user.
  const std::string& user() const { return user_; }
  // Empty unless password_user.
  const std::string& password() const { return password_; }

 private:
  void write_config(const Options& options);
  bool start_once(std::string& failure);  // false: port taken, try another
  void stop();
  void setup_password_user();

  TempDir dir_;
  int port_ = 0;
  bool ipv6_ = false;
  pid_t pid_ = -1;
  int user_lock_fd_ = -1;
  std::string user_, password_;
};

// Base for tests that need a peer: skips (with the reason) where sshd can't run, and
// builds the peer from peer_options() in SetUp.
class SshdPeerTest : public ::testing::Test {
 protected:
  virtual SshdPeer::Options peer_options() { return {}; }
  void SetUp() override;
  SshdPeer& peer() { return *peer_; }

  std::unique_ptr<SshdPeer> peer_;
};

}  // namespace zarn::test
