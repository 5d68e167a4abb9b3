/*
 * Gathers the objects of one scope from the database, the credential store, the key files and the
 * known-hosts file into one flat list of vault items. The database lists are copied out first,
 * under a single hold, and the slower reads then work from those copies. Rows bring their own ids,
 * while trusted keys, CAs and the settings get one computed from a reference text and the scope's
 * ids key. A host whose key file cannot be used is set aside with a message, but a failing list,
 * store or known-hosts read gives up the whole result, since a shortened list would look like
 * deletions to a caller that compares.
 */
#include "vault/engine/snapshot.hpp"

#include <algorithm>
#include <set>

#include "hosts/groups.hpp"
#include "hosts/host_row.hpp"
#include "hosts/items.hpp"
#include "keys/key_file.hpp"
#include "trust/host_ca.hpp"
#include "trust/known_hosts.hpp"
#include "tunnels/tunnel_record.hpp"
#include "util/secret_text.hpp"
#include "util/text.hpp"
#include "vault/engine/detail/file_texts.hpp"
#include "vault/engine/detail/format.hpp"

namespace zarn {
using engine_detail::fill;

namespace {

struct Lists {
  std::vector<GroupRow> groups;
  std::vector<HostRow> hosts;
  std::vector<SnippetRow> snippets;
  std::vector<Tunnel> tunnels;
  std::vector<NoteRow> notes;
  std::vector<VariableRow> variables;
};

Result<Lists> read_lists(Database& db) {
  Lists l;
  // Moves one list into its place or hands back its error. The calls in the braces below all run
  // before the loop looks at the first result, so one failing list does not stop the others from
  // being read; the error returned is the first in the order written.
  auto take = [](auto got, auto& into) -> Result<void> {
    if (!got) return std::unexpected(got.error());
    into = std::move(*got);
    return {};
  };
  for (auto r : {take(groups_list(db), l.groups), take(hosts_list(db), l.hosts),
                 take(snippets_list(db), l.snippets), take(tunnels_list(db), l.tunnels),
                 take(notes_list(db), l.notes), take(variables_list(db), l.variables)})
    if (!r) return std::unexpected(r.error());
  return l;
}

// Decodes without a passphrase: an encrypted key, or one of a kind this program does not sign
// in with, is still a private key.
bool reads_as_private_key(const std::string& text) {
  auto loaded = key_text_load(text, std::nullopt);
  return loaded || loaded.error().kind != KeyDecodeError::Kind::unreadable;
}

// Copies what the row itself holds. The two secrets, the key text and the certificate are not set
// here, because vault_snapshot has to fetch them from the credential store or from disk.
HostData host_payload(const HostRow& h) {
  HostData d;
  d.name = h.name;
  d.hostname = h.hostname;
  d.port = h.port;
  d.username = h.username;
  d.group_id = h.group_id;
  d.color = h.color;
  d.auth_type = h.auth_type;
  d.jump_host_id = h.jump_host_id;
  d.agent_forward = h.agent_forward;
  d.kind = h.kind;
  d.prod = h.prod;
  d.sort_order = h.sort_order;
  d.os = h.os;
  d.tags = h.tags;
  d.startup = h.startup;
  d.env = h.env;
  d.proxy = h.proxy;
  d.notes = h.notes;
  d.theme_id = h.theme_id;
  d.compress = h.compress;
  d.attach = h.attach;
  d.sftp_only = h.sftp_only;
  d.ai = h.ai;
  return d;
}

}  // namespace

std::string derive_item_id(const ScopeIdentity& scope, std::string_view local_ref) {
  // The exact bytes of the reference decide the id, so changing how vault_snapshot spells a
  // reference would give the same object a new id.
  auto mac =
      hmac_sha256(scope.ids_key.span(),
                  std::span(reinterpret_cast<const std::uint8_t*>(local_ref.data()), local_ref.size()));
  // Sets the version digit to 4 and the top two bits of byte 8 to binary 10, as a version 4 UUID
  // needs. A byte 0xC7 becomes 0x47 at index 6 and 0x87 at index 8.
  mac[6] = static_cast<std::uint8_t>((mac[6] & 0x0F) | 0x40);
  mac[8] = static_cast<std::uint8_t>((mac[8] & 0x3F) | 0x80);
  // 8-4-4-4-12 digits of the first 16 bytes.
  const std::string hex = engine_detail::hex_lower(std::span(mac).first(16));
  return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) + "-" +
         hex.substr(20);
}

