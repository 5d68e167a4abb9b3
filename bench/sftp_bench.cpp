// Transfers through the program's own commands (sftp_upload, sftp_download, sftp_download_to)
// against one OpenSSH server on loopback, beside OpenSSH's `sftp -b` (its defaults, and with
// -f, which syncs each file as our uploads do) and `scp` on the same server and cipher: one
// big file and many small files each way, runs interleaved, and the terminal's echo on the same
// connection while our transfers run.
//   zarn-bench-sftp [big MiB] [small files] [rounds]    (default 1024 10000 2)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <thread>

#include "support/program.hpp"

using namespace zarn;
using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;
namespace fs = std::filesystem;

namespace {

double seconds_since(Steady::time_point t) {
  return std::chrono::duration<double>(Steady::now() - t).count();
}

// Keeps a reference to the server, so the SshdPeer must outlive it. known_hosts is only a path:
// the file must be written before the first run, because StrictHostKeyChecking=yes refuses a host
// key that is not listed.
struct OpenSsh {
  const test::SshdPeer& peer;
  std::string cipher;
  fs::path known_hosts;

  // sftp and scp both take the port as -P, unlike ssh's -p.
  std::vector<std::string> common(const std::string& port_flag) const {
    return {port_flag, std::to_string(peer.port()),
            "-i",      peer.client_key_path().string(),
            "-o",      "UserKnownHostsFile=" + known_hosts.string(),
            "-o",      "StrictHostKeyChecking=yes",
            "-c",      cipher};
  }
  // `sftp -b` with one batch command (-f: sync each uploaded file); the seconds it took.
  double sftp(const std::string& command, bool fsync = false) const {
    // Each call overwrites the same batch file, so calls must not overlap. The temporary ofstream
    // closes at the end of its statement, which puts the command on disk before sftp starts.
    const auto batch = peer.dir() / "bench_batch";
    std::ofstream(batch) << command << "\n";
    std::vector<std::string> argv{"sftp", "-q", "-b", batch.string()};
    if (fsync) argv.push_back("-f");
    for (auto& a : common("-P")) argv.push_back(a);
    argv.push_back(peer.user() + "@127.0.0.1");
    return timed(argv);
  }
  double scp(const std::string& from, const std::string& to) const {
    std::vector<std::string> argv{"scp", "-q", "-r"};
    for (auto& a : common("-P")) argv.push_back(a);
    argv.push_back(from);
    argv.push_back(to);
    return timed(argv);
  }
  std::string remote(const fs::path& p) const { return peer.user() + "@127.0.0.1:" + p.string(); }
  // The time covers the whole process, connecting and authentication included, while ours() is
  // timed with the session already open. A failed run is reported on stderr and its time is still
  // returned.
  static double timed(const std::vector<std::string>& argv) {
    const auto t = Steady::now();
    auto r = test::run_process(argv, std::chrono::minutes(20));
    const double s = seconds_since(t);
    if (r.exit_code != 0) std::fprintf(stderr, "%s failed: %s\n", argv[0].c_str(), r.err.c_str());
    return s;
  }
};

// Keystroke echoes on the tab while `busy` is set: each from ssh_write to its echo on onData.
struct EchoProbe {
  test::Program& program;
  test::TerminalTab& tab;
  // Filled by the probe's thread alone and read by main after stop() has joined it. Samples
  // accumulate over every start() and stop() pair.
  std::vector<double> ms;
  std::atomic<bool> busy{false};
  std::thread thread;

