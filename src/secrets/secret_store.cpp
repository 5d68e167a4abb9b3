/*
 * Keeps host and proxy passwords in the credential store and gathers them for masking. A key is
 * checked first and then prefixed with "host:" to form the entry's user name, so a malformed id
 * fails before the store is asked. Writes and deletes go through one entry and then tell the
 * saved_secrets side. Bulk reads come in two forms: a table answering from a single listing, and a
 * walk over the hosts that the database marks as having secrets.
 */
#include "secrets/secret_store.hpp"

#include <sodium.h>

#include <cstdint>

#include "core/app_context.hpp"
#include "core/build_settings.hpp"
#include "secrets/saved_secrets.hpp"

namespace zarn {
namespace {

constexpr std::string_view kHostPrefix = "host:";
constexpr std::string_view kProxySuffix = "#proxy";

AppError store_failure(const std::string& text) {
  return AppError::secrets_error("Системне сховище секретів недоступне: " + text);
}

// An AppContext identifier wins when one is placed and non-empty, else build::app_id is used.
// Entries written under one service name aren't found under another, so changing the identifier
// hides what was saved before.
std::string service_of(const ManagedStates& states) {
  if (auto ctx = states.get<AppContext>(); ctx && !ctx->identifier.empty()) return ctx->identifier;
  return build::app_id;
}

std::shared_ptr<platform::CredentialStore> store_of(const ManagedStates& states) {
  if (auto placed = states.get<platform::CredentialStore>()) return placed;
  return platform::system_credential_store();
}

// Well-formed UTF-8 with no C0 or C1 control character and no DEL.
bool is_clean_text(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto b = static_cast<unsigned char>(s[i]);
    std::uint32_t cp = 0;
    std::size_t len = 0;
    // The lead byte gives the length and the top bits of the code point. C0 and C1 are refused
    // because they could only start overlong two-byte forms, F5 and above because they lie past
    // U+10FFFF. Traced: C2 85 gives 0x02, then 0x02 << 6 | 0x05 = 0x85, a C1 control that the
    // range test below refuses.
    if (b < 0x80) {
      cp = b;
      len = 1;
    } else if (b >= 0xC2 && b <= 0xDF) {
      cp = b & 0x1F;
      len = 2;
    } else if (b >= 0xE0 && b <= 0xEF) {
      cp = b & 0x0F;
      len = 3;
    } else if (b >= 0xF0 && b <= 0xF4) {
      cp = b & 0x07;
      len = 4;
    } else {
      return false;
    }
    if (i + len > s.size()) return false;
    for (std::size_t k = 1; k < len; ++k) {
      const auto c = static_cast<unsigned char>(s[i + k]);
      if ((c & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (c & 0x3F);
    }
    // Two-byte overlongs are already gone, so only the longer forms need the test: E0 80 AF
    // decodes to 0x2F, below 0x800, and would be a second spelling of '/'.
    const bool overlong = (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000);
    if (overlong || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) return false;
    i += len;
  }
  return true;
}

bool usable_host_id(std::string_view id) {
  return !id.empty() && id.find('#') == std::string_view::npos && is_clean_text(id);
}

AppError bad_host_id() { return AppError::invalid_error("Некоректний ідентифікатор хоста"); }

// A key is a usable host id, optionally followed by exactly one "#proxy".
bool usable_key(std::string_view key) {
  // One suffix at most comes off: "a#proxy" leaves "a" and passes, while "a#proxy#proxy" leaves
  // "a#proxy" and fails on its '#'. A bare "#proxy" isn't shortened and fails the same way.
  if (key.size() > kProxySuffix.size() && key.ends_with(kProxySuffix)) key.remove_suffix(kProxySuffix.size());
  return usable_host_id(key);
}

}  // namespace

std::expected<std::optional<std::string>, std::string> CredentialEntry::get_secret() const {
  return store->get(service, user);
}

std::expected<void, std::string> CredentialEntry::set_secret(std::string_view secret) const {
  return store->set(service, user, secret);
}

std::expected<void, std::string> CredentialEntry::delete_secret() const {
  return store->remove(service, user);
}

CredentialEntry credential_entry_new(const ManagedStates& states, std::string_view user_name) {
  return CredentialEntry{store_of(states), service_of(states), std::string(user_name)};
}

Result<std::string> host_secret_key(std::string_view host_id) {
  if (!usable_host_id(host_id)) return std::unexpected(bad_host_id());
  return std::string(host_id);
}

Result<std::string> proxy_secret_key(std::string_view host_id) {
  if (!usable_host_id(host_id)) return std::unexpected(bad_host_id());
  return std::string(host_id) + std::string(kProxySuffix);
}

Result<CredentialEntry> host_secret_entry(const ManagedStates& states, std::string_view key) {
  if (!usable_key(key)) return std::unexpected(bad_host_id());
  return credential_entry_new(states, std::string(kHostPrefix) + std::string(key));
}

Result<std::optional<std::string>> secret_store_get(const ManagedStates& states, std::string_view key) {
  auto entry = host_secret_entry(states, key);
  if (!entry) return std::unexpected(entry.error());
  auto got = entry->get_secret();
  if (!got) return std::unexpected(store_failure(got.error()));
  return std::move(*got);
}

Result<std::optional<std::string>> HostSecretTable::get(std::string_view key) const {
  if (!usable_key(key)) return std::unexpected(bad_host_id());
  auto got = listing_.get(std::string(kHostPrefix) + std::string(key));
  if (!got) return std::unexpected(store_failure(got.error()));
  // A moved-from optional still holds a value, so *got stays true below and the leftover text can
  // be reached.
  Result<std::optional<std::string>> out(std::move(*got));
  if (*got) secret_wipe(**got);  // a short text moves by copy and stays behind in the source
  return out;
}

Result<std::optional<HostSecretTable>> secret_store_list_hosts(const ManagedStates& states) {
  auto listed = store_of(states)->list(service_of(states), kHostPrefix);
  if (!listed) return std::unexpected(store_failure(listed.error()));
  // A store that can't list is kept apart from one that lists nothing: the first gives no table,
  // the second an empty one.
  if (!*listed) return std::optional<HostSecretTable>{};
  return std::optional<HostSecretTable>(HostSecretTable(std::move(**listed)));
}

Result<void> secret_store_set(const ManagedStates& states, std::string_view key, std::string_view secret) {
  auto entry = host_secret_entry(states, key);
  if (!entry) return std::unexpected(entry.error());
  // The result is looked at only after both notices, so they go out after a failed write as well.
  auto stored = entry->set_secret(secret);
  saved_secrets_changed();  // after the write, which may land even when it times out
  saved_secret_written(secret);
  if (!stored) return std::unexpected(store_failure(stored.error()));
  return {};
}

Result<void> secret_store_delete(const ManagedStates& states, std::string_view key) {
  auto entry = host_secret_entry(states, key);
  if (!entry) return std::unexpected(entry.error());
  auto removed = entry->delete_secret();
  saved_secrets_changed();
  if (!removed) return std::unexpected(store_failure(removed.error()));
  return {};
}

AppError secret_not_found_error() {
  return AppError::invalid_error("Пароль не знайдено в системній в'язці ключів — збережіть його знову");
}

CollectedSecrets::~CollectedSecrets() {
  for (auto& t : texts) secret_wipe(t);
}

CollectedSecrets& CollectedSecrets::operator=(CollectedSecrets&& other) noexcept {
  if (this != &other) {
    // The old texts are wiped before the vector assignment gives up their storage. Without the
    // self check, assigning an object to itself would wipe the texts it has to keep.
    for (auto& t : texts) secret_wipe(t);
    texts = std::move(other.texts);
    incomplete = other.incomplete;
  }
  return *this;
}

Result<CollectedSecrets> os_secret_store_read(const ManagedStates& states, AppState& app) {
  struct Marked {
    std::string id;
    bool secret;
    bool proxy;
  };
  // The catalogue's order: hosts with sort_order 0 last, then by sort_order, then by name.
  auto listed = app.db.with([](Database& db) -> Result<std::vector<Marked>> {
    // SQLite gives "sort_order = 0" the value 0 or 1, so orders 0, 2, 1 come out as 1, 2, 0. The
    // rows are copied out because the store is read after db.with has returned.
    auto st = db.prepare(
        "SELECT id, has_secret, has_proxy_secret FROM hosts "
        "WHERE has_secret != 0 OR has_proxy_secret != 0 "
        "ORDER BY sort_order = 0, sort_order, name COLLATE NOCASE");
    if (!st) return std::unexpected(st.error());
    std::vector<Marked> marked;
    for (;;) {
      auto row = st->step();
      if (!row) return std::unexpected(row.error());
      if (!*row) break;
      // A null id becomes an empty one, which the key builders refuse later, so that host marks
      // the result incomplete instead of vanishing.
      marked.push_back({st->column_text(0).value_or(""), st->column_int(1) != 0, st->column_int(2) != 0});
    }
    return marked;
  });
  if (!listed) return std::unexpected(listed.error());

  CollectedSecrets out;
  if (listed->empty()) return out;
  const auto store = store_of(states);
  const std::string service = service_of(states);
  auto collect = [&](const std::string& id, bool proxy) {
    // A refused key or failed read sets the flag and the walk goes on, so one bad host doesn't
    // cost the others' texts.
    auto key = proxy ? proxy_secret_key(id) : host_secret_key(id);
    if (!key) {
      out.incomplete = true;
      return;
    }
    auto got = store->get(service, std::string(kHostPrefix) + *key);
    if (!got) {
      out.incomplete = true;
    } else if (*got) {
      out.texts.push_back(std::move(**got));
      secret_wipe(**got);  // a short text moves by copy and stays behind in the source
    }
  };
  for (const auto& host : *listed)
    if (host.secret) collect(host.id, false);
  for (const auto& host : *listed)
    if (host.proxy) collect(host.id, true);
  return out;
}

}  // namespace zarn
