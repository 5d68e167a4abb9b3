// The harness sshd as a process of its own, for browser tests and benchmarks written in other
// languages: starts one peer on 127.0.0.1, prints what a client needs (and where the server's
// log is) as one JSON line, and stops the peer when its standard input ends.
//   zarn-test-sshd [--password-user] [--env NAME=value]... [--sftp-subsystem COMMAND]
//                  [sshd_config line...]
// --env adds a pair to the sessions' environment (PATH, TMUX_TMPDIR, …); --sftp-subsystem
// serves SFTP with that command in place of the built-in server.
#include <signal.h>

#include <cstdio>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>

#include "support/sshd_peer.hpp"

int main(int argc, char** argv) {
  // A signal interrupts the wait below (no restart), so the peer is still stopped.
  struct sigaction on_signal {};
  on_signal.sa_handler = [](int) {};
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) sigaction(sig, &on_signal, nullptr);
  zarn::test::SshdPeer::Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--password-user")
      options.password_user = true;
    else if (arg == "--env" && i + 1 < argc)
      options.env.emplace_back(argv[++i]);
    else if (arg == "--sftp-subsystem" && i + 1 < argc)
      options.sftp_subsystem = argv[++i];
    else
      options.extra_config.push_back(arg);
  }
  try {
    if (auto why = zarn::test::SshdPeer::unavailable_reason(options)) {
      std::cout << nlohmann::json{{"unavailable", *why}}.dump() << std::endl;
      return 0;
    }
    zarn::test::SshdPeer peer(options);
    std::cout << nlohmann::json{{"port", peer.port()},
                                {"user", peer.user()},
                                {"password", peer.password()},
                                {"known_hosts_line", peer.known_hosts_line()},
                                {"client_key", peer.client_key_path().string()},
                                {"dir", peer.dir().string()},
                                {"log", peer.log_path().string()}}
                     .dump()
              << std::endl;
    std::string ignored;
    while (std::getline(std::cin, ignored)) {
    }
  } catch (const std::exception& e) {
    std::cerr << e.what() << std::endl;
    return 1;
  }
  return 0;
}
