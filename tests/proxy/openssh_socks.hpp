// OpenSSH's own SOCKS5 server for tests: `ssh -D` on 127.0.0.1 with a free port, signed in to
// a test sshd with its client key, stopped when the object goes.
#pragma once

#include <memory>
#include <string>

#include "proxy/scripted_proxy.hpp"
#include "support/eventually.hpp"
#include "support/process.hpp"
#include "support/sshd_peer.hpp"
#include "support/temp_dir.hpp"

namespace zarn::test {

class OpenSshSocks {
 public:
  explicit OpenSshSocks(const SshdPeer& sshd) : log_(sshd.dir() / "ssh-D.log") {
    ::close(listen_loopback(port_));
    ssh_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{"ssh", "-N", "-D", "127.0.0.1:" + std::to_string(port_), "-p",
                                 std::to_string(sshd.port()), "-i", sshd.client_key_path().string(), "-o",
                                 "StrictHostKeyChecking=no", "-o", "UserKnownHostsFile=/dev/null", "-o",
                                 "BatchMode=yes", "-o", "ExitOnForwardFailure=yes", "-F", "/dev/null",
                                 sshd.user() + "@127.0.0.1"},
        std::map<std::string, std::string>{}, log_);
    up_ = eventually([&] {
      if (!ssh_->running()) return true;
      const int fd = connect_loopback(port_);
      if (fd >= 0) ::close(fd);
      return fd >= 0;
    });
    up_ = up_ && ssh_->running();
  }
  // Whether it accepts connections; when not, log() says why.
  bool up() const { return up_; }
  int port() const { return port_; }
  std::string log() const { return read_file(log_); }

 private:
  std::filesystem::path log_;
  int port_ = 0;
  bool up_ = false;
  std::unique_ptr<ChildProcess> ssh_;
};

}  // namespace zarn::test
