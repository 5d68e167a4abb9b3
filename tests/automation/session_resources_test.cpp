// The resources script as it is sent, and its output read into the reply record.
#include "automation/session_resources.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace zarn {
namespace {

// Any output needs a processor line to count.
std::string with_cpu(const std::string& rest) { return "@stat\ncpu 1 2 3 4\n" + rest; }

SessionResources parsed(const std::string& output) {
  auto r = session_resources_parse(output);
  EXPECT_TRUE(r) << output;
  return r ? *r : SessionResources{};
}

std::vector<std::string> mounts(const SessionResources& r) {
  std::vector<std::string> out;
  for (const auto& d : r.disks) out.push_back(d.mount);
  return out;
}

TEST(SessionResources, ScriptIsOneLineWithoutSingleQuotes) {
  const std::string& s = session_resources_script();
  EXPECT_EQ(s.size(), 371u);
  EXPECT_EQ(s.find('\''), std::string::npos);
  EXPECT_EQ(s.find('\n'), std::string::npos);
  EXPECT_TRUE(s.starts_with("echo @stat; head -1 /proc/stat 2>/dev/null; echo @mem; grep -E \"^(MemTotal|"));
  EXPECT_TRUE(s.ends_with("; echo @df; df -kP 2>/dev/null"));
}

TEST(SessionResources, AWholeLinuxAnswerBecomesTheRecordInItsOrder) {
  const std::string output =
      "@stat\r\ncpu  2255 34 2290 22625563 6290 127 456 0 0 0\r\n"
      "@mem\nMemTotal:       16316412 kB\nMemFree:         1234567 kB\nMemAvailable:    8000000 kB\n"
      "Buffers:          100 kB\nCached:          200 kB\nSwapTotal:       2097148 kB\nSwapFree:        "
      "2097148 kB\n"
      "@load\n0.52 0.58 0.59 2/1234 56789\n@up\n350735.47 234388.90\n@cpus\n8\n"
      "@net\nInter-|   Receive                                                |  Transmit\n"
      " face |bytes    packets errs drop fifo frame compressed multicast|bytes    packets errs drop fifo "
      "colls "
      "carrier compressed\n"
      "    lo: 1000 10 0 0 0 0 0 0 1000 10 0 0 0 0 0 0\n"
      "  eth0: 5000 50 0 0 0 0 0 0 7000 70 0 0 0 0 0 0\n"
      "@df\nFilesystem     1024-blocks      Used Available Capacity Mounted on\n"
      "/dev/sda1        102400000  51200000  51200000      50% /\n"
      "/dev/sdb1          2048       1024       1024      50% /home\n";
  EXPECT_EQ(to_json(parsed(output)).dump(),
            R"({"cpu_total":22637015,"cpu_idle":22631853,"cpus":8,"mem_total":16708005888,)"
            R"("mem_available":8192000000,"swap_total":2147479552,"swap_free":2147479552,)"
            R"("load":[0.52,0.58,0.59],"uptime":350735,"net_rx":5000,"net_tx":7000,)"
            R"("disks":[{"mount":"/","total":104857600000,"used":52428800000},)"
            R"({"mount":"/home","total":2097152,"used":1048576}]})");
}

TEST(SessionResources, TheProcessorLineDecidesWhetherThereIsARecord) {
  const struct {
    std::string what, output;
    std::optional<std::pair<std::uint64_t, std::uint64_t>> total_idle;
  } cases[] = {
      {"four counters", "@stat\ncpu 10 0 5 100\n", std::pair<std::uint64_t, std::uint64_t>{115, 100}},
      {"ten counters: eight summed, idle and iowait", "@stat\ncpu 1 2 3 4 5 6 7 8 9 10\n",
       std::pair<std::uint64_t, std::uint64_t>{36, 9}},
      {"five counters", "@stat\ncpu 1 1 1 10 5\n", std::pair<std::uint64_t, std::uint64_t>{18, 15}},
      {"words that are no numbers skipped", "@stat\ncpu 1 x 2 -3 3 4\n",
       std::pair<std::uint64_t, std::uint64_t>{10, 4}},
      {"three counters", "@stat\ncpu 1 2 3\n", std::nullopt},
      {"a single processor's line", "@stat\ncpu0 1 2 3 4\n", std::nullopt},
      {"no cpu line at all (macOS)",
       "@stat\n@mem\n@load\n@up\n@cpus\n0\n@net\n@df\n"
       "/dev/disk1s1 1000 10 990 1% /\n",
       std::nullopt},
      {"a cpu line before any marker", "cpu 1 2 3 4\n@mem\n", std::nullopt},
      {"a cpu line after an unknown marker", "@xyz\ncpu 1 2 3 4\n", std::nullopt},
      {"empty output", "", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = session_resources_parse(c.output);
    ASSERT_EQ(r.has_value(), c.total_idle.has_value());
    if (!r) continue;
    EXPECT_EQ(r->cpu_total, c.total_idle->first);
    EXPECT_EQ(r->cpu_idle, c.total_idle->second);
  }
}

TEST(SessionResources, Memory) {
  const struct {
    std::string what, lines;
    std::uint64_t total, available, swap_total, swap_free;
  } cases[] = {
      {"available as told", "MemTotal: 100 kB\nMemAvailable: 40 kB\nMemFree: 1 kB\n", 102400, 40960, 0, 0},
      {"without MemAvailable: free, buffers and cached",
       "MemTotal: 100 kB\nMemFree: 10 kB\nBuffers: 5 kB\nCached: 20 kB\n", 102400, 35840, 0, 0},
      {"never more than the total", "MemTotal: 100 kB\nMemFree: 90 kB\nCached: 90 kB\n", 102400, 102400, 0,
       0},
      {"swap free capped at swap total", "SwapTotal: 10 kB\nSwapFree: 20 kB\n", 0, 0, 10240, 10240},
      {"a later line replaces", "MemTotal: 1 kB\nMemTotal: 2 kB\n", 2048, 0, 0, 0},
      {"no colon or no number: ignored", "MemTotal 5 kB\nMemFree: x kB\nMemTotal: 3\n", 3072, 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = parsed(with_cpu("@mem\n" + c.lines));
    EXPECT_EQ(r.mem_total, c.total);
    EXPECT_EQ(r.mem_available, c.available);
    EXPECT_EQ(r.swap_total, c.swap_total);
    EXPECT_EQ(r.swap_free, c.swap_free);
  }
}

TEST(SessionResources, LoadUptimeAndProcessors) {
  const struct {
    std::string what, section;
    std::string load_json;
    std::uint64_t uptime;
    std::uint32_t cpus;
  } cases[] = {
      {"plain figures", "@load\n1.50 0.25 3\n@up\n86400.99 1.0\n@cpus\n  16 \n", "[1.5,0.25,3.0]", 86400, 16},
      {"a load line of two numbers keeps zeros", "@load\n1.5 2.5\n", "[0.0,0.0,0.0]", 0, 0},
      {"one word that is no number keeps zeros", "@load\n1.5 x 2.5\n", "[0.0,0.0,0.0]", 0, 0},
      {"non-finite values are null", "@load\nnan 1.0 inf\n", "[null,1.0,null]", 0, 0},
      {"negative uptime", "@up\n-5.0\n", "[0.0,0.0,0.0]", 0, 0},
      {"uptime that is no number", "@up\nabc\n", "[0.0,0.0,0.0]", 0, 0},
      {"uptime beyond 64 bits saturates", "@up\n1e30\n", "[0.0,0.0,0.0]",
       std::numeric_limits<std::uint64_t>::max(), 0},
      {"processors beyond 32 bits", "@cpus\n4294967296\n", "[0.0,0.0,0.0]", 0, 0},
      {"processors as a word", "@cpus\neight\n", "[0.0,0.0,0.0]", 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = parsed(with_cpu(c.section));
    auto j = to_json(r);
    EXPECT_EQ(j["load"].dump(), c.load_json);
    EXPECT_EQ(r.uptime, c.uptime);
    EXPECT_EQ(r.cpus, c.cpus);
  }
}

TEST(SessionResources, OnlyRealInterfacesAreCounted) {
  std::string net = "@net\nInter-|   Receive |  Transmit\n face |bytes packets|bytes packets\n";
  std::uint64_t bytes = 1;
  for (const char* name : {"lo", "docker0", "veth12", "eth0", "wg0", "br-1a2b", "virbr0", "cni0", "flannel.1",
                           "cali7", "vxlan.calico", "kube-ipvs0", "tun0", "tap1", "", "my if"}) {
    net += std::string("  ") + name + ": " + std::to_string(bytes) + " 1 0 0 0 0 0 0 " +
           std::to_string(bytes * 10) + " 1 0 0 0 0 0 0\n";
    bytes *= 2;
  }
  net += "  eth1: 5 1 0 0 0 0 0 0\n";  // eight numbers: no sent count, so not counted
  auto r = parsed(with_cpu(net));
  EXPECT_EQ(r.net_rx, 8u);  // eth0 alone
  EXPECT_EQ(r.net_tx, 80u);
}

TEST(SessionResources, Disks) {
  auto line = [](const std::string& source, const std::string& mount, std::uint64_t blocks = 1000) {
    return source + " " + std::to_string(blocks) + " 250 750 25% " + mount + "\n";
  };
  const std::string header = "Filesystem     1024-blocks      Used Available Capacity Mounted on\n";
  {
    SCOPED_TRACE("only the first line for / is kept");
    auto r =
        parsed(with_cpu("@df\n" + header + line("/dev/sda2", "/", 4000) + line("/dev/sda1", "/boot/efi") +
                        line("tmpfs", "/run/user/1000") + line("/dev/loop0", "/snap/core/1") +
                        line("tmpfs", "/mnt/ram") + line("/dev/sdz", "/", 9000)));
    ASSERT_EQ(r.disks.size(), 1u);
    EXPECT_EQ(r.disks[0], (DiskUsage{"/", 4000 * 1024, 250 * 1024}));
  }
  {
    SCOPED_TRACE("other sources, mounts and bad lines skipped");
    auto r = parsed(with_cpu(
        "@df\n" + line("overlay", "/a") + line("udev:x", "/b") + line("devtmpfs", "/c") + line("map", "/d") +
        line("/dev/sdb", "/running") + line("/dev/sdb", "/var/lib/docker/x") + line("/dev/sdb", "/zero", 0) +
        "/dev/sdc x 1 1 1% /bad\n/dev/sdc 1 1 1%\n" + line("tmpfsx", "/kept") + line("mapper:0", "/also")));
    EXPECT_EQ(mounts(r), (std::vector<std::string>{"/also", "/kept"}));
  }
  {
    SCOPED_TRACE("a mount point with spaces is kept whole");
    auto r = parsed(with_cpu("@df\n/dev/sdd1 1000 10 990 1% /mnt/my  disk\n"));
    EXPECT_EQ(mounts(r), (std::vector<std::string>{"/mnt/my disk"}));
  }
  {
    SCOPED_TRACE("at most eight, / first, the rest in byte order");
    std::string df = "@df\n";
    for (const char* m : {"/srv/j", "/srv/i", "/srv/h", "/srv/g", "/srv/f", "/srv/e", "/srv/d", "/srv/c",
                          "/srv/b", "/srv/a", "/"})
      df += line("/dev/x", m);
    auto r = parsed(with_cpu(df));
    EXPECT_EQ(mounts(r), (std::vector<std::string>{"/", "/srv/a", "/srv/b", "/srv/c", "/srv/d", "/srv/e",
                                                   "/srv/f", "/srv/g"}));
  }
}

// The deadline can cut the script off anywhere: what came is read, the rest stays zero.
TEST(SessionResources, AnOutputCutShortKeepsWhatArrived) {
  const std::string whole =
      "@stat\ncpu 10 0 5 100\n@mem\nMemTotal: 100 kB\n@load\n1.0 2.0 3.0\n@up\n77.5\n@cpus\n2\n"
      "@net\n eth0: 5 0 0 0 0 0 0 0 6 0\n@df\n/dev/sda1 1000 10 990 1% /\n";
  for (std::size_t cut = 0; cut <= whole.size(); ++cut) {
    SCOPED_TRACE(cut);
    const auto r = session_resources_parse(std::string_view(whole).substr(0, cut));
    // A fourth counter is there from its first digit on.
    ASSERT_EQ(r.has_value(), cut > whole.find("100"));
    if (!r) continue;
    if (cut >= whole.find("100") + 3) {
      EXPECT_EQ(r->cpu_total, 115u);
    }
    if (cut < whole.find("@df")) {
      EXPECT_TRUE(r->disks.empty());
    }
    if (cut == whole.size()) {
      EXPECT_EQ(to_json(*r).dump(),
                R"({"cpu_total":115,"cpu_idle":100,"cpus":2,"mem_total":102400,"mem_available":0,)"
                R"("swap_total":0,"swap_free":0,"load":[1.0,2.0,3.0],"uptime":77,"net_rx":5,"net_tx":6,)"
                R"("disks":[{"mount":"/","total":1024000,"used":10240}]})");
    }
  }
}

TEST(SessionResources, AnUnknownMarkerMutesItsLinesUntilTheNextKnownOne) {
  EXPECT_EQ(parsed(with_cpu("@cpus\n4\n@xyz\n9\n")).cpus, 4u);
  EXPECT_EQ(parsed(with_cpu("@cpus\n4\n@cpus x\n9\n")).cpus, 4u);
  EXPECT_EQ(parsed(with_cpu("@xyz\n@cpus\n9\n")).cpus, 9u);
}

}  // namespace
}  // namespace zarn
