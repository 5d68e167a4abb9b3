/*
 * Writes import candidates to the database as hosts in two passes inside one savepoint. The first
 * pass finds or creates each candidate's group, saves the host with its proxy and OS settings, and
 * queues its jump data under the new id. The second pass runs once all hosts are saved, because a
 * jump host may come later in the same list than the host that needs it. An error from either pass
 * travels up through run to import_apply, which rolls everything back.
 */
#include "import/import_apply.hpp"

#include <array>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>

#include "hosts/groups.hpp"
#include "hosts/host_row.hpp"
#include "hosts/host_upsert.hpp"
#include "import/import_text.hpp"
#include "import/os_key.hpp"
#include "proxy/proxy_command.hpp"
#include "settings/device_settings.hpp"
#include "util/text.hpp"

namespace zarn {
namespace {

// The fallback group for a candidate that names none: cloud sources get their provider's name, and
// a source outside the table, such as "csv", gets no group.
std::optional<std::string> source_group(std::string_view source) {
  static constexpr std::pair<std::string_view, std::string_view> kGroups[] = {
      {"aws", "AWS"},         {"gcp", "Google Cloud"},          {"azure", "Azure"},
      {"hetzner", "Hetzner"}, {"digitalocean", "DigitalOcean"}, {"tailscale", "Tailscale"},
  };
  for (const auto& [s, group] : kGroups)
    if (s == source) return std::string(group);
  return std::nullopt;
}

// Five words pass through as they are and "darwin" becomes "macos", so " Darwin " gives "macos";
// other words are left to os_key_from_distro. Blank text gives none.
std::optional<std::string> os_key(const std::string& os) {
  const std::string word = ascii_lower(trim(os));
  if (word.empty()) return std::nullopt;
  for (std::string_view kept : {"alma", "macos", "linux", "redhat", "windows"})
    if (word == kept) return word;
  if (word == "darwin") return "macos";
  return os_key_from_distro(word);
}

class Apply {
 public:
  Apply(Database& db, const ImportProgress& progress) : db_(db), progress_(progress) {}

  Result<std::uint64_t> run(const std::vector<Candidate>& items) {
    const std::uint64_t total = items.size();
    std::uint64_t done = 0;
    for (const Candidate& c : items) {
      if (auto r = save(c); !r) return std::unexpected(r.error());
      // `done` counts skipped candidates too. A multiple that equals the total is left to the
      // final call after linking: 2000 items report 1000 here and 2000 only once the jumps are
      // set.
      if (++done % kImportProgressEvery == 0 && done < total && progress_) progress_(done, total);
    }
    if (auto r = link_jumps(); !r) return std::unexpected(r.error());
    if (progress_) progress_(total, total);
    return saved_;
  }

 private:
  // The group's name is trimmed before it is cut, looked up and cached: " web" and "web" are
  // one group, as the catalogue would store them.
  Result<std::optional<std::string>> group_for(const Candidate& c) {
    // The second trim is needed because the cut can fall just after a space inside the name and
    // leave it at the end.
    std::optional<std::string> name =
        c.group ? std::optional(trim(utf8_first_chars(trim(*c.group), kImportGroupChars)))
                : source_group(c.source);
    if (!name) return std::optional<std::string>{};
    const std::string key = unicode_lower(*name);
    // A hit spares reading the group list again for each candidate of the same group.
    if (auto hit = cache_.find(key); hit != cache_.end()) return std::optional(hit->second);
    auto groups = groups_list(db_);
    if (!groups) return std::unexpected(groups.error());
    std::optional<std::string> id;
    for (const GroupRow& g : *groups)
      if (!g.team_id && ascii_lower(g.name) == ascii_lower(*name)) {
        // Groups that belong to a team are passed over, so an imported host joins a personal group
        // even when a team has one of the same name.
        id = g.id;
        break;
      }
    if (!id) {
      auto made = ensure_group(db_, std::nullopt, *name);
      if (!made) return std::unexpected(made.error());
      id = made->id;
    }
    cache_.emplace(key, *id);
    return id;
  }

