/*
 * Writes one decoded item to the place its kind belongs: a database row, a known_hosts line, or
 * for a host its row together with key files and stored secrets. items_apply_checked refuses the
 * kinds a team may not carry, then dispatches on the payload type to one apply function, which
 * returns a local reference or an ApplyFailure. Hosts take the longest path, alternating between
 * short database sections and file or credential-store work so that the database lock is not held
 * across the latter. Jump hosts are only recorded along the way, and fix_jump_hosts_after_import
 * links them once the hosts are in.
 */
#include "vault/engine/items_apply.hpp"

#include <mutex>

#include "hosts/groups.hpp"
#include "hosts/host_input.hpp"
#include "hosts/host_row.hpp"
#include "hosts/host_upsert.hpp"
#include "hosts/items.hpp"
#include "keys/certificate.hpp"
#include "platform/small_file.hpp"
#include "proxy/proxy_command.hpp"
#include "secrets/saved_secrets.hpp"
#include "settings/device_settings.hpp"
#include "trust/host_ca.hpp"
#include "trust/known_hosts.hpp"
#include "tunnels/tunnel_record.hpp"
#include "util/clock.hpp"
#include "util/secret_text.hpp"
#include "util/text.hpp"
#include "vault/engine/detail/file_texts.hpp"
#include "vault/engine/detail/format.hpp"

