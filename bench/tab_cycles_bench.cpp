// Memory left behind by closed SSH tabs (run by hand):
//   zarn-bench-tab-cycles [cycles=5] [tabs=20] [extras=1] [exit=0] [logs=0]
// Each cycle opens `tabs` terminal tabs at once on the harness sshd, types into each, and with
// extras=1 makes the calls the page makes for a tab (connection info, history, commands,
// resources twice, folder, SFTP home and listing); then closes them all and waits for every
// "closed" event and descriptor. After each cycle: resident memory, and malloc's own figures
// (mallinfo2: bytes in use, arena bytes, mmapped bytes); then the same after malloc_trim(0),
// and how long that took.
// exit=1 leaves with _exit after the last cycle, so a heap profiler reports what was still
// held then (compare a run of 1 cycle with a run of N).
#include <malloc.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/descriptors.hpp"
#include "support/program.hpp"

using namespace zarn;
using namespace std::chrono_literals;

namespace {
void report(const char* what, int cycle) {
  const struct mallinfo2 m = mallinfo2();
  std::printf("%-12s cycle %d: RSS %7ld KiB  in use %7zu KiB  arena %7zu KiB  mmap %6zu KiB  free %7zu KiB\n",
              what, cycle, test::resident_kib(), m.uordblks >> 10, m.arena >> 10, m.hblkhd >> 10,
              m.fordblks >> 10);
  std::fflush(stdout);
}
}  // namespace

int main(int argc, char** argv) {
  const int cycles = argc > 1 ? std::stoi(argv[1]) : 5;
  const int tabs = argc > 2 ? std::stoi(argv[2]) : 20;
  const bool extras = argc > 3 ? std::stoi(argv[3]) != 0 : true;
  const bool quick_exit = argc > 4 && std::stoi(argv[4]) != 0;
  const bool logs = argc > 5 && std::stoi(argv[5]) != 0;
  test::SshdPeer::Options options;
  options.extra_config = {"MaxStartups 100:30:200", "MaxSessions 50"};
  test::SshdPeer peer(options);
  test::Program program;
  const std::string host_id = program.save_peer_host(peer, "bench");
  if (logs) {
    auto on = program.call("logs_set", {{"enabled", true}, {"days", 30}});
    std::printf("session logs on: %d\n", on.ok);
  }
  const std::size_t fds_start = test::open_descriptor_count();
  report("start", 0);
  for (int c = 1; c <= cycles; ++c) {
    std::vector<std::unique_ptr<test::TerminalTab>> open;
    for (int i = 0; i < tabs; ++i) open.push_back(std::make_unique<test::TerminalTab>(program, host_id));
    for (auto& t : open)
      if (auto e = t->wait_open(60s); !e.empty()) std::fprintf(stderr, "open: %s\n", e.c_str());
    for (int i = 0; i < tabs; ++i)
      if (auto e = open[i]->echo(program, "CYC" + std::to_string(c) + "x" + std::to_string(i), 60s);
          !e.empty())
        std::fprintf(stderr, "echo: %s\n", e.substr(0, 200).c_str());
    if (extras) {
      for (auto& t : open) {
        const nlohmann::json s = {{"sessionId", t->id}};
        for (const char* cmd : {"ssh_conn_info", "session_history", "session_commands", "session_resources",
                                "session_resources", "session_cwd"})
          if (auto a = program.call(cmd, s); !a.ok)
            std::fprintf(stderr, "%s: %s\n", cmd, a.value.dump().substr(0, 200).c_str());
        auto home = program.call("sftp_home", s);
        if (!home.ok)
          std::fprintf(stderr, "sftp_home: %s\n", home.value.dump().substr(0, 200).c_str());
        else if (auto l = program.call("sftp_list", {{"sessionId", t->id}, {"path", home.value}}); !l.ok)
          std::fprintf(stderr, "sftp_list: %s\n", l.value.dump().substr(0, 200).c_str());
      }
    }
    report("open", c);
    for (auto& t : open)
      if (auto a = program.call("ssh_close", {{"sessionId", t->id}}); !a.ok)
        std::fprintf(stderr, "ssh_close: %s\n", a.value.dump().c_str());
    for (auto& t : open)
      if (!test::eventually([&] { return t->closed(); }, 60s)) std::fprintf(stderr, "no closed event\n");
    test::eventually([&] { return test::open_descriptor_count() <= fds_start; }, 20s);
    open.clear();
    std::this_thread::sleep_for(500ms);
    report("closed", c);
    if (c == cycles && quick_exit) {
      std::fflush(stdout);
      _exit(0);
    }
  }
  const auto trim_start = std::chrono::steady_clock::now();
  malloc_trim(0);
  const std::chrono::duration<double, std::milli> trim_ms = std::chrono::steady_clock::now() - trim_start;
  report("after trim", cycles);
  std::printf("malloc_trim(0) took %.2f ms\n", trim_ms.count());
  std::printf("descriptors: %zu at start, %zu at end\n", fds_start, test::open_descriptor_count());
  return 0;
}
