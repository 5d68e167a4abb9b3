// ConnectError: why one connect attempt failed, as the hop routines report it, and its
// conversion to the AppError the page sees. Unknown server keys are parked here until the
// user trusts them.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/app_error.hpp"
#include "keys/public_key.hpp"

namespace zarn {

struct PendingHostKeys;

struct ConnectError {
  struct UnknownHostKey {
    PublicKey key;
  };
  struct HostKeyChanged {
    std::vector<std::string> known_fingerprints;  // file order
    PublicKey key;
  };
  struct NeedPassphrase {};
  struct NeedPassword {};
  struct WrongPassphrase {};
  struct Rejected {};
  struct Cancelled {};
  struct NeedCode {};
  struct Via;
  struct Other {
    std::string message;
  };
  using Value = std::variant<UnknownHostKey, HostKeyChanged, NeedPassphrase, NeedPassword, WrongPassphrase,
                             Rejected, Cancelled, NeedCode, std::shared_ptr<const Via>, Other>;

  Value value;

  static ConnectError other(std::string message) { return {Other{std::move(message)}}; }
  static ConnectError via(std::string name, std::string host, std::uint16_t port, ConnectError inner);

  std::string display_text() const;
  template <typename T>
  bool is() const {
    return std::holds_alternative<T>(value);
  }
};

struct ConnectError::Via {
  std::string name;  // the jump host's display name
  std::string host;
  ConnectError inner;
  std::uint16_t port = 0;
};

// How long a parked key waits for the user, and how many may wait at once. Without a bound
// every retry of a connect would leave one more entry until the program exits.
inline constexpr std::chrono::seconds kPendingHostKeyLifetime{300};
inline constexpr std::size_t kPendingHostKeyLimit = 64;

// `host` and `port` are those of the host the error is about (the final host's, or for a
// jump host the Via's own). An unknown key is parked under a new pending id.
AppError connect_error_to_app_error(PendingHostKeys& keys, std::string_view host, std::uint16_t port,
                                    ConnectError error);

// Parks a key and gives its pending id; drops entries older than the lifetime first.
std::string park_host_key(PendingHostKeys& keys, std::string_view host, std::uint16_t port, PublicKey key,
                          std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());

}  // namespace zarn