  void start() {
    busy = true;
    thread = std::thread([this] {
      for (int i = 0; busy; ++i) {
        const std::string word = "e" + std::to_string(i) + "x";
        // Taken before the write: an echo that arrived between the write and a later count would
        // be skipped, and the wait would last until stop().
        const auto before = chunks();
        const auto t = Steady::now();
        program.call("ssh_write", {{"sessionId", tab.id}, {"data", "echo " + word + "\n"}});
        // The echo of the typed line and then the command's own output.
        while (busy && output_since(before).find(word + "\r\n") == std::string::npos)
          std::this_thread::sleep_for(200us);
        // Once busy is cleared the wait may have ended without an echo, so this sample is dropped.
        if (!busy) break;
        ms.push_back(seconds_since(t) * 1000);
        std::this_thread::sleep_for(50ms);
      }
    });
  }
  // The flag is cleared first, or join() would never return. The join also lets start() assign a
  // new thread, since assigning over a joinable one terminates the program.
  void stop() {
    busy = false;
    thread.join();
  }
  // Only what came since a keystroke is read: the output lock is the one the connection's
  // thread takes to hand over terminal bytes, so copying all of it each poll would slow the
  // transfer being measured.
  std::size_t chunks() {
    auto& ch = *tab.port->channels.at(1);
    std::lock_guard l(ch.mutex);
    return ch.bytes.size();
  }
  // `first` counts chunks, not bytes: with 7 chunks before the keystroke, reading starts at
  // bytes[7]. The chunks are joined because a word may be split across two of them.
  std::string output_since(std::size_t first) {
    auto& ch = *tab.port->channels.at(1);
    std::lock_guard l(ch.mutex);
    std::string out;
    for (std::size_t i = first; i < ch.bytes.size(); ++i) out.append(ch.bytes[i].begin(), ch.bytes[i].end());
    return out;
  }
};

// Seconds per round for one kind of transfer. Downloads leave sftp_f empty, as -f is only used on
// uploads here.
struct Row {
  std::vector<double> ours, sftp, sftp_f, scp;
};

// Sorts its own copy, so the caller's order stays. {3, 1, 2} gives 2 and {1, 2, 4, 9} gives (2 +
// 4) / 2 = 3. Empty input gives 0, which the table prints as "-" for sftp -f.
double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t big_mib = argc > 1 ? std::stoul(argv[1]) : 1024;
  const int small_count = argc > 2 ? std::stoi(argv[2]) : 10000;
  const int rounds = argc > 3 ? std::stoi(argv[3]) : 2;
  if (auto why = test::SshdPeer::unavailable_reason()) {
    std::fprintf(stderr, "no sshd: %s\n", why->c_str());
    return 1;
  }
  // Destroyed in reverse order: the tab, then the program, then the server they talk to.
  test::SshdPeer peer;
  test::Program program;
  test::TerminalTab tab(program, program.save_peer_host(peer));
  if (auto e = tab.wait_open(60s); !e.empty()) {
    std::fprintf(stderr, "%s\n", e.c_str());
    return 1;
  }
  const auto info = program.call("ssh_conn_info", {{"sessionId", tab.id}});
  // The cipher is read from the open session, so the OpenSSH runs are given the same one.
  OpenSsh openssh{peer, info.value.value("cipher", "chacha20-poly1305@openssh.com"),
                  peer.dir() / "bench_known_hosts"};
  std::ofstream(openssh.known_hosts) << peer.known_hosts_line() << "\n";