  Result<void> save(const Candidate& c) {
    auto group = group_for(c);
    if (!group) return std::unexpected(group.error());
    const bool telnet = c.kind && *c.kind == "telnet";
    HostInput in;
    in.name = c.name;
    in.hostname = c.hostname;
    in.port = c.port;
    in.username = c.username;
    in.group_id = *group;
    // Indexed by hosts saved, not candidates seen, so a skipped candidate uses up no colour; the
    // eighth saved host (saved_ is 7) starts again at entry 0.
    in.color = std::string(kImportColors[saved_ % kImportColors.size()]);
    in.kind = telnet ? HostKind::telnet : HostKind::ssh;
    in.auth_type = !telnet && c.key_path ? AuthType::key : AuthType::password;
    if (!telnet) {
      in.key_path = c.key_path;
      in.cert_path = c.cert_path;
    }
    if (!c.tags.empty()) in.tags = c.tags;
    // A jump host takes precedence: a candidate with both a jump and a proxy command is saved
    // without the command.
    const bool proxied = !telnet && c.proxy_command && !c.jump;
    if (proxied) in.proxy = {true, HostProxy{.type = "command", .command = *c.proxy_command}};
    // A refused candidate returns success before saved_ and pending_ change, so it is neither
    // counted nor linked and the import goes on.
    if (host_input_validate(in)) return {};
    auto id = host_upsert(db_, in);
    if (!id) return std::unexpected(id.error());
    // The setting's key is built from the host's id, which is known only after the upsert.
    if (proxied)
      if (auto r = set_device_setting(db_, proxy_command_imported_key(*id), kProxyCommandFromImport); !r)
        return r;
    if (c.os)
      if (auto key = os_key(*c.os))
        if (auto r = host_set_os(db_, *id, key); !r) return r;
    pending_.push_back({*id, c.jump, c.jump_host_id});
    ++saved_;
    return {};
  }

  // The hosts are indexed once: by id, and by name or address to the first two hosts that
  // have it, in the list's order (the first may be the host itself).
  Result<void> link_jumps() {
    // Read after the last save, so a jump can lead to a host from this import as well as to one
    // that was there before. The map keys below are views into these rows, which must stay
    // unchanged while the maps are in use.
    auto hosts = hosts_list(db_);
    if (!hosts) return std::unexpected(hosts.error());
    std::unordered_map<std::string_view, std::size_t> by_id;
    std::unordered_map<std::string_view, std::array<std::size_t, 2>> by_word;
    constexpr std::size_t kNone = static_cast<std::size_t>(-1);
    for (std::size_t i = 0; i < hosts->size(); ++i) {
      const HostRow& h = (*hosts)[i];
      by_id.emplace(h.id, i);
      for (std::string_view word : {std::string_view(h.name), std::string_view(h.hostname)}) {
        auto& slot = by_word.try_emplace(word, std::array{kNone, kNone}).first->second;
        // A host whose name equals its address comes by twice under the same word; it must not
        // fill both slots, or the second host with that word would be lost.
        if (slot[0] == i || slot[1] == i) continue;
        if (slot[0] == kNone)
          slot[0] = i;
        else if (slot[1] == kNone)
          slot[1] = i;
      }
    }
    for (const Pending& p : pending_) {
      if (!p.jump) continue;
      const std::string hop = jump_first_hop(*p.jump);
      // The saved host the list showed for the hop's alias comes first; else a host by that name
      // or address.
      const HostRow* via = nullptr;
      // An id that is no longer in the list, or that is the host itself, falls through to the
      // search by word.
      if (p.saved_hop)
        if (auto hit = by_id.find(*p.saved_hop); hit != by_id.end() && (*hosts)[hit->second].id != p.id)
          via = &(*hosts)[hit->second];
      if (!via)
        if (auto hit = by_word.find(hop); hit != by_word.end())
          for (std::size_t i : hit->second)
            if (i != kNone && (*hosts)[i].id != p.id) {
              // Two slots are enough, since at most one of them can be the host itself: for host 4
              // with slots {4, 9}, host 9 is taken. With no match the host stays saved without a
              // jump host.
              via = &(*hosts)[i];
              break;
            }
      if (via)
        if (auto r = host_set_jump_host(db_, p.id, via->id); !r) return r;
    }
    return {};
  }

  Database& db_;
  const ImportProgress& progress_;
  std::map<std::string, std::string> cache_;  // lower-cased group name -> group id
  struct Pending {
    std::string id;  // of the host saved
    std::optional<std::string> jump;
    std::optional<std::string> saved_hop;  // the candidate's jump_host_id
  };
  std::vector<Pending> pending_;
  std::uint64_t saved_ = 0;
};

}  // namespace

Result<std::uint64_t> import_apply(Database& db, const std::vector<Candidate>& items,
                                   const ImportProgress& progress) {
  if (auto r = db.exec_batch("SAVEPOINT import_apply;"); !r) return std::unexpected(r.error());
  auto saved = Apply(db, progress).run(items);
  // ROLLBACK TO undoes the writes but leaves the savepoint open, so the RELEASE after it is needed
  // to close it.
  if (!saved) {
    (void)db.exec_batch("ROLLBACK TO import_apply; RELEASE import_apply;");
    return saved;
  }
  if (auto r = db.exec_batch("RELEASE import_apply;"); !r) {
    (void)db.exec_batch("ROLLBACK TO import_apply; RELEASE import_apply;");
    return std::unexpected(r.error());
  }
  return saved;
}

}  // namespace zarn
