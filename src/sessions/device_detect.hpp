// Recognising a network device or operating system from the first screen of a terminal's
// output (a Cisco "User Access Verification", a MikroTik banner, "Debian GNU/Linux" above a
// login prompt), and storing what was found as the host's `os`. Serial and telnet sessions,
// which have no SSH banner or remote probe, feed their output here through the sink's
// detection hook.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/channel.hpp"
#include "util/asio.hpp"

namespace zarn {

struct AppState;

// The search of one session: a window over the output seen so far. One caller at a time
// (the sink's executor).
class DeviceDetectState {
 public:
  static constexpr std::size_t kWindow = 4096;  // past this the window is cut…
  static constexpr std::size_t kKeep = 256;     // …to its last bytes
  static constexpr std::uint64_t kGiveUp = 16384;

  bool done() const { return done_; }

 private:
  friend std::optional<std::string_view> device_detect(DeviceDetectState&, std::span<const unsigned char>);
  std::string text_;
  std::uint64_t seen_ = 0;
  bool done_ = false;
};

// One chunk of output: the key of the first banner found (at most once per session), the
// search ending for good once more than kGiveUp bytes have gone by without one.
std::optional<std::string_view> device_detect(DeviceDetectState& state, std::span<const unsigned char> chunk);

// Writes `key` as the host's os when that changes it and the user may change the host, then
// announces "zarn://hosts-changed". A missing host or a failed write leaves everything as it
// was; nothing is reported. Takes the database lock.
void device_kind_store(AppHandle& app, AppState& state, const std::string& host_id, std::string_view key);

// The detection hook of a session's output sink: a found kind is stored by a task on
// `executor`, so the output never waits for the database.
std::function<void(std::span<const unsigned char>)> device_detect_hook(asio::any_io_executor executor,
                                                                       AppHandle& app, AppState& state,
                                                                       std::string host_id);

}  // namespace zarn
