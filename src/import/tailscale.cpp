// Finding and running the Tailscale command line, and reading its status. The child is
// awaited on a strand of the caller's executor: its two pipes and its exit are three waits
// that end in any order, and a timer bounds them all.
#include "import/tailscale.hpp"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "import/import_text.hpp"
#include "platform/piped_child.hpp"
#include "util/strict_json.hpp"
#include "util/text.hpp"

namespace zarn {
namespace {

namespace js = json_strict;
using js::json;

// The names Tailscale gives the exit nodes of its partner VPN service end with this.
constexpr std::string_view kExcludedSuffix = ".mullvad.ts.net";
static_assert(kExcludedSuffix.size() == 15);

std::string unreadable(std::string_view why) {
  return "Не вдалося прочитати відповідь Tailscale: " + std::string(why);
}

// Four decimal numbers 0..255 joined by ".", without leading zeros or anything else.
bool strict_ipv4(std::string_view s) {
  int parts = 0;
  std::size_t i = 0;
  while (true) {
    const std::size_t start = i;
    int value = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9' && i - start < 3) value = value * 10 + (s[i++] - '0');
    const std::size_t digits = i - start;
    if (digits == 0 || value > 255 || (digits > 1 && s[start] == '0')) return false;
    if (++parts == 4) return i == s.size();
    if (i >= s.size() || s[i] != '.') return false;
    ++i;
  }
}

// A string-list field that may be null; a missing or null one is empty.
std::optional<std::string> text_list_or_null(const json& peer, const char* key,
                                             std::vector<std::string>& out) {
  const auto it = peer.find(key);
  if (it == peer.end() || it->is_null()) return std::nullopt;
  auto got = js::text_list(*it);
  if (!got) return got.error();
  out = std::move(*got);
  return std::nullopt;
}

std::optional<std::string> text_field(const json& object, const char* key, std::string& out) {
  const auto it = object.find(key);
  if (it == object.end()) return std::nullopt;
  auto got = js::text(*it);
  if (!got) return std::string(key) + ": " + got.error();
  out = std::move(*got);
  return std::nullopt;
}

std::expected<TailscalePeer, std::string> read_peer(const json& v) {
  if (!v.is_object()) return std::unexpected(js::invalid_type(v, "a peer object"));
  TailscalePeer p;
  const std::pair<const char*, std::string*> texts[] = {
      {"HostName", &p.host_name}, {"DNSName", &p.dns_name}, {"OS", &p.os}};
  for (const auto& [key, out] : texts)
    if (auto e = text_field(v, key, *out)) return std::unexpected(*e);
  if (auto e = text_list_or_null(v, "TailscaleIPs", p.ips)) return std::unexpected("TailscaleIPs: " + *e);
  std::vector<std::string> keys;
  if (auto e = text_list_or_null(v, "sshHostKeys", keys)) return std::unexpected("sshHostKeys: " + *e);
  p.ssh_host_keys = !keys.empty();
  if (const auto it = v.find("Online"); it != v.end()) {
    auto got = js::boolean(*it);
    if (!got) return std::unexpected("Online: " + got.error());
    p.online = *got;
  }
  const auto location = v.find("Location");
  p.location = location != v.end() && !location->is_null();
  return p;
}

struct Status {
  std::string backend_state;
  std::vector<TailscalePeer> peers;
};

std::expected<Status, std::string> read_status(std::string_view text) {
  auto root = js::parse(text);
  if (!root) return std::unexpected(root.error());
  if (!root->is_object()) return std::unexpected(js::invalid_type(*root, "a status object"));
  Status s;
  if (const auto it = root->find("BackendState"); it != root->end() && !it->is_null()) {
    auto got = js::text(*it);
    if (!got) return std::unexpected("BackendState: " + got.error());
    s.backend_state = std::move(*got);
  }
  if (const auto it = root->find("Peer"); it != root->end() && !it->is_null()) {
    if (!it->is_object()) return std::unexpected("Peer: " + js::invalid_type(*it, "a map of peers"));
    s.peers.reserve(it->size());
    for (const auto& [id, value] : it->items()) {
      auto peer = read_peer(value);
      if (!peer) return std::unexpected("Peer " + id + ": " + peer.error());
      s.peers.push_back(std::move(*peer));
    }
  }
  return s;
}

// Online first, then by the lower-cased name byte by byte; equal keys keep their order.
void sort_candidates(std::vector<Candidate>& list) {
  struct Keyed {
    bool offline;
    std::string key;
    Candidate c;
  };
  std::vector<Keyed> keyed;
  keyed.reserve(list.size());
  for (Candidate& c : list) keyed.push_back({!c.online.value_or(false), unicode_lower(c.name), std::move(c)});
  std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
    if (a.offline != b.offline) return !a.offline;
    return a.key < b.key;  // std::string compares as unsigned bytes
  });
  list.clear();
  for (Keyed& k : keyed) list.push_back(std::move(k.c));
}

