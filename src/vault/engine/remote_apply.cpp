#include "vault/engine/remote_apply.hpp"

#include <charconv>
#include <filesystem>
#include <system_error>

#include "hosts/groups.hpp"
#include "hosts/host_row.hpp"
#include "hosts/items.hpp"
#include "trust/host_ca.hpp"
#include "trust/known_hosts.hpp"
#include "tunnels/tunnel_record.hpp"
#include "util/secret_text.hpp"
#include "util/text.hpp"
#include "vault/engine/detail/format.hpp"
#include "vault/engine/items_apply.hpp"
#include "vault/engine/sync_plain.hpp"
#include "vault/engine/team_local.hpp"

namespace zarn {
namespace {

using Done = std::expected<void, std::string>;

// The id as a notice names it; a service's id may be anything, so it is cut by characters.
std::string pulled_id_prefix(std::string_view id) { return utf8_first_chars(id, 8); }

Done pulled_row_store(ApplyContext& ctx, std::string_view scope, const SyncItemRow& row) {
  return storage_error_text(ctx.db.with([&](Database& db) { return sync_items_upsert(db, scope, row); }));
}

// The team an existing object of the row belongs to: outer none when there is no such object
// (or the kind carries no team), inner none for a personal one.
using Owner = std::optional<std::optional<std::string>>;

template <typename Row>
std::expected<Owner, std::string> owner_of(const Result<Row>& got) {
  if (got) return Owner(got->team_id);
  if (got.error().kind == AppError::Kind::not_found) return Owner();
  return std::unexpected(got.error().display_text());
}

std::expected<Owner, std::string> local_owner(Database& db, const SyncItemRow& row) {
  const std::string_view ref = row.local_ref;
  if (row.kind == "host") return owner_of(host_get(db, ref));
  if (row.kind == "note") return owner_of(note_get(db, ref));
  if (row.kind == "variable") return owner_of(variable_get(db, ref));
  if (row.kind == "group") {
    auto team = group_team_id(db, ref);
    if (!team) return std::unexpected(team.error().display_text());
    return *team;
  }
  if (row.kind == "snippet") {
    // An unknown snippet reads as a personal one: either way nothing of it is left to delete.
    auto team = snippet_team_id(db, ref);
    if (!team) return std::unexpected(team.error().display_text());
    return Owner(*team);
  }
  return Owner();
}

// "+" and up to five digits, at most 65535.
std::optional<std::uint16_t> ref_port_read(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty() || text.size() > 5) return std::nullopt;
  unsigned value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

// "kh|[host]:port|key": that key's line for the host and port.
Done known_host_ref_delete(const std::filesystem::path& known_hosts, std::string_view ref) {
  if (!ref.starts_with("kh|[")) return {};
  ref.remove_prefix(4);
  const auto close = ref.find("]:");
  if (close == std::string_view::npos) return {};
  const std::string_view host = ref.substr(0, close);
  const std::string_view rest = ref.substr(close + 2);
  const auto bar = rest.find('|');
  if (bar == std::string_view::npos) return {};
  const auto port = ref_port_read(rest.substr(0, bar));
  const auto key = PublicKey::parse(rest.substr(bar + 1));
  if (!port || !key) return {};
  return KnownHosts(known_hosts).remove_line(host, *port, *key);
}

// "ca|patterns|key": the "@cert-authority" line of that key with those patterns.
Done host_ca_ref_delete(const std::filesystem::path& known_hosts, std::string_view ref) {
  if (!ref.starts_with("ca|")) return {};
  ref.remove_prefix(3);
  const auto bar = ref.find('|');
  if (bar == std::string_view::npos) return {};
  const auto key = PublicKey::parse(ref.substr(bar + 1));
  if (!key) return {};
  return host_ca_remove_line(known_hosts, ref.substr(0, bar), *key);
}

// Its secrets first, with no database lock across the credential store, then its row, then
// its key file (which may be gone already).
Done pulled_host_delete(ApplyContext& ctx, const std::string& id) {
  for (const std::string& key : {id, id + "#proxy"})
    if (auto r = ctx.secrets.remove(key); !r) return std::unexpected(r.error().display_text());
  if (auto r = ctx.db.with([&](Database& db) { return host_delete_row(db, id); }); !r)
    return std::unexpected(r.error().display_text());
  if (auto file = host_key_file_path(ctx.keys_dir, id)) {
    std::error_code ignored;
    std::filesystem::remove(*file, ignored);
  }
  return {};
}

// Also refuses a record whose kind differs from what the row has held: an item id names one
// object for good, so such a record is another object's content put under this id.
bool pulled_kind_fits(const std::optional<SyncItemRow>& row, const Plain& plain) {
  return !row || row->kind == "rejected" || row->kind == to_text(plain.item.kind());
}

}  // namespace

Done local_item_delete(ApplyContext& ctx, const ScopeIdentity& scope, const SyncItemRow& row) {
  auto owner = ctx.db.with([&](Database& db) { return local_owner(db, row); });
  if (!owner) return std::unexpected(std::move(owner.error()));
  if (*owner && **owner != scope.team_id) return {};

  const std::string& ref = row.local_ref;
  if (row.kind == "host") return pulled_host_delete(ctx, ref);
  if (row.kind == "known_host") return known_host_ref_delete(ctx.known_hosts, ref);
  if (row.kind == "host_ca") return host_ca_ref_delete(ctx.known_hosts, ref);
  return ctx.db.with([&](Database& db) -> Done {
    if (row.kind == "note") return storage_error_text(note_delete_row(db, ref));
    if (row.kind == "group") return storage_error_text(group_delete(db, ref));
    if (row.kind == "tunnel") return storage_error_text(tunnel_delete_row(db, ref));
    if (row.kind == "snippet") return storage_error_text(snippet_delete_row(db, ref));
    if (row.kind == "variable") return storage_error_text(variable_delete_row(db, ref));
    return {};  // settings, rejected: nothing here is theirs
  });
}

Done remote_item_apply(ApplyContext& ctx, const ScopeContext& scope, const RemoteItem& item, ScopeRows& rows,
                       ScopeResult& result, std::int64_t now) {
  auto& messages = result.out.messages;
  std::optional<SyncItemRow> row;
  if (auto it = rows.find(item.id); it != rows.end()) row = it->second;

  if (row && item.version < row->version) {
    messages.push_back(engine_detail::fill(kPulledStale, pulled_id_prefix(item.id)));
    return {};
  }
  if (row && item.version == row->version) return {};

  // The local change waits and wins: the row only takes the service's version as its base.
  auto keep_local = [&]() -> Done {
    row->version = item.version;
    if (auto r = pulled_row_store(ctx, scope.scope, *row); !r) return r;
    rows.insert_or_assign(item.id, *row);
    ++result.conflicts;
    return {};
  };

  if (item.deleted) {
    if (!row) return {};
    if (row->dirty_since && !row->local_deleted) return keep_local();
    if (auto r = local_item_delete(ctx, scope, *row); !r) return r;
    auto gone = storage_error_text(
        ctx.db.with([&](Database& db) { return sync_items_delete(db, scope.scope, item.id); }));
    if (!gone) return gone;
    rows.erase(item.id);
    ++result.pulled;
    return {};
  }

  auto plain = decrypt_remote_item(scope, item);
  if (plain && !pulled_kind_fits(row, *plain))
    plain = std::unexpected(CryptoError{CryptoErrorKind::Damaged, {}});
  if (!plain) {
    messages.push_back(
        engine_detail::fill(kPulledSkipped, pulled_id_prefix(item.id), format_crypto_error(plain.error())));
    return {};
  }

  bool overwrote = false;
  if (row && row->dirty_since) {
    if (!row->local_deleted && *row->dirty_since > plain->modified_at) return keep_local();
    ++result.conflicts;
    overwrote = true;
  }

  auto applied = items_apply_checked(ctx, scope, item.id, plain->item, result.out);
  if (!applied) {
    const ApplyFailure& failure = applied.error();
    if (failure.text == kApplySkip) return {};
    if (failure.text == kApplyReject) {
      SyncItemRow rejected{item.id, "rejected", "", item.version, std::nullopt, now, true};
      if (auto r = pulled_row_store(ctx, scope.scope, rejected); !r) return r;
      rows.insert_or_assign(item.id, std::move(rejected));
      return {};
    }
    // The item's own content is refused here: it is left out, the rest of the page goes on.
    if (failure.invalid) {
      messages.push_back(engine_detail::fill(kPulledSkipped, pulled_id_prefix(item.id), failure.text));
      return {};
    }
    return std::unexpected(failure.text);
  }

  const ItemHasher hasher(scope.hash_key);
  SyncItemRow next{item.id,
                   std::string(to_text(plain->item.kind())),
                   std::move(*applied),
                   item.version,
                   std::nullopt,
                   std::nullopt,
                   false};
  // The service's copy, sealed under an older team key, won over a local change: the next push
  // seals it again under the current key.
  if (overwrote && scope.team_id && !scope.connect_only && item.key_version < scope.key_version) {
    next.dirty_since = now;
  } else {
    std::string text = item_plain_json(plain->item);
    next.synced_hash = item_hash(hasher, text);
    secret_wipe(text);
  }
  if (auto r = pulled_row_store(ctx, scope.scope, next); !r) return r;
  rows.insert_or_assign(item.id, next);
  if (scope.team_id) {
    const AuditRecord record = item_audit_record(hasher, plain->item);
    auto audited = storage_error_text(
        ctx.db.with([&](Database& db) { return sync_audit_upsert(db, scope.scope, item.id, record); }));
    if (!audited) return audited;
  }
  ++result.pulled;
  return {};
}

}  // namespace zarn