std::expected<VaultSnapshot, std::string> vault_snapshot(ApplyContext& ctx, const ScopeIdentity& scope,
                                                         const std::optional<nlohmann::json>& settings,
                                                         std::vector<std::string>& messages) {
  auto lists = ctx.db.with([](Database& db) { return read_lists(db); });
  if (!lists) return std::unexpected(lists.error().display_text());
  // Two empty optionals compare equal, so the personal scope picks exactly the rows without a
  // team.
  auto in_scope = [&](const std::optional<std::string>& team) { return team == scope.team_id; };

  VaultSnapshot snap;
  auto add = [&](std::string id, std::string local_ref, Payload payload) {
    snap.items.push_back(LocalItem{std::move(id), std::move(local_ref), ItemData{std::move(payload)}});
  };
  // Tunnels are chosen by the host they belong to, so the ids must be collected before the tunnel
  // loop. A host skipped later for its key file is in this set too, so its tunnels still go out.
  std::set<std::string> host_ids;
  for (const auto& h : lists->hosts)
    if (in_scope(h.team_id)) host_ids.insert(h.id);

  for (const auto& n : lists->notes)
    if (in_scope(n.team_id)) add(n.id, n.id, NoteData{n.title, n.body});
  for (const auto& v : lists->variables)
    if (in_scope(v.team_id)) add(v.id, v.id, VariableData{v.name, v.value});
  for (const auto& t : lists->tunnels)
    if (host_ids.contains(t.host_id))
      add(t.id, t.id,
          TunnelData{t.host_id, t.name, t.local_port, t.remote_host, t.remote_port, t.auto_start, t.kind,
                     t.local_host});
  for (const auto& s : lists->snippets)
    if (in_scope(s.team_id)) add(s.id, s.id, SnippetData{s.name, s.command});
  for (const auto& g : lists->groups)
    if (in_scope(g.team_id)) add(g.id, g.id, GroupData{g.name, g.sort_order});

  // Secrets and files are read without the database lock. The secrets in one read where the
  // store can list (one get each costs several round trips on the bus), and only when a host
  // of the scope has one, so a snapshot without them never touches the store.
  auto wants_secret = [&](const HostRow& h) { return h.has_secret || (h.has_proxy_secret && h.proxy); };
  // While this is empty, `secret` below asks the store for one key at a time.
  std::optional<HostSecretTable> table;
  if (std::any_of(lists->hosts.begin(), lists->hosts.end(),
                  [&](const HostRow& h) { return in_scope(h.team_id) && wants_secret(h); })) {
    auto all = ctx.secrets.get_all();
    if (!all) return std::unexpected(all.error().display_text());
    table = std::move(*all);
  }
  auto secret = [&](const std::string& key) { return table ? table->get(key) : ctx.secrets.get(key); };
  for (const auto& h : lists->hosts) {
    if (!in_scope(h.team_id)) continue;
    HostData d = host_payload(h);
    if (h.has_secret) {
      auto s = secret(h.id);
      if (!s) return std::unexpected(s.error().display_text());
      d.secret = std::move(*s);
      // A moved-from optional stays engaged, so this still runs after the move, on the string left
      // behind; a short text held inline is copied by a move rather than handed over.
      if (*s) secret_wipe(**s);
    }
    if (h.has_proxy_secret && h.proxy) {
      // The proxy's secret lies in the same store under a suffixed key: host `h1` uses `h1` and
      // `h1#proxy`.
      auto s = secret(h.id + "#proxy");
      if (!s) return std::unexpected(s.error().display_text());
      d.proxy_secret = std::move(*s);
      if (*s) secret_wipe(**s);
    }
    // The payload takes the text of the key, as a path means nothing on another device. Without
    // usable text the whole host is left out instead of going out without its key.
    if (h.auth_type == AuthType::key && h.key_path) {
      d.key = key_file_text(*h.key_path);
      if (!d.key) {
        messages.push_back(fill(kKeyFileUnreadable, h.name));
        snap.skipped.push_back(h.id);
        continue;
      }
      // The path may name any file of the user's: only a private key leaves this computer.
      if (!reads_as_private_key(*d.key)) {
        secret_wipe(*d.key);
        messages.push_back(fill(fill(kKeyFileNotAKey, h.name), *h.key_path));
        snap.skipped.push_back(h.id);
        continue;
      }
      // The certificate is optional: if none is found or it cannot be read, the host goes out with
      // its key alone.
      if (auto path = cert_path_for_key(*h.key_path, h.cert_path.value_or("")))
        if (auto cert = cert_file_read(*path)) d.cert = certificate_text(*cert);
    }
    add(h.id, h.id, std::move(d));
  }

  // A team's snapshot ends here and never opens the known-hosts file.
  if (scope.team_id) return snap;
  const KnownHosts file(ctx.known_hosts);
  auto entries = file.entries();
  if (!entries) return std::unexpected(std::move(entries.error()));
  for (const auto& e : *entries) {
    // Host `box` on port 22 gives `kh|[box]:22|` followed by the key line. As the key is part of
    // the reference, a changed host key becomes a new item, not a new state of the old one.
    const std::string key = trim(e.key.openssh_line());
    std::string ref = "kh|[" + e.host + "]:" + std::to_string(e.port) + "|" + key;
    add(derive_item_id(scope, ref), ref, KnownHostData{e.host, e.port, key});
  }
  auto cas = host_cas_load(ctx.known_hosts);
  if (!cas) return std::unexpected(std::move(cas.error()));
  for (const auto& ca : *cas) {
    // The comment joins the key before the reference is built, so editing a CA's comment or its
    // patterns changes its id as well.
    std::string key = ca.key.openssh_line();
    if (!ca.comment.empty()) key += " " + ca.comment;
    key = trim(key);
    std::string ref = "ca|" + ca.patterns + "|" + key;
    add(derive_item_id(scope, ref), ref, HostCaData{ca.patterns, key});
  }
  if (settings) add(derive_item_id(scope, "settings"), "settings", SettingsData{*settings});
  return snap;
}

}  // namespace zarn