std::optional<std::string> state_note(std::string_view state) {
  if (state == "Running") return std::nullopt;
  if (state == "Stopped") return "Tailscale вимкнено — увімкніть його й відкрийте імпорт знову";
  if (state == "NoState" || state == "Starting" || state.empty())
    return "Tailscale ще запускається — спробуйте за кілька секунд";
  if (state == "NeedsLogin" || state == "NeedsMachineAuth")
    return "Tailscale: потрібно увійти в обліковий запис — увійдіть і відкрийте імпорт знову";
  return "Tailscale не підключено (стан: " + std::string(state) + ")";
}

}  // namespace

std::optional<Candidate> peer_to_candidate(const TailscalePeer& peer) {
  std::string_view dns = peer.dns_name;
  while (!dns.empty() && dns.back() == '.') dns.remove_suffix(1);
  if (peer.location || dns.ends_with(kExcludedSuffix)) return std::nullopt;

  std::string address;
  if (const auto v4 = std::ranges::find_if(peer.ips, strict_ipv4); v4 != peer.ips.end())
    address = *v4;
  else if (!dns.empty())
    address = dns;
  else if (!peer.ips.empty())
    address = peer.ips.front();
  if (address.empty()) return std::nullopt;  // no entry at all, or only an empty one

  const std::string_view first_label = dns.substr(0, dns.find('.'));
  std::string name = trim(peer.host_name);
  if (name.empty())
    name = first_label.empty() ? address : std::string(first_label);
  else if (name == "localhost" && !first_label.empty())
    name = first_label;

  Candidate c;
  c.source = "tailscale";
  c.name = std::move(name);
  c.hostname = std::move(address);
  c.port = 22;
  c.username = "root";
  if (!peer.os.empty()) c.os = peer.os;
  c.online = peer.online;
  c.tailscale_ssh = peer.ssh_host_keys;
  if (!dns.empty()) c.dns_name = std::string(dns);
  return c;
}

TailscaleScan read_tailscale_output(std::string_view out, std::string_view err) {
  TailscaleScan scan{.found = true};
  const std::string text = replace_invalid_utf8(out);
  if (trim(text).starts_with('{')) {
    auto status = read_status(text);
    if (!status) {
      scan.note = unreadable(status.error());
      return scan;
    }
    scan.note = state_note(status->backend_state);
    if (scan.note) return scan;
    for (const TailscalePeer& p : status->peers)
      if (auto c = peer_to_candidate(p)) scan.candidates.push_back(std::move(*c));
    sort_candidates(scan.candidates);
    return scan;
  }
  const std::string diagnostic = replace_invalid_utf8(err);
  const std::string lower = unicode_lower(diagnostic);
  for (std::string_view word : {"tailscaled", "not running", "connect"}) {
    if (lower.find(word) != std::string::npos) {
      scan.note = "Tailscale не запущено — запустіть Tailscale й відкрийте імпорт знову";
      return scan;
    }
  }
  scan.note = "Tailscale повернув помилку: " + utf8_first_chars(trim(diagnostic), 200);
  return scan;
}

std::vector<std::string> tailscale_program_paths(std::string_view search_path) {
  std::vector<std::string> places;
  std::size_t start = 0;
  while (start <= search_path.size()) {
    std::size_t end = search_path.find(':', start);
    if (end == std::string_view::npos) end = search_path.size();
    const std::string_view folder = search_path.substr(start, end - start);
    if (folder.starts_with('/') && folder.find('\0') == std::string_view::npos)
      places.push_back((std::filesystem::path(folder) / "tailscale").string());
    start = end + 1;
  }
  places.emplace_back("/usr/bin/tailscale");
  places.emplace_back("/usr/local/bin/tailscale");
  std::vector<std::string> out;
  std::filesystem::path last;
  for (std::string& p : places) {
    std::filesystem::path normal = std::filesystem::path(p).lexically_normal();
    if (!out.empty() && normal == last) continue;
    last = std::move(normal);
    out.push_back(std::move(p));
  }
  return out;
}

namespace {

using Strand = asio::strand<asio::any_io_executor>;

struct Capture {
  std::string text;
  bool overflow = false;
};

// One started child and the three waits on it. Lives as long as the last of its tasks, all of
// which run on `strand`.
struct ChildRun {
  explicit ChildRun(const Strand& s) : out(s), err(s), exit(s), wake(s) {}
  ChildRun(const ChildRun&) = delete;
  ChildRun& operator=(const ChildRun&) = delete;
  // Reached with the child still ours only when the loop dropped the waits (at shutdown).
  ~ChildRun() {
    if (pid > 0 && !collected && !abandoned) {
      platform::piped_child_kill(pid);
      platform::piped_child_collect_later(pid);
    }
  }
  pid_t pid = -1;
  asio::posix::stream_descriptor out, err, exit;
  asio::steady_timer wake;  // the deadline; cancelled when the last wait ends
  Capture out_text, err_text;
  int pending = 3;
  bool collected = false;
  bool abandoned = false;