  const fs::path local = peer.dir() / "local", remote = peer.dir() / "remote";
  fs::create_directories(local);
  fs::create_directories(remote);
  {
    std::string block(1 << 20, '\0');
    // The fixed seed gives the same file contents in every run.
    std::mt19937 rng(1);
    // The enclosing block closes this stream, so the last bytes are flushed before copy_file reads
    // the file.
    std::ofstream out(local / "big.bin", std::ios::binary);
    for (std::size_t i = 0; i < big_mib; ++i) {
      for (auto& c : block) c = static_cast<char>(rng());
      out.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
    fs::create_directory(local / "small");
    std::string four(4096, 'x');
    for (int i = 0; i < small_count; ++i) std::ofstream(local / "small" / ("f" + std::to_string(i))) << four;
  }

  int ids = 0;
  // Runs one command and waits up to 20 minutes for its answer. Each call gets its own transferId
  // and port. A failure or a missing answer is printed, and the elapsed time is still returned.
  auto ours = [&](const std::string& cmd, nlohmann::json args) {
    args["sessionId"] = tab.id;
    args["transferId"] = "bench-" + std::to_string(++ids);
    args["onProgress"] = "__CHANNEL__:3";
    auto port = std::make_shared<test::RecordingPort>();
    const auto t = Steady::now();
    program.dispatcher.dispatch(cmd, std::move(args), port);
    auto a = port->wait(20min);
    const double s = seconds_since(t);
    if (!a || !a->ok)
      std::fprintf(stderr, "%s failed: %s\n", cmd.c_str(), a ? a->value.dump().c_str() : "no answer");
    return s;
  };
  // Removes a target so that each run creates it anew; a path that does not exist is fine. The
  // sync then writes out what earlier runs left in the page cache, so that the next timed run does
  // not compete with it.
  auto fresh = [&](const fs::path& p) {
    fs::remove_all(p);
    ::sync();
  };

  EchoProbe echo{program, tab};
  // Ordered by name, so the download rows print before the upload rows whatever order they ran in.
  std::map<std::string, Row> rows;
  const fs::path up_big = remote / "big.bin", down_big = local / "back.bin";
  const fs::path up_small = remote / "small", down_small = local / "down";
  // The server's copy each download reads.
  fs::copy_file(local / "big.bin", remote / "src.bin");
  // Without the recursive option this copies only the files directly inside, which is enough for a
  // flat directory.
  fs::copy(local / "small", remote / "src_small");
  for (int round = 0; round < rounds; ++round) {
    auto& r = rows["upload " + std::to_string(big_mib) + " MiB"];
    fresh(up_big);
    // The probe runs only beside our own transfer; the OpenSSH runs have no keystrokes next to
    // them.
    echo.start();
    r.ours.push_back(
        ours("sftp_upload", {{"localPath", (local / "big.bin").string()}, {"remoteDir", remote.string()}}));
    echo.stop();
    fresh(up_big);
    r.sftp.push_back(openssh.sftp("put " + (local / "big.bin").string() + " " + up_big.string()));
    fresh(up_big);
    r.sftp_f.push_back(openssh.sftp("put " + (local / "big.bin").string() + " " + up_big.string(), true));
    fresh(up_big);
    r.scp.push_back(openssh.scp((local / "big.bin").string(), openssh.remote(up_big)));

    auto& d = rows["download " + std::to_string(big_mib) + " MiB"];
    // The download has its own name in `local`, because big.bin there is the source of the next
    // round's upload.
    fresh(down_big);
    echo.start();
    d.ours.push_back(ours("sftp_download",
                          {{"remotePath", (remote / "src.bin").string()}, {"localPath", down_big.string()}}));
    echo.stop();
    fresh(down_big);
    d.sftp.push_back(openssh.sftp("get " + (remote / "src.bin").string() + " " + down_big.string()));
    fresh(down_big);
    d.scp.push_back(openssh.scp(openssh.remote(remote / "src.bin"), down_big.string()));

    auto& su = rows["upload " + std::to_string(small_count) + " x 4 KiB"];
    fresh(up_small);
    echo.start();
    su.ours.push_back(
        ours("sftp_upload", {{"localPath", (local / "small").string()}, {"remoteDir", remote.string()}}));
    echo.stop();
    // With the directory still there, put -r and scp -r would create another `small` inside it.
    fresh(up_small);
    su.sftp.push_back(openssh.sftp("put -r " + (local / "small").string() + " " + up_small.string()));
    fresh(up_small);
    su.sftp_f.push_back(openssh.sftp("put -r " + (local / "small").string() + " " + up_small.string(), true));
    fresh(up_small);
    su.scp.push_back(openssh.scp((local / "small").string(), openssh.remote(up_small)));

    auto& sd = rows["download " + std::to_string(small_count) + " x 4 KiB"];
    fresh(down_small);
    fs::create_directory(down_small);
    echo.start();
    sd.ours.push_back(ours("sftp_download_to", {{"remotePath", (remote / "src_small").string()},
                                                {"localDir", down_small.string()}}));
    echo.stop();
    fresh(down_small);
    fs::create_directory(down_small);
    sd.sftp.push_back(openssh.sftp("get -r " + (remote / "src_small").string() + " " + down_small.string()));
    // Unlike for the two runs above, the directory is not made again: scp -r then creates `down`
    // as the copy itself, while get -r puts src_small inside it.
    fresh(down_small);
    sd.scp.push_back(openssh.scp(openssh.remote(remote / "src_small"), down_small.string()));
  }

  // From MiB to decimal megabytes: 1024 MiB is 1073.74 MB, so 10 s would print as 107 MB/s.
  const double big_mb = static_cast<double>(big_mib << 20) / 1e6;
  std::printf("cipher %s, %d rounds, medians\n", openssh.cipher.c_str(), rounds);
  std::printf("%-28s %9s %9s %9s %9s   %s\n", "", "zarn s", "sftp s", "sftp -f s", "scp s",
              "zarn/sftp zarn/sftp-f zarn/scp");
  for (const auto& [name, r] : rows) {
    const double o = median(r.ours), s = median(r.sftp), f = median(r.sftp_f), c = median(r.scp);
    // The ratios divide the other tool's time by ours, so above 1 means ours was faster: 12 s
    // against 8 s prints 1.50. The sftp -f columns are cut from text, not rounded, so that "-" can
    // stand in their place.
    std::printf("%-28s %9.2f %9.2f %9s %9.2f   %.2f  %9s  %.2f", name.c_str(), o, s,
                f > 0 ? std::to_string(f).substr(0, 5).c_str() : "-", c, s / o,
                f > 0 ? std::to_string(f / o).substr(0, 4).c_str() : "-", c / o);
    // The small-file rows end in "KiB", so only the big file gets a rate.
    if (name.find("MiB") != std::string::npos) std::printf("   (zarn %.0f MB/s)", big_mb / o);
    std::printf("\n");
  }
  // The percentiles index into sorted samples: of 200, the median is element 100 and p99 element
  // 198. The index size * 99 / 100 stays below the size for any count above zero.
  std::sort(echo.ms.begin(), echo.ms.end());
  if (!echo.ms.empty())
    std::printf("echo during zarn's transfers: %zu keystrokes, median %.1f ms, p99 %.1f ms, max %.1f ms\n",
                echo.ms.size(), echo.ms[echo.ms.size() / 2], echo.ms[echo.ms.size() * 99 / 100],
                echo.ms.back());
  program.call("ssh_close", {{"sessionId", tab.id}});
  return 0;
}
