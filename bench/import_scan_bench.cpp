// The import scan of a well-stocked computer, through the dispatcher as the page calls it (run
// by hand):
//   build/bench/zarn-bench-import-scan [rounds=9]
// Writes an OpenSSH config of 5,000 hosts, 1,000 PuTTY session files and 500 SecureCRT session
// files in folders, into a temporary home, then times import_scan; reports the median and the
// fastest round. PATH is emptied for the run, so no Tailscale is asked.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "support/program.hpp"

namespace {

namespace fs = std::filesystem;
using Steady = std::chrono::steady_clock;

void put(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  zarn::test::write_file(p, text);
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 9;
  zarn::test::Program program;
  const fs::path home = program.home.home();
  std::string config = "Host *\n  ServerAliveInterval 30\n  User deploy\n\n";
  for (int i = 0; i < 5000; ++i)
    config += "Host web" + std::to_string(i) + "\n  HostName 10." + std::to_string(i / 250) + "." +
              std::to_string(i % 250) + ".1\n  Port " + std::to_string(2200 + i % 50) +
              "\n  IdentityFile ~/.ssh/id_ed25519\n\n";
  put(home / ".ssh" / "config", config);
  for (int i = 0; i < 1000; ++i)
    put(home / ".putty" / "sessions" / ("box%20" + std::to_string(i)),
        "HostName=admin@10.100." + std::to_string(i / 250) + "." + std::to_string(i % 250) +
            "\nPortNumber=22\nProtocol=ssh\nUserName=\nPublicKeyFile=\n");
  const fs::path crt = home / ".vandyke" / "SecureCRT" / "Config" / "Sessions";
  for (int i = 0; i < 500; ++i)
    put(crt / ("dc" + std::to_string(i % 5)) / ("rack" + std::to_string(i % 20)) /
            ("db" + std::to_string(i) + ".ini"),
        "S:\"Hostname\"=10.200." + std::to_string(i / 250) + "." + std::to_string(i % 250) +
            "\nS:\"Protocol Name\"=SSH2\nD:\"[SSH2] Port\"=00000016\nS:\"Username\"=ops\n");
  const fs::path empty_bin = home / "bin";
  fs::create_directories(empty_bin);
  setenv("PATH", empty_bin.c_str(), 1);

  std::vector<double> ms;
  std::size_t rows = 0;
  for (int r = 0; r < rounds; ++r) {
    const auto t0 = Steady::now();
    auto a = program.call("import_scan", nlohmann::json::object());
    ms.push_back(std::chrono::duration<double, std::milli>(Steady::now() - t0).count());
    if (!a.ok) {
      std::fprintf(stderr, "import_scan failed: %s\n", a.value.dump().c_str());
      return 1;
    }
    rows = a.value["candidates"].size();
  }
  std::sort(ms.begin(), ms.end());
  std::printf("import_scan: %zu candidates (5000 ssh config, 1000 PuTTY, 500 SecureCRT)\n", rows);
  std::printf("median %.1f ms, fastest %.1f ms over %d rounds (goal < 200 ms)\n", ms[ms.size() / 2],
              ms.front(), rounds);
  return 0;
}