namespace zarn {
using engine_detail::fill;
namespace fs = std::filesystem;

namespace {

using Applied = std::expected<std::string, ApplyFailure>;

// Only an AppError of kind invalid marks the item's content as the cause; other kinds leave the
// flag false, which tells the caller that the device side failed.
std::unexpected<ApplyFailure> failed(const AppError& e) {
  return std::unexpected(ApplyFailure{e.display_text(), e.kind == AppError::Kind::invalid});
}
// A marker, or a file that could not be read or written.
std::unexpected<ApplyFailure> failed(std::string text) {
  return std::unexpected(ApplyFailure{std::move(text)});
}
// What the item itself holds is refused.
std::unexpected<ApplyFailure> refused(std::string text) {
  return std::unexpected(ApplyFailure{std::move(text), true});
}

// Two empty team ids count as the same scope, so a personal item matches a personal host or group.
bool same_scope(const std::optional<std::string>& a, const std::optional<std::string>& b) { return a == b; }

// The host has to be applied before its tunnels, and it must belong to the same scope. A tunnel
// whose host is absent or owned by another team is skipped with a message and leaves no row
// behind.
Applied apply_tunnel(ApplyContext& ctx, const ScopeIdentity& scope, std::string_view id, const TunnelData& t,
                     ApplyOutput& out) {
  return ctx.db.with([&](Database& db) -> Applied {
    auto host = host_get(db, t.host_id);
    if (!host || !same_scope(host->team_id, scope.team_id)) {
      out.messages.push_back(fill(kTunnelHostMissing, t.name));
      return failed(std::string(kApplySkip));
    }
    // The values are given by position, so their order has to follow the fields of Tunnel.
    Tunnel tunnel{std::string(id), t.host_id,    t.name, t.local_port, t.remote_host,
                  t.remote_port,   t.auto_start, t.kind, t.local_host};
    // A shared host must not open a port into this computer's network on its own.
    if (t.kind == TunnelKind::remote && scope.team_id) tunnel.auto_start = false;
    if (auto saved = tunnel_upsert(db, std::move(tunnel)); !saved) return failed(saved.error());
    return std::string(id);
  });
}

Applied apply_snippet(ApplyContext& ctx, const ScopeIdentity& scope, std::string_view id,
                      const SnippetData& s) {
  return ctx.db.with([&](Database& db) -> Applied {
    if (auto saved = snippet_upsert(db, std::string(id), s.name, s.command); !saved)
      return failed(saved.error());
    // The upsert takes no team, so the scope is set in a second step. In a personal scope this
    // writes NULL, which also takes an existing snippet out of a team.
    if (auto moved = snippet_set_team(db, id, scope.team_id); !moved) return failed(moved.error());
    return std::string(id);
  });
}

Applied apply_group(ApplyContext& ctx, const ScopeIdentity& scope, std::string_view id, const GroupData& g) {
  return ctx.db.with([&](Database& db) -> Applied {
    // A conflict on the id updates the existing row in place instead of replacing it, so columns
    // not named here keep their values and hosts keep pointing at the group.
    auto st = db.prepare(
        "INSERT INTO groups (id, name, sort_order) VALUES (?1, ?2, ?3) "
        "ON CONFLICT(id) DO UPDATE SET name = excluded.name, sort_order = excluded.sort_order");
    if (!st) return failed(st.error());
    st->bind(1, id).bind(2, g.name).bind(3, g.sort_order);
    if (auto r = st->run(); !r) return failed(r.error());
    auto team = db.prepare("UPDATE groups SET team_id = ?2 WHERE id = ?1");
    if (!team) return failed(team.error());
    team->bind(1, id);
    // Binds NULL for a personal scope, so an existing group moves to the scope the item came from.
    team->bind_or_null(2, scope.team_id);
    if (auto r = team->run(); !r) return failed(r.error());
    return std::string(id);
  });
}

Applied apply_note(ApplyContext& ctx, const ScopeIdentity& scope, std::string_view id, const NoteData& n) {
  return ctx.db.with([&](Database& db) -> Applied {
    if (auto saved = note_upsert(db, std::string(id), n.title, n.body, scope.team_id); !saved)
      return failed(saved.error());
    // Set regardless of what the upsert did with the team, so a note that already existed ends up
    // in this scope too.
    auto team = db.prepare("UPDATE notes SET team_id = ?2 WHERE id = ?1");
    if (!team) return failed(team.error());
    team->bind(1, id);
    team->bind_or_null(2, scope.team_id);
    if (auto r = team->run(); !r) return failed(r.error());
    return std::string(id);
  });
}

Applied apply_variable(ApplyContext& ctx, const ScopeIdentity& scope, std::string_view id,
                       const VariableData& v) {
  return ctx.db.with([&](Database& db) -> Applied {
    // The team is part of the same statement here, so a new or changed variable has its scope at
    // once.
    auto st = db.prepare(
        "INSERT INTO variables (id, name, value, team_id) VALUES (?1, ?2, ?3, ?4) "
        "ON CONFLICT(id) DO UPDATE SET name = excluded.name, value = excluded.value, team_id = "
        "excluded.team_id");
    if (!st) return failed(st.error());
    st->bind(1, id).bind(2, v.name).bind(3, v.value);
    st->bind_or_null(4, scope.team_id);
    if (auto r = st->run(); !r) return failed(r.error());
    return std::string(id);
  });
}

// Appends a line only if no entry with the same host pattern and key exists, so applying the item
// twice does not grow the file. The reference is returned in both cases. A bad host name is a skip
// with a message, whereas an unreadable key counts as invalid content.
Applied apply_known_host(ApplyContext& ctx, std::string_view id, const KnownHostData& k, ApplyOutput& out) {
  if (!known_host_name_allowed(k.host)) {
    out.messages.push_back(fill(kKnownHostRefused, id.substr(0, 8)));
    return failed(std::string(kApplySkip));
  }
  const auto key = PublicKey::parse(k.key);
  if (!key) return refused(std::string(kServerKeyInvalid));
  const std::string host = known_host_pattern(k.host, k.port);
  // The one lock of every read-modify-write of the file, shared with the trust commands.
  std::lock_guard lock(known_hosts_write_mutex());
  auto lines = read_lines_or_empty(ctx.known_hosts);
  if (!lines) return failed(std::move(lines.error()));
  bool trusted = false;
  // Both sides go through known_host_pattern, so different spellings of the same host and port
  // still match. The key has to match as well: a known host with a different key gets an
  // additional line.
  for (const auto& e : parse_known_host_entries(*lines))
    if (known_host_pattern(e.host, e.port) == host && e.key == *key) trusted = true;
  if (!trusted) {
    lines->push_back(host + " " + key->openssh_line());
    if (auto w = write_lines_atomic(ctx.known_hosts, *lines); !w) return failed(std::move(w.error()));
  }
  // Built from the payload's own values and always with brackets and port, so host example.org on
  // port 22 starts with kh|[example.org]:22| and the key text follows.
  return "kh|[" + k.host + "]:" + std::to_string(k.port) + "|" + k.key;
}

Applied apply_host_ca(ApplyContext& ctx, const HostCaData& c) {
  auto entry = host_ca_validate(c.key, c.patterns);
  if (!entry) return refused(std::move(entry.error()));
  if (auto added = host_ca_append(ctx.known_hosts, *entry); !added) return failed(std::move(added.error()));
  // Uses the patterns as validation returned them but the key as the item gave it, only trimmed.
  return "ca|" + entry->patterns + "|" + trim(c.key);
}

// What a host had before the item, for the reminders of secrets that changed.
struct PreviousSecrets {
  std::optional<std::string> secret;
  std::optional<std::string> proxy_secret;
  std::optional<std::string> key_text;

