/*
 * Turns a failed connect attempt into a sentence for the user or into an AppError, and parks
 * unknown host keys under an id on the way. Both conversions visit the error's variant with one
 * overload per alternative, so a new alternative won't compile until each handles it. A Via wraps
 * the error of a jump host, which is why both can call themselves again for the inner error.
 */
#include "ssh/connect_error.hpp"

#include <algorithm>

#include "trust/pending_host_key.hpp"
#include "util/text.hpp"

namespace zarn {

// Via holds a ConnectError by value, so the variant can only refer to it through a pointer. Copies
// of the error share the one const Via.
ConnectError ConnectError::via(std::string name, std::string host, std::uint16_t port, ConnectError inner) {
  return {std::make_shared<const Via>(Via{std::move(name), std::move(host), std::move(inner), port})};
}

std::string ConnectError::display_text() const {
  struct Text {
    std::string operator()(const UnknownHostKey& e) const {
      return "Невідомий ключ сервера " + e.key.fingerprint();
    }
    std::string operator()(const HostKeyChanged&) const { return "Ключ сервера змінився"; }
    std::string operator()(const NeedPassphrase&) const { return "Ключ зашифровано — потрібна фраза"; }
    std::string operator()(const NeedPassword&) const { return "Потрібен пароль"; }
    std::string operator()(const WrongPassphrase&) const { return "Неправильна фраза або пошкоджений ключ"; }
    std::string operator()(const Rejected&) const { return "Сервер відхилив автентифікацію"; }
    std::string operator()(const Cancelled&) const { return "Підключення скасовано"; }
    std::string operator()(const NeedCode&) const { return "Сервер вимагає додатковий код (2FA)"; }
    // The inner text follows the jump host's name, so nested Vias give one prefix per hop,
    // outermost first.
    std::string operator()(const std::shared_ptr<const Via>& v) const {
      return "Хост-посередник «" + v->name + "»: " + v->inner.display_text();
    }
    std::string operator()(const Other& e) const { return e.message; }
  };
  return std::visit(Text{}, value);
}

std::string park_host_key(PendingHostKeys& keys, std::string_view host, std::uint16_t port, PublicKey key,
                          std::chrono::steady_clock::time_point now) {
  auto id = uuid_v4();
  auto entry =
      std::make_shared<const PendingHostKey>(PendingHostKey{std::string(host), port, std::move(key), now});
  keys.with([&](auto& map) {
    // The comparison is strict: an entry exactly 300 seconds old still stays.
    std::erase_if(map, [&](const auto& kv) { return now - kv.second->parked_at > kPendingHostKeyLifetime; });
    // Makes room before the insert: with 64 entries one goes, and the new key brings the map back
    // to 64. The map is keyed by id, which says nothing about age, so the oldest entry has to be
    // searched for by parked_at.
    while (map.size() >= kPendingHostKeyLimit) {
      auto oldest = std::min_element(map.begin(), map.end(), [](const auto& a, const auto& b) {
        return a.second->parked_at < b.second->parked_at;
      });
      map.erase(oldest);
    }
    map[id] = std::move(entry);
  });
  return id;
}

AppError connect_error_to_app_error(PendingHostKeys& keys, std::string_view host, std::uint16_t port,
                                    ConnectError error) {
  using K = AppError::Kind;
  // The overloads take non-const references because they move parts out of the by-value `error`.
  // `whole` is that same object, kept so that the Via case can render the complete text.
  struct Convert {
    PendingHostKeys& keys;
    std::string_view host;
    std::uint16_t port;
    ConnectError& whole;

    AppError operator()(ConnectError::UnknownHostKey& e) const {
      AppError a = AppError::of(K::unknown_host_key);
      a.host = std::string(host);
      a.port = port;
      a.algorithm = e.key.algorithm;
      a.fingerprint = e.key.fingerprint();
      // Must come after the algorithm and fingerprint are read, since the key is moved away here.
      a.pending_id = park_host_key(keys, host, port, std::move(e.key));
      return a;
    }
    AppError operator()(ConnectError::HostKeyChanged& e) const {
      AppError a = AppError::of(K::host_key_changed);
      a.host = std::string(host);
      a.port = port;
      a.algorithm = e.key.algorithm;
      a.fingerprint = e.key.fingerprint();
      a.known_fingerprints = std::move(e.known_fingerprints);
      return a;
    }
    AppError operator()(ConnectError::NeedPassphrase&) const { return AppError::of(K::need_passphrase); }
    AppError operator()(ConnectError::NeedPassword&) const { return AppError::of(K::need_password); }
    AppError operator()(ConnectError::WrongPassphrase&) const { return AppError::of(K::wrong_passphrase); }
    AppError operator()(ConnectError::Rejected&) const { return AppError::of(K::auth_failed); }
    // Shares its kind with Rejected; only display_text tells the two apart.
    AppError operator()(ConnectError::NeedCode&) const { return AppError::of(K::auth_failed); }
    AppError operator()(ConnectError::Cancelled&) const { return AppError::of(K::cancelled); }
    AppError operator()(std::shared_ptr<const ConnectError::Via>& v) const {
      const auto& inner = v->inner;
      // These three keep their own kind. For the host key cases the jump host's address replaces
      // the final host's, so the key is parked and shown for the server that presented it. Other
      // inner errors become a connection error whose text names the hop, as a bare need_password
      // would not say which host asked. `inner` is const, so the recursive call works on a copy.
      if (inner.is<ConnectError::UnknownHostKey>() || inner.is<ConnectError::HostKeyChanged>() ||
          inner.is<ConnectError::Cancelled>())
        return connect_error_to_app_error(keys, v->host, v->port, inner);
      return AppError::connection_error(whole.display_text());
    }
    AppError operator()(ConnectError::Other& e) const {
      return AppError::connection_error(std::move(e.message));
    }
  };
  return std::visit(Convert{keys, host, port, error}, error.value);
}

}  // namespace zarn
