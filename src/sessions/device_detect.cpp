/*
 * Searches a session's early output for known banner text and records the matching key as the
 * host's os. Chunks pass through the hook into one shared search state, which has to see them in
 * order; a match posts a task that updates the database and then announces the change.
 */
#include "sessions/device_detect.hpp"

#include <array>
#include <memory>
#include <utility>

#include "core/state.hpp"
#include "hosts/host_row.hpp"
#include "hosts/team_rules.hpp"
#include "util/text.hpp"

namespace zarn {
namespace {

// Tried in this order; the first that occurs anywhere in the window wins (so Ubuntu, which
// also prints "Debian GNU/Linux" in places, is Ubuntu). Exact, case-sensitive substrings.
constexpr std::array<std::pair<std::string_view, std::string_view>, 20> kBanners{{
    {"Cisco IOS", "cisco"},
    {"Cisco Nexus", "cisco"},
    {"Cisco Adaptive Security", "cisco"},
    {"User Access Verification", "cisco"},
    {"MikroTik", "mikrotik"},
    {"RouterOS", "mikrotik"},
    {"JUNOS", "juniper"},
    {"Junos", "juniper"},
    {"FortiGate", "fortinet"},
    {"FortiOS", "fortinet"},
    {"Huawei Versatile Routing Platform", "huawei"},
    {"HUAWEI", "huawei"},
    {"UniFi", "ubiquiti"},
    {"EdgeOS", "ubiquiti"},
    {"OpenWrt", "openwrt"},
    {"pfSense", "pfsense"},
    {"Ubuntu", "ubuntu"},
    {"Debian GNU/Linux", "debian"},
    {"Raspbian", "raspberrypi"},
    {"FreeBSD", "freebsd"},
}};

// True for 0x80 to 0xBF, the trailing bytes of a UTF-8 character: é is C3 A9, and only A9 matches.
bool is_detect_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

}  // namespace

std::optional<std::string_view> device_detect(DeviceDetectState& s, std::span<const unsigned char> chunk) {
  if (s.done_) return std::nullopt;
  s.seen_ += chunk.size();
  s.text_ +=
      replace_invalid_utf8(std::string_view(reinterpret_cast<const char*>(chunk.data()), chunk.size()));
  for (const auto& [pattern, key] : kBanners) {
    if (s.text_.find(pattern) == std::string::npos) continue;
    s.done_ = true;
    s.text_.clear();
    // The key views a literal in the static table, so it outlives the cleared text.
    return key;
  }
  // The chunk that passes the limit was still searched.
  if (s.seen_ > DeviceDetectState::kGiveUp) {
    s.done_ = true;
    s.text_.clear();
  } else if (s.text_.size() > DeviceDetectState::kWindow) {
    // The kept end is longer than any banner, so one split over two chunks is still found.
    std::size_t cut = s.text_.size() - DeviceDetectState::kKeep;
    while (cut < s.text_.size() && is_detect_continuation(s.text_[cut])) ++cut;
    // With 5000 bytes held, cut starts at 4744 and the last 256 stay, or slightly fewer when it
    // moves past the rest of a split character.
    s.text_.erase(0, cut);
  }
  return std::nullopt;
}

void device_kind_store(AppHandle& app, AppState& state, const std::string& host_id, std::string_view key) {
  const bool changed = state.db.with([&](Database& db) {
    auto host = host_get(db, host_id);
    // A key equal to the stored os counts as unchanged, so finding the same banner again writes
    // and announces nothing.
    if (!host || host->os == key) return false;
    if (team_write_denied(db, host->team_id)) return false;
    return host_set_os(db, host_id, std::string(key)).has_value();
  });
  if (changed) app.emit("zarn://hosts-changed", nullptr);
}

std::function<void(std::span<const unsigned char>)> device_detect_hook(asio::any_io_executor executor,
                                                                       AppHandle& app, AppState& state,
                                                                       std::string host_id) {
  // Copies of the returned function share this one search and its done flag.
  auto search = std::make_shared<DeviceDetectState>();
  return
      [executor, &app, &state, host_id = std::move(host_id), search](std::span<const unsigned char> chunk) {
        auto key = device_detect(*search, chunk);
        if (!key) return;
        // app and state are captured by reference and must outlive the posted task.
        asio::post(executor, [&app, &state, host_id, key = std::string(*key)] {
          device_kind_store(app, state, host_id, key);
        });
      };
}

}  // namespace zarn
