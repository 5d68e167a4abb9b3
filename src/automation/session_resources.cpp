/*
 * Turns the output of one shell script into CPU, memory, load, network and disk figures, and those
 * into JSON. session_resources_parse goes line by line: an "@name" line selects the section, and
 * the lines after it go to the Reading method for that section. Reading gathers the values; the
 * parser then derives the memory and swap figures and orders the disks. The result exists only if
 * a usable cpu line was seen.
 */
#include "automation/session_resources.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <map>

#include "automation/detail/output_lines.hpp"
#include "util/text.hpp"

namespace zarn {
namespace {

enum class Section { none, stat, mem, load, up, cpus, net, df };

Section section_named(std::string_view name) {
  constexpr std::pair<std::string_view, Section> known[] = {
      {"stat", Section::stat}, {"mem", Section::mem}, {"load", Section::load}, {"up", Section::up},
      {"cpus", Section::cpus}, {"net", Section::net}, {"df", Section::df}};
  for (const auto& [n, s] : known)
    if (n == name) return s;
  // An unknown marker leads here too, so the lines below it are ignored until a known marker
  // comes.
  return Section::none;
}

// A plain unsigned decimal: digits only, no sign, within range.
template <typename T>
std::optional<T> unsigned_of(std::string_view s) {
  if (s.empty() || !std::ranges::all_of(s, [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
  T v{};
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // A figure too large for T is refused rather than wrapped: 4294967296 read as a 32-bit number
  // gives nothing.
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

// The whole text must be used up, so "0.5x" is refused. from_chars also accepts "inf" and "nan",
// which is why whole_seconds and to_json deal with such values.
std::optional<double> double_of(std::string_view s) {
  double v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (s.empty() || ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

// Counters from a server can be anything; a sum saturates rather than wraps.
std::uint64_t add(std::uint64_t a, std::uint64_t b) {
  // The test subtracts because a + b itself would already have wrapped.
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max()
                                                           : a + b;
}
std::uint64_t kib(std::uint64_t blocks) {
  constexpr auto max = std::numeric_limits<std::uint64_t>::max();
  // Turns 1024-byte units into bytes, 2048 into 2097152. The limit is tested by division before
  // the product could overflow.
  return blocks > max / 1024 ? max : blocks * 1024;
}

std::uint64_t whole_seconds(double v) {
  if (!(v > 0)) return 0;  // negative and NaN
  // This is 2 to the power of 64. Converting a double that large, or infinity, to a 64-bit integer
  // is undefined, so it is caught before the cast.
  if (v >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(v);
}

// Interfaces of containers, bridges and tunnels would count the same bytes twice.
bool counted_interface(std::string_view name) {
  if (name.empty() || name.find(' ') != std::string_view::npos || name == "lo") return false;
  // These are prefixes: "docker0" and "veth12ab" are left out. The hyphen in "br-" matters, as
  // "br-12ab" is skipped while a bridge named "br0" is counted.
  constexpr std::string_view skipped[] = {"docker", "veth",  "br-",  "virbr", "cni", "flannel",
                                          "cali",   "vxlan", "kube", "tun",   "tap", "wg"};
  return std::ranges::none_of(skipped, [&](std::string_view p) { return name.starts_with(p); });
}

// Memory file systems, images and the kernel's own mounts are not disks anyone fills.
bool disk_source_skipped(std::string_view source) {
  constexpr std::string_view skipped[] = {"tmpfs", "devtmpfs", "udev",     "overlay", "squashfs",
                                          "none",  "shm",      "efivarfs", "cgroup",  "proc",
                                          "sysfs", "devfs",    "map"};
  return std::ranges::any_of(skipped, [&](std::string_view s) {
    // A source matches as a whole name or as the name followed by a colon: "shm" and "shm:x" are
    // skipped, "shmdisk" is not.
    return source == s || (source.size() > s.size() && source.starts_with(s) && source[s.size()] == ':');
  });
}

bool mount_skipped(std::string_view mount) {
  // An entry with a closing slash covers what is mounted below that folder and not the folder
  // itself, so a disk mounted at /var/lib/docker is still listed.
  constexpr std::string_view skipped[] = {
      "/snap/", "/run", "/dev", "/sys", "/proc", "/var/lib/docker/", "/var/lib/containers/", "/boot/efi"};
  return std::ranges::any_of(skipped, [&](std::string_view p) { return mount.starts_with(p); });
}

// Collects the figures while the lines go by. The section methods return without a change when a
// line is unusable, except that `up` then sets the uptime to zero.
struct Reading {
  SessionResources r;
  bool cpu = false;
  // Memory lines are kept by name until the end, because the available figure may depend on
  // several of them. The transparent std::less<> allows lookups by string_view.
  std::map<std::string, std::uint64_t, std::less<>> mem;

  void stat(const std::vector<std::string_view>& w) {
    // The line for the whole machine is named exactly "cpu"; those of single processors, such as
    // "cpu0", do not match.
    if (w.empty() || w[0] != "cpu") return;
    std::vector<std::uint64_t> n;
    for (std::size_t i = 1; i < w.size(); ++i)
      if (auto v = unsigned_of<std::uint64_t>(w[i])) n.push_back(*v);
    if (n.size() < 4) return;
    r.cpu_total = 0;
    // The sum stops after eight counters because the guest times that follow are already part of
    // user and nice time. "cpu 10 0 5 80 3 1 1 0 4 0" gives a total of 100 and, with iowait, 83
    // idle.
    for (std::size_t i = 0; i < std::min<std::size_t>(n.size(), 8); ++i) r.cpu_total = add(r.cpu_total, n[i]);
    r.cpu_idle = n.size() > 4 ? add(n[3], n[4]) : n[3];
    cpu = true;
  }

  void memory(std::string_view line) {
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) return;
    const auto w = detail::words(line.substr(colon + 1));
    if (w.empty()) return;
    auto v = unsigned_of<std::uint64_t>(w[0]);
    if (!v) return;
    mem.insert_or_assign(trim(line.substr(0, colon)), kib(*v));
  }

  void load(const std::vector<std::string_view>& w) {
    if (w.size() < 3) return;
    std::array<double, 3> l{};
    for (std::size_t i = 0; i < 3; ++i) {
      auto v = double_of(w[i]);
      if (!v) return;
      l[i] = *v;
    }
    // Stored only once all three words have parsed, so a bad line cannot leave a half-filled set.
    r.load = l;
  }

  void up(const std::vector<std::string_view>& w) {
    std::optional<double> v;
    if (!w.empty()) v = double_of(w[0]);
    r.uptime = v ? whole_seconds(*v) : 0;
  }

  void net(std::string_view line) {
    // The two heading lines of /proc/net/dev have no colon and end here.
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) return;
    if (!counted_interface(trim(line.substr(0, colon)))) return;
    std::vector<std::uint64_t> n;
    for (std::string_view word : detail::words(line.substr(colon + 1)))
      if (auto v = unsigned_of<std::uint64_t>(word)) n.push_back(*v);
    // Eight receive columns come before the transmit ones, so received bytes are at index 0 and
    // sent bytes at index 8; a line with fewer than nine numbers is unusable.
    if (n.size() <= 8) return;
    r.net_rx = add(r.net_rx, n[0]);
    r.net_tx = add(r.net_tx, n[8]);
  }

  void df(const std::vector<std::string_view>& w) {
    // The columns are source, blocks, used, available, capacity and mount point, so a usable line
    // has at least six words.
    if (w.size() < 6 || w[0] == "Filesystem") return;
    auto blocks = unsigned_of<std::uint64_t>(w[1]);
    auto used = unsigned_of<std::uint64_t>(w[2]);
    if (!blocks || !used || *blocks == 0) return;
    std::string mount(w[5]);
    // A mount point may contain blanks: "/mnt/my disk" arrives as two words and is joined again.
    for (std::size_t i = 6; i < w.size(); ++i) {
      mount += ' ';
      mount += w[i];
    }
    if (disk_source_skipped(w[0]) || mount_skipped(mount)) return;
    // When a mount point is listed twice, the first line counts.
    if (std::ranges::any_of(r.disks, [&](const DiskUsage& d) { return d.mount == mount; })) return;
    r.disks.push_back({std::move(mount), kib(*blocks), kib(*used)});
  }

  std::uint64_t mem_value(std::string_view name) const {
    auto it = mem.find(name);
    return it == mem.end() ? 0 : it->second;
  }
};

}  // namespace

const std::string& session_resources_script() {
  // The markers are echoed whether or not the read after them works, so a failed read leaves its
  // section empty and does not shift the others. head -1 takes the line that sums up all
  // processors.
  static const std::string script =
      R"(echo @stat; head -1 /proc/stat 2>/dev/null; )"
      R"(echo @mem; grep -E "^(MemTotal|MemAvailable|MemFree|Buffers|Cached|SwapTotal|SwapFree):" /proc/meminfo 2>/dev/null; )"
      R"(echo @load; cat /proc/loadavg 2>/dev/null; echo @up; cat /proc/uptime 2>/dev/null; )"
      R"(echo @cpus; grep -c ^processor /proc/cpuinfo 2>/dev/null; echo @net; cat /proc/net/dev 2>/dev/null; )"
      R"(echo @df; df -kP 2>/dev/null)";
  return script;
}

std::optional<SessionResources> session_resources_parse(std::string_view output) {
  Reading in;
  Section section = Section::none;
  for (const std::string& raw : detail::output_lines(output)) {
    // Trailing blanks are cut first, as they would keep a marker from matching its name.
    const std::string line = trim_end(raw);
    if (line.starts_with('@')) {
      section = section_named(std::string_view(line).substr(1));
      continue;
    }
    switch (section) {
      case Section::none:
        break;
      case Section::stat:
        in.stat(detail::words(line));
        break;
      case Section::mem:
        in.memory(line);
        break;
      case Section::load:
        in.load(detail::words(line));
        break;
      case Section::up:
        in.up(detail::words(line));
        break;
      case Section::cpus: {
        auto v = unsigned_of<std::uint32_t>(trim(line));
        in.r.cpus = v.value_or(0);
        break;
      }
      case Section::net:
        in.net(line);
        break;
      case Section::df:
        in.df(detail::words(line));
        break;
    }
  }
  if (!in.cpu) return std::nullopt;

  SessionResources r = std::move(in.r);
  r.mem_total = in.mem_value("MemTotal");
  // Presence is tested rather than a zero value, so a reported zero stands. Without the line the
  // figure is estimated: MemFree 100, Buffers 20 and Cached 50 make 170.
  r.mem_available = in.mem.contains("MemAvailable")
                        ? in.mem_value("MemAvailable")
                        : add(add(in.mem_value("MemFree"), in.mem_value("Buffers")), in.mem_value("Cached"));
  // mem_total must be set before this. The cap keeps total minus available from going below zero;
  // swap_free is treated the same way.
  r.mem_available = std::min(r.mem_available, r.mem_total);
  r.swap_total = in.mem_value("SwapTotal");
  r.swap_free = std::min(in.mem_value("SwapFree"), r.swap_total);
  std::ranges::sort(r.disks, [](const DiskUsage& a, const DiskUsage& b) {
    // The keys differ only when exactly one of the two is "/", and that one goes first; otherwise
    // the names decide.
    if ((a.mount == "/") != (b.mount == "/")) return a.mount == "/";
    return a.mount < b.mount;
  });
  // Cut after sorting, so "/" survives whenever it was listed, and which disks stay does not
  // depend on the order df printed them in.
  if (r.disks.size() > kMaxDisks) r.disks.resize(kMaxDisks);
  return r;
}

Json to_json(const SessionResources& r) {
  Json load = Json::array();
  // JSON has no infinity or NaN. A null holds the place, so the array keeps three entries and
  // their positions keep their meaning.
  for (double v : r.load)
    if (std::isfinite(v))
      load.push_back(v);
    else
      load.push_back(nullptr);
  Json disks = Json::array();
  for (const DiskUsage& d : r.disks)
    disks.push_back(Json{{"mount", d.mount}, {"total", d.total}, {"used", d.used}});
  Json o = Json::object();
  o["cpu_total"] = r.cpu_total;
  o["cpu_idle"] = r.cpu_idle;
  o["cpus"] = r.cpus;
  o["mem_total"] = r.mem_total;
  o["mem_available"] = r.mem_available;
  o["swap_total"] = r.swap_total;
  o["swap_free"] = r.swap_free;
  o["load"] = std::move(load);
  o["uptime"] = r.uptime;
  o["net_rx"] = r.net_rx;
  o["net_tx"] = r.net_tx;
  o["disks"] = std::move(disks);
  return o;
}

}  // namespace zarn