  void wait_done() {
    if (--pending == 0) wake.cancel();
  }
};

asio::awaitable<void> read_pipe(std::shared_ptr<ChildRun> run, bool stderr_pipe) {
  auto& pipe = stderr_pipe ? run->err : run->out;
  Capture& into = stderr_pipe ? run->err_text : run->out_text;
  auto chunk = std::make_unique<std::array<char, 64 * 1024>>();
  for (;;) {
    boost::system::error_code ec;
    const std::size_t n =
        co_await pipe.async_read_some(asio::buffer(*chunk), asio::redirect_error(asio::use_awaitable, ec));
    // Past the limit the pipe is still drained, so the child is not held up writing.
    if (into.text.size() + n > kTailscaleOutputLimit)
      into.overflow = true;
    else
      into.text.append(chunk->data(), n);
    if (ec) break;
  }
  run->wait_done();
}

asio::awaitable<void> wait_exit(std::shared_ptr<ChildRun> run) {
  if (run->exit.is_open()) {
    boost::system::error_code ec;
    co_await run->exit.async_wait(asio::posix::descriptor_base::wait_read,
                                  asio::redirect_error(asio::use_awaitable, ec));
    if (!ec) run->collected = platform::piped_child_collect(run->pid);
  }
  // Without a pidfd (or in the rare case it woke early) the exit is looked for now and then.
  asio::steady_timer tick(run->wake.get_executor());
  while (!run->collected && !run->abandoned) {
    if ((run->collected = platform::piped_child_collect(run->pid))) break;
    tick.expires_after(std::chrono::milliseconds(20));
    boost::system::error_code ec;
    co_await tick.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  }
  run->wait_done();
}

template <typename Descriptor>
void adopt(Descriptor& d, int fd) {
  if (fd < 0) return;
  boost::system::error_code ec;
  d.assign(fd, ec);
  if (ec) ::close(fd);
}

// The outcome of one place: none when nothing is there.
asio::awaitable<std::optional<TailscaleScan>> run_at(Strand strand, std::string path) {
  const auto deadline = std::chrono::steady_clock::now() + kTailscaleTimeout;
  auto child = platform::start_piped(path, {"status", "--json"});
  if (!child) {
    if (child.error().code == ENOENT || child.error().code == ENOTDIR) co_return std::nullopt;
    co_return TailscaleScan{.found = true, .note = "Не вдалося запустити Tailscale: " + child.error().text};
  }
  auto run = std::make_shared<ChildRun>(strand);
  run->pid = child->pid;
  adopt(run->out, child->stdout_fd);
  adopt(run->err, child->stderr_fd);
  adopt(run->exit, child->exit_fd);
  asio::co_spawn(strand, read_pipe(run, false), asio::detached);
  asio::co_spawn(strand, read_pipe(run, true), asio::detached);
  asio::co_spawn(strand, wait_exit(run), asio::detached);

  boost::system::error_code ec;
  run->wake.expires_at(deadline);
  if (run->pending > 0) co_await run->wake.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  if (run->pending == 0) {
    if (run->out_text.overflow || run->err_text.overflow)
      co_return TailscaleScan{.found = true, .note = unreadable("вивід довший за 16 МіБ")};
    co_return read_tailscale_output(run->out_text.text, run->err_text.text);
  }

  // Time is up: the whole group goes, so a descendant holding a pipe cannot keep it open, and
  // our ends are closed in case one escaped the group.
  platform::piped_child_kill(run->pid);
  run->out.close(ec);
  run->err.close(ec);
  // A killed child goes at once; it is collected here so none is left behind as a zombie.
  run->wake.expires_after(std::chrono::seconds(2));
  if (run->pending > 0) co_await run->wake.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  if (!run->collected) {
    run->abandoned = true;
    run->exit.close(ec);
    platform::piped_child_collect_later(run->pid);
  }
  co_return TailscaleScan{.found = true, .note = "Tailscale не відповідає — спробуйте пізніше"};
}

}  // namespace

asio::awaitable<TailscaleScan> read_tailscale_peers(std::optional<std::string> search_path) {
  if (!search_path) {
    const char* env = std::getenv("PATH");
    search_path = env ? env : "";
  }
  const Strand strand = asio::make_strand(co_await asio::this_coro::executor);
  for (std::string& path : tailscale_program_paths(*search_path)) {
    auto outcome = co_await asio::co_spawn(strand, run_at(strand, std::move(path)), asio::use_awaitable);
    if (outcome) co_return std::move(*outcome);
  }
  co_return TailscaleScan{};
}

}  // namespace zarn
