// Applying one decoded vault item to this device: rows, host secrets, key and certificate
// files, known_hosts lines, or the synced preferences. Sync (pulled items) and backup restore
// call it per item, in the apply order of kinds, then fix the jump hosts once.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "vault/engine/local_store.hpp"
#include "vault/engine/scope.hpp"

namespace zarn {

// Error markers besides failure texts: the item was left alone (a message says why), or its
// kind is refused in this scope (a message says so; the caller drops it from the scope).
inline constexpr std::string_view kApplySkip = "__skip";
inline constexpr std::string_view kApplyReject = "__reject";

inline constexpr std::string_view kTeamKindRefused =
    "запис команди недозволеного типу — пропущено й видалено з команди";
// {} is the tunnel's name.
inline constexpr std::string_view kTunnelHostMissing = "тунель «{}»: хост не знайдено — пропущено";
// {} is the first 8 characters of the item id. The host of a trusted key becomes part of a
// known_hosts line, so one that could split or widen that line is never written.
inline constexpr std::string_view kKnownHostRefused =
    "запис {}: недопустима адреса відомого хоста — пропущено";
inline constexpr std::string_view kServerKeyInvalid = "Некоректний відкритий ключ сервера";

// The local reference of the applied object, kApplySkip, kApplyReject, or the display text of
// the failure. Takes the database lock only for its own statements, never across a
// credential-store call. A failure never stops the caller's other items.
std::expected<std::string, std::string> items_apply(ApplyContext& ctx, const ScopeIdentity& scope,
                                                    std::string_view id, const ItemData& item,
                                                    ApplyOutput& out);

// Why an item was not applied: the text items_apply gives, and whether the item's own content
// was refused (a title too long, a port 0, an id no key file may have, a key that does not
// read) rather than the database, a file or the credential store failing.
struct ApplyFailure {
  std::string text;
  bool invalid = false;
};
// items_apply with the failure told apart: a sync skips an invalid item and goes on.
std::expected<std::string, ApplyFailure> items_apply_checked(ApplyContext& ctx, const ScopeIdentity& scope,
                                                             std::string_view id, const ItemData& item,
                                                             ApplyOutput& out);

// Points each recorded host at its jump host once all hosts exist (pairs whose jump host is
// missing or is the host itself are dropped). The first failure's text ends it.
std::optional<std::string> fix_jump_hosts_after_import(ApplyContext& ctx);

// Whether a synced host name may stand in a "[host]:port" known_hosts field.
bool known_host_name_allowed(std::string_view host);

}  // namespace zarn
