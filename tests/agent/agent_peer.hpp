// A real ssh-agent for tests, on a socket in its own temporary folder, with keys made by
// ssh-keygen and loaded with ssh-add; and SSH_AUTH_SOCK pointed at it for a test's life.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/eventually.hpp"
#include "support/process.hpp"
#include "support/sshd_peer.hpp"
#include "support/temp_dir.hpp"

namespace zarn::test {

// Sets (or with nothing, removes) an environment variable and puts it back afterwards.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
    if (const char* old = std::getenv(name_.c_str())) old_ = old;
    if (value)
      setenv(name_.c_str(), value->c_str(), 1);
    else
      unsetenv(name_.c_str());
  }
  ~ScopedEnv() {
    if (old_)
      setenv(name_.c_str(), old_->c_str(), 1);
    else
      unsetenv(name_.c_str());
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

class SshAgentPeer {
 public:
  // `env` goes to the agent process only (an empty value removes a variable).
  explicit SshAgentPeer(std::map<std::string, std::string> env = {}) {
    process_ =
        std::make_unique<ChildProcess>(std::vector<std::string>{"ssh-agent", "-D", "-a", socket().string()},
                                       std::move(env), dir_.path() / "agent.log");
    struct stat st {};
    const bool listening = eventually(
        [&] { return !process_->running() || (::stat(socket().c_str(), &st) == 0 && S_ISSOCK(st.st_mode)); });
    if (!listening || !process_->running())
      throw std::runtime_error("ssh-agent did not start: " + read_file(dir_.path() / "agent.log"));
  }

  static std::optional<std::string> unavailable_reason() {
    if (run_process({"ssh-agent", "-k"}, std::chrono::seconds(10)).exit_code == 127)
      return "ssh-agent is not installed (package openssh-client)";
    return std::nullopt;
  }

  std::filesystem::path socket() const { return dir_.path() / "agent.sock"; }
  const std::filesystem::path& dir() const { return dir_.path(); }
  // Points SSH_AUTH_SOCK at this agent while the result lives.
  std::unique_ptr<ScopedEnv> use() const {
    return std::make_unique<ScopedEnv>("SSH_AUTH_SOCK", socket().string());
  }

  // A new key pair in the agent's folder: "ed25519", "ecdsa" (256 bits) or "rsa" (2048).
  std::filesystem::path key(const std::string& name, const std::string& kind = "ed25519",
                            const std::string& comment = {}) {
    const auto path = dir_.path() / name;
    std::vector<std::string> argv{"ssh-keygen",  "-q", "-N", "", "-C", comment.empty() ? name : comment, "-f",
                                  path.string(), "-t", kind};
    if (kind == "rsa") argv.insert(argv.end(), {"-b", "2048"});
    if (kind == "ecdsa") argv.insert(argv.end(), {"-b", "256"});
    checked(argv);
    return path;
  }
  // ssh-keygen -s <ca> for <key>.pub, written to <key>-cert.pub, which ssh-add loads too.
  void certify(const std::filesystem::path& ca, const std::filesystem::path& key,
               const std::vector<std::string>& args) {
    std::vector<std::string> argv{"ssh-keygen", "-q", "-s", ca.string(), "-I", key.filename().string()};
    argv.insert(argv.end(), args.begin(), args.end());
    argv.push_back(key.string() + ".pub");
    checked(argv);
  }
  // ssh-add [args] <path>.
  void add(const std::filesystem::path& key, const std::vector<std::string>& args = {}) {
    std::vector<std::string> argv{"ssh-add", "-q"};
    argv.insert(argv.end(), args.begin(), args.end());
    argv.push_back(key.string());
    ssh_add(argv);
  }
  // Removes one identity by its public key file (a certificate: its -cert.pub file).
  void remove(const std::filesystem::path& public_key_file) {
    ssh_add({"ssh-add", "-q", "-d", public_key_file.string()});
  }
  // `ssh-add -L`: the identities in the agent's order.
  std::vector<std::string> listing() {
    std::vector<std::string> lines;
    std::string text = ssh_add({"ssh-add", "-L"}).out;
    std::size_t at = 0;
    while (at < text.size()) {
      const auto lf = text.find('\n', at);
      lines.push_back(text.substr(at, lf - at));
      at = lf == std::string::npos ? text.size() : lf + 1;
    }
    return lines;
  }
  // Ends the agent at once.
  void stop() { process_->kill_now(); }

 private:
  ProcessResult ssh_add(std::vector<std::string> argv) {
    argv.insert(argv.begin(), {"env", "SSH_AUTH_SOCK=" + socket().string()});
    return checked(argv);
  }
  ProcessResult checked(const std::vector<std::string>& argv) {
    auto r = run_process(argv, std::chrono::seconds(60));
    if (r.exit_code != 0) {
      std::string line;
      for (const auto& a : argv) line += a + " ";
      throw std::runtime_error(line + "failed: " + r.out + r.err);
    }
    return r;
  }

  TempDir dir_;
  std::unique_ptr<ChildProcess> process_;
};

}  // namespace zarn::test