  // Copying is disabled because each copy would be one more place holding secrets. The destructor
  // wipes the strings that were filled in.
  PreviousSecrets() = default;
  PreviousSecrets(const PreviousSecrets&) = delete;
  PreviousSecrets& operator=(const PreviousSecrets&) = delete;
  ~PreviousSecrets() {
    for (auto* s : {&secret, &proxy_secret, &key_text})
      if (*s) secret_wipe(**s);
  }
};

// Fills `prev` in place: it is wiped where it lives, never left behind in a copy.
void previous_secrets(ApplyContext& ctx, std::string_view id, const std::optional<HostRow>& existing,
                      PreviousSecrets& prev) {
  // A host that is new here has nothing to compare against, so all three stay empty and no
  // reminder is closed later.
  if (!existing) return;
  // The row's flags decide whether the credential store is asked at all. A failed read leaves the
  // field empty, which close_reminders takes as nothing to compare.
  if (existing->has_secret)
    if (auto s = ctx.secrets.get(id)) prev.secret = std::move(*s);
  if (existing->has_proxy_secret)
    if (auto s = ctx.secrets.get(std::string(id) + "#proxy")) prev.proxy_secret = std::move(*s);
  if (existing->key_path) prev.key_text = key_file_text(*existing->key_path);
}

// The key path the host is saved with, writing the key file when its text is new.
std::expected<std::optional<std::string>, std::string> place_key(const fs::path& managed, const HostData& h,
                                                                 const std::optional<HostRow>& existing,
                                                                 const PreviousSecrets& prev) {
  if (!h.key) return std::optional<std::string>{};
  // An unchanged key keeps its present path, which may be a file outside the managed directory. A
  // key that could not be read leaves key_text empty and never equals h.key here, so the managed
  // file is written.
  if (existing && existing->key_path && prev.key_text == h.key) return existing->key_path;
  if (auto w = write_file_atomic(managed, *h.key); !w) return std::unexpected(std::move(w.error()));
  return std::optional<std::string>(managed.string());
}

// The certificate path given to the save: none leaves the stored one, empty clears it.
std::expected<std::optional<std::string>, std::string> place_cert(const fs::path& managed, const HostData& h,
                                                                  const std::optional<std::string>& key_path,
                                                                  const std::optional<HostRow>& existing) {
  // A certificate text that does not parse is treated like a missing one: the stored path is
  // cleared and the host is still saved.
  const auto cert = h.cert ? certificate_text_parse(*h.cert) : std::nullopt;
  if (!cert || !key_path) return std::optional<std::string>("");
  const std::string text = certificate_text(*cert);
  const bool managed_key = fs::path(*key_path) == managed;
  // The certificate is always written next to the managed key path, even if the host uses a key
  // elsewhere, so no file is created in a directory the user picked.
  const fs::path base = managed_key ? fs::path(*key_path) : managed;
  const fs::path file = cert_file_path(base);
  const std::string stored = existing && existing->cert_path ? *existing->cert_path : std::string();
  // When the certificate found for this key already equals the item's, nothing is written and the
  // stored path stays as it is.
  if (auto found = cert_path_for_key(*key_path, stored))
    if (auto old = cert_file_read(*found); old && *old == *cert) return std::optional<std::string>{};
  if (auto w = write_file_atomic(file, text); !w) return std::unexpected(std::move(w.error()));
  // With the managed key h1.key the file is h1.key-cert.pub right beside it, and the stored path
  // is cleared. With a key elsewhere the certificate is not its neighbour, so its full path has to
  // be stored.
  return std::optional<std::string>(managed_key ? std::string() : file.string());
}

// Leaves out what needs more than the payload: key and certificate paths and the group are filled
// in by apply_host, and the jump host is set after the import.
HostInput host_input_of(std::string_view id, const HostData& h) {
  HostInput in;
  in.id = std::string(id);
  in.name = h.name;
  in.hostname = h.hostname;
  in.port = h.port;
  in.username = h.username;
  in.color = h.color;
  in.auth_type = h.auth_type;
  in.kind = h.kind;
  in.agent_forward = h.agent_forward;
  in.prod = h.prod;
  in.compress = h.compress;
  in.sftp_only = h.sftp_only;
  in.sort_order = h.sort_order;
  in.tags = h.tags;
  in.env = h.env;
  // Marked present even if the payload has no value, so that an absent one clears what the row
  // holds.
  in.ai.present = true;
  in.ai.value = h.ai;
  // Always given, so a value the payload lacks clears the local one.
  in.startup = h.startup.value_or("");
  in.notes = h.notes.value_or("");
  in.theme_id = h.theme_id.value_or("");
  in.attach = h.attach.value_or("");
  in.proxy.present = true;
  // An item with a jump host passes on no proxy value. As the field is still marked present, a
  // proxy stored earlier is cleared.
  if (!h.jump_host_id) in.proxy.value = h.proxy;
  return in;
}

// The reminders of secrets the item changed or dropped; failures do not matter here.
void close_reminders(Database& db, std::string_view id, const HostData& h, const PreviousSecrets& prev) {
  const std::int64_t now = system_clock()->unix_seconds();
  auto done = [&](std::string_view kind) { (void)reminders_done_for_host(db, id, kind, now); };
  // The same stored secret is a passphrase for key authentication and a password otherwise, judged
  // by the item's new auth type. A secret the item no longer has also counts as changed.
  if (prev.secret && prev.secret != h.secret) done(h.auth_type == AuthType::key ? "passphrase" : "password");
  if (prev.proxy_secret && prev.proxy_secret != h.proxy_secret) done("proxy");
  // A new key brings its own passphrase, so both reminders are closed.
  if (prev.key_text && prev.key_text != h.key) {
    done("key");
    done("passphrase");
  }
}

Applied apply_host(ApplyContext& ctx, const ScopeIdentity& scope, std::string_view id, const HostData& h) {
  auto managed = host_key_file_path(ctx.keys_dir, id);
  if (!managed) return failed(managed.error());
  // Copies the row out and ends the database section, so the file and credential reads below run
  // without it.
  std::optional<HostRow> existing = ctx.db.with([&](Database& db) -> std::optional<HostRow> {
    auto got = host_get(db, id);
    return got ? std::optional<HostRow>(std::move(*got)) : std::nullopt;
  });

  // Files and the credential store without the database lock.
  PreviousSecrets prev;
  // Must run before place_key and before the secrets are stored, because both overwrite the old
  // values that it reads.
  previous_secrets(ctx, id, existing, prev);
  auto key_path = place_key(*managed, h, existing, prev);
  if (!key_path) return failed(std::move(key_path.error()));
  auto cert_path = place_cert(*managed, h, *key_path, existing);
  if (!cert_path) return failed(std::move(cert_path.error()));

  HostInput in = host_input_of(id, h);
  in.key_path = *key_path;
  in.cert_path = *cert_path;
  auto saved = ctx.db.with([&](Database& db) -> Result<void> {
    if (h.group_id) {
      auto team = group_team_id(db, *h.group_id);
      if (!team) return std::unexpected(team.error());
      // The outer optional tells whether the group exists, the inner one which team it has. A
      // group that is absent or in another scope leaves the host ungrouped and does not fail the
      // item.
      if (*team && same_scope(**team, scope.team_id)) in.group_id = h.group_id;
    }
    if (auto refusal = host_input_validate(in)) return std::unexpected(*refusal);
    // A line from a backup or another device runs here only once this computer's user has
    // confirmed it, as an imported one does; marked before the line is stored.
    if (in.proxy.value && in.proxy.value->type == "command")
      if (auto r = set_device_setting(db, proxy_command_imported_key(id), "1"); !r) return r;
    if (auto r = host_upsert(db, in); !r) return std::unexpected(r.error());
    // Without an os in the item the stored one is left alone, unlike the text fields that are
    // cleared.
    if (h.os)
      if (auto r = host_set_os(db, id, h.os); !r) return r;
    if (auto r = host_set_team(db, id, scope.team_id); !r) return r;
    // The jump host may come later in the same run, so the pair is only noted here for
    // fix_jump_hosts_after_import.
    if (h.jump_host_id)
      ctx.jump_fixups.with([&](auto& pairs) { pairs.emplace_back(std::string(id), *h.jump_host_id); });
    return {};
  });
  if (!saved) return failed(saved.error());

  // The credential store may block (an unlock prompt): no database lock across it.
  const std::string proxy_key = std::string(id) + "#proxy";
  const bool has_secret = h.secret.has_value();
  // A proxy secret counts only if the item also names a proxy; otherwise the stored one is removed
  // below.
  const bool has_proxy_secret = h.proxy && h.proxy_secret;
  auto secret = has_secret ? ctx.secrets.set(id, *h.secret) : ctx.secrets.remove(id);
  // Announced before the result is checked, so a failed attempt is reported as well.
  saved_secrets_changed();
  if (!secret) return failed(secret.error());
  auto proxy = has_proxy_secret ? ctx.secrets.set(proxy_key, *h.proxy_secret) : ctx.secrets.remove(proxy_key);
  if (!proxy) {
    // The first secret has already been stored or removed at this point, so its flag is brought in
    // line before the failure is returned.
    ctx.db.with([&](Database& db) { (void)host_set_has_secret(db, id, has_secret); });
    return failed(proxy.error());
  }
  // The flags follow the credential store, so the row claims a secret only after it was stored.
  // Reminders are closed last, when the new values are in place.
  auto flags = ctx.db.with([&](Database& db) -> Result<void> {
    if (auto r = host_set_has_secret(db, id, has_secret); !r) return r;
    if (auto r = host_set_has_proxy_secret(db, id, has_proxy_secret); !r) return r;
    close_reminders(db, id, h, prev);
    return {};
  });
  if (!flags) return failed(flags.error());
  return std::string(id);
}

}  // namespace

// In a known_hosts line a leading @ starts a marker, # a comment, a comma separates names and
// brackets enclose a host with a port. So a,b is refused, while an IPv6 address such as ::1 passes
// because colons are allowed.
bool known_host_name_allowed(std::string_view host) {
  if (host.empty() || host.front() == '@') return false;
  if (has_white_space(host) || has_control(host) || !is_valid_utf8(host)) return false;
  return host.find_first_of("[],#") == std::string_view::npos;
}

std::expected<std::string, ApplyFailure> items_apply_checked(ApplyContext& ctx, const ScopeIdentity& scope,
                                                             std::string_view id, const ItemData& item,
                                                             ApplyOutput& out) {
  const ItemKind kind = item.kind();
  // Known hosts, host CAs and settings act on the whole device and not on one team's rows, so a
  // team scope may not bring them in. Checked before the dispatch, so nothing has been written
  // yet.
  if (scope.team_id &&
      (kind == ItemKind::known_host || kind == ItemKind::settings || kind == ItemKind::host_ca)) {
    out.messages.emplace_back(kTeamKindRefused);
    return failed(std::string(kApplyReject));
  }
  // One overload per payload type. std::visit needs a match for each alternative, so a kind added
  // to Payload does not compile until it is handled here.
  struct Apply {
    ApplyContext& ctx;
    const ScopeIdentity& scope;
    std::string_view id;
    ApplyOutput& out;
    Applied operator()(const TunnelData& t) const { return apply_tunnel(ctx, scope, id, t, out); }
    Applied operator()(const SnippetData& s) const { return apply_snippet(ctx, scope, id, s); }
    Applied operator()(const GroupData& g) const { return apply_group(ctx, scope, id, g); }
    Applied operator()(const HostData& h) const { return apply_host(ctx, scope, id, h); }
    Applied operator()(const KnownHostData& k) const { return apply_known_host(ctx, id, k, out); }
    Applied operator()(const SettingsData& s) const {
      // Nothing is stored at this point: the value goes to the caller through out, and a later
      // settings item in the same output replaces it.
      out.settings = s.value;
      return std::string("settings");
    }
    Applied operator()(const NoteData& n) const { return apply_note(ctx, scope, id, n); }
    Applied operator()(const VariableData& v) const { return apply_variable(ctx, scope, id, v); }
    Applied operator()(const HostCaData& c) const { return apply_host_ca(ctx, c); }
  };
  return std::visit(Apply{ctx, scope, id, out}, item.data);
}

std::expected<std::string, std::string> items_apply(ApplyContext& ctx, const ScopeIdentity& scope,
                                                    std::string_view id, const ItemData& item,
                                                    ApplyOutput& out) {
  auto applied = items_apply_checked(ctx, scope, id, item, out);
  if (!applied) return std::unexpected(std::move(applied.error().text));
  return std::move(*applied);
}

std::optional<std::string> fix_jump_hosts_after_import(ApplyContext& ctx) {
  // Takes the whole list and leaves it empty, so a second call does not repeat the work. The list
  // is left before the database is entered, since apply_host nests the two the other way round.
  auto pairs = ctx.jump_fixups.with([](auto& list) { return std::exchange(list, {}); });
  return ctx.db.with([&](Database& db) -> std::optional<std::string> {
    for (const auto& [host_id, jump_id] : pairs) {
      // A pair is also dropped if the lookup of the jump host fails, and the loop goes on with the
      // next one.
      if (host_id == jump_id || !host_get(db, jump_id)) continue;
      if (auto r = host_set_jump_host(db, host_id, jump_id); !r) return r.error().display_text();
    }
    return std::nullopt;
  });
}

}  // namespace zarn
