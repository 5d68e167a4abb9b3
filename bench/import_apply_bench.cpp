// import_apply with many candidates through the dispatcher, and lock_status asked meanwhile the
// way the page's thread asks it (run by hand):
//   zarn-bench-import-apply [sizes=1000,10000,100000] [rounds=3] [jump_every=0]
// Each round starts from a fresh profile. Candidates: ssh_config hosts in 20 groups, every
// fifth with an OS, every `jump_every`-th (0: none) with a ProxyJump through the host before
// it. While the apply runs, lock_status is called every 5 ms from this thread: its longest and
// median answer time, and the progress events the apply sent, are printed beside the apply's;
// and the bridge's strict parse of the page's message carrying the candidates, which runs on
// the window's thread before any command does.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "core/state.hpp"
#include "support/program.hpp"
#include "util/strict_json.hpp"

using namespace zarn;
using namespace std::chrono_literals;

namespace {
using Steady = std::chrono::steady_clock;
double since(Steady::time_point t) { return std::chrono::duration<double>(Steady::now() - t).count(); }

std::vector<int> sizes_of(const std::string& s) {
  std::vector<int> sizes;
  for (std::size_t at = 0; at < s.size();) {
    auto comma = s.find(',', at);
    sizes.push_back(std::stoi(s.substr(at, comma - at)));
    at = comma == std::string::npos ? s.size() : comma + 1;
  }
  return sizes;
}

nlohmann::json candidates(int n, int jump_every) {
  nlohmann::json items = nlohmann::json::array();
  for (int i = 0; i < n; ++i) {
    nlohmann::json c = {{"source", "ssh_config"},
                        {"name", "host-" + std::to_string(i)},
                        {"hostname", "10." + std::to_string(i / 62500) + "." + std::to_string(i / 250 % 250) +
                                         "." + std::to_string(i % 250)},
                        {"port", 22},
                        {"username", "user"},
                        {"key_path", nullptr},
                        {"key_exists", false},
                        {"jump", nullptr},
                        {"duplicate", false},
                        {"group", "group-" + std::to_string(i % 20)}};
    if (i % 5 == 0) c["os"] = "ubuntu";
    if (jump_every && i > 0 && i % jump_every == 0) c["jump"] = "host-" + std::to_string(i - 1);
    items.push_back(std::move(c));
  }
  return items;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<int> sizes = sizes_of(argc > 1 ? argv[1] : "1000,10000,100000");
  const int rounds = argc > 2 ? std::stoi(argv[2]) : 3;
  const int jump_every = argc > 3 ? std::stoi(argv[3]) : 0;
  for (int r = 0; r < rounds; ++r)
    for (int n : sizes) {
      test::Program program;
      nlohmann::json items = candidates(n, jump_every);
      const std::string message =
          nlohmann::json{{"id", 1}, {"cmd", "import_apply"}, {"args", {{"items", items}}}}.dump();
      const auto p = Steady::now();
      const bool parsed = json_strict::parse_call(message).has_value();
      const double t_parse = since(p);
      auto port = std::make_shared<test::RecordingPort>();
      std::vector<double> asks;
      const auto t = Steady::now();
      program.dispatcher.dispatch("import_apply", {{"items", std::move(items)}}, port);
      while (!port->answer()) {
        const auto a = Steady::now();
        auto status = program.call("lock_status", nlohmann::json::object());
        asks.push_back(since(a) * 1e3);
        if (!status.ok) std::printf("lock_status failed: %s\n", status.value.dump().c_str());
        std::this_thread::sleep_for(5ms);
      }
      const double t_apply = since(t);
      const auto answer = *port->answer();
      std::size_t events = 0;
      nlohmann::json last;
      {
        std::lock_guard l(program.app.mutex);
        for (const auto& [name, payload] : program.app.events)
          if (name == "zarn://import-progress") ++events, last = payload;
      }
      std::sort(asks.begin(), asks.end());
      const double worst = asks.empty() ? 0 : asks.back();
      const double median = asks.empty() ? 0 : asks[asks.size() / 2];
      std::printf(
          "n=%6d import_apply %.3f s (%.1f us/host, ok=%d, saved=%s)  progress events %zu, last %s  "
          "lock_status x%zu: median %.2f ms, longest %.2f ms; the message (%.1f MB) parsed in %.0f ms "
          "(ok=%d)\n",
          n, t_apply, t_apply / n * 1e6, answer.ok, answer.value.dump().substr(0, 60).c_str(), events,
          last.dump().c_str(), asks.size(), median, worst, message.size() / 1e6, t_parse * 1e3, parsed);
      std::fflush(stdout);
    }
  struct rusage ru {};
  getrusage(RUSAGE_SELF, &ru);
  std::printf("max RSS %ld KiB\n", ru.ru_maxrss);
  return 0;
}
