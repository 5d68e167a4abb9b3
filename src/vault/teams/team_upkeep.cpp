/*
 * Runs one pass over the teams the service lists: opens the wraps this device's identity can read,
 * hands team keys to members, and rebuilds the stored view. Member keys are compared with their
 * pins before anything is wrapped, and the resulting set of changed e-mails follows the team
 * through rotation, serving and the view. Rotation comes before serving and updates the team
 * record and keys in place, so the later steps work with the new version. The previously stored
 * view supplies old names and member lists, and is overwritten at the very end. The database lock
 * is taken for short steps and not held across network calls.
 */
#include "vault/teams/team_upkeep.hpp"

#include <sodium.h>

#include <algorithm>
#include <set>
#include <utility>

#include "auth/stored_session.hpp"
#include "core/runtime.hpp"
#include "settings/device_settings.hpp"
#include "util/base64.hpp"
#include "util/text.hpp"
#include "vault/cloudlogs/cloud_log_rekey.hpp"
#include "vault/crypto/crypto_labels.hpp"
#include "vault/crypto/detail/base32.hpp"
#include "vault/engine/detail/format.hpp"
#include "vault/engine/local_store.hpp"
#include "vault/engine/team_local.hpp"
#include "vault/teams/team_access.hpp"
#include "vault/teams/team_context.hpp"
#include "vault/teams/team_purge.hpp"

namespace zarn {
namespace {

// Both prefixes are stored in device_settings: the key builders write them and upkeep_pins_drop
// matches on them, so changing one orphans pins that devices already hold.
constexpr std::string_view kPinPrefix = "team_key_pin:";
constexpr std::string_view kSeenPrefix = "team_key_seen:";
constexpr std::string_view kKeysFailed = "команда: не вдалося видати ключ — {}";
constexpr std::string_view kRotateFailed = "команда: не вдалося змінити ключ — {}";
constexpr std::string_view kKeyChanged =
    "команда «{0}»: ключ учасника {1} змінився — звірте код безпеки й підтвердіть його в картці команди";

std::string upkeep_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ascii_lower_char(c);
  return out;
}

// Must fold letters the same way as upkeep_lower, since pins are looked up by the lowered text
// while entries are matched with this.
bool upkeep_email_matches(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) { return ascii_lower_char(x) == ascii_lower_char(y); });
}

// The member's key as 32 bytes, or none.
std::optional<std::array<std::uint8_t, 32>> upkeep_member_key(const TeamMember& m) {
  // An absent key, undecodable Base64 and a wrong length all end the same way: the member gets no
  // pin, no wrap and no safety code.
  if (!m.public_key) return std::nullopt;
  auto bytes = base64_decode(*m.public_key);
  if (!bytes || bytes->size() != 32) return std::nullopt;
  std::array<std::uint8_t, 32> key{};
  std::copy(bytes->begin(), bytes->end(), key.begin());
  return key;
}

std::string upkeep_b64(std::span<const std::uint8_t> bytes) { return base64_encode(bytes); }

// Compares every listed member key (but the user's own) with its pin; the first sight pins it.
// The lower-cased e-mails whose key differs from the pin. The caller holds the database lock.
std::set<std::string> upkeep_pins_check(Database& db, const TeamInfo& team, const std::string& own_key,
                                        const std::optional<std::string>& own_email) {
  std::set<std::string> changed;
  for (const TeamMember& m : team.members) {
    const auto key = upkeep_member_key(m);
    if (!key) continue;
    // Encoding the decoded bytes again gives one spelling per key, so the text comparisons with
    // the own key and the pin compare key bytes.
    const std::string listed = upkeep_b64(*key);
    // Either match marks the user's own entry. Without a known e-mail the key alone has to do.
    if (listed == own_key || (own_email && upkeep_email_matches(m.email, *own_email))) continue;
    const std::string email = upkeep_lower(m.email);
    const std::string pin_key = team_key_pin_key(team.id, email);
    // Two layers: the outer result is a failed read, the inner optional is a pin that does not
    // exist yet.
    auto pin = device_setting_get(db, pin_key);
    if (!pin) continue;  // unreadable: neither trusted nor pinned this run
    if (!*pin) {
      (void)set_device_setting(db, pin_key, listed);
      continue;
    }
    // The listed key is the pinned one again, so the seen note goes; otherwise a later
    // confirmation could pin a key the list no longer gives.
    if (**pin == listed) {
      (void)set_device_setting(db, team_key_seen_key(team.id, email), std::nullopt);
      continue;
    }
    (void)set_device_setting(db, team_key_seen_key(team.id, email), listed);
    // The pin itself is left alone, so the mismatch is found again on the next run until the new
    // key is confirmed or the list returns to the pinned one.
    changed.insert(email);
  }
  return changed;
}

// The pins of a team this device no longer keeps. A failure leaves them for the next purge.
void upkeep_pins_drop(Database& db, std::string_view team_id) {
  for (std::string_view prefix : {kPinPrefix, kSeenPrefix}) {
    // The closing ":" keeps team "a1" from also matching the rows of team "a12".
    const std::string start = std::string(prefix) + std::string(team_id) + ":";
    // A substr comparison, not LIKE, because "_" in the prefixes would act as a wildcard there.
    auto st = db.prepare("DELETE FROM device_settings WHERE substr(key, 1, ?2) = ?1");
    if (st) (void)st->bind(1, std::string_view(start)).bind(2, static_cast<std::int64_t>(start.size())).run();
  }
}

// A copy of the members without the public keys that must not get a wrap.
std::vector<TeamMember> upkeep_trusted(const std::vector<TeamMember>& members,
                                       const std::set<std::string>& changed) {
  // The key is removed, not the member: team_key_member_wraps passes over entries without a key,
  // while the other fields stay available to the caller.
  std::vector<TeamMember> out = members;
  for (TeamMember& m : out)
    if (changed.contains(upkeep_lower(m.email))) m.public_key.reset();
  return out;
}

// Members waiting for the key who got a wrap now hold it; one whose key changed got none.
void upkeep_mark_served(TeamInfo& team, const std::vector<MemberWrap>& wraps) {
  // The exact e-mail comparison is enough because each wrap copies the e-mail from a member entry
  // of the same team. Changes the record in memory, which the view is built from later.
  for (TeamMember& m : team.members)
    if (m.status == "waiting_key" &&
        std::ranges::any_of(wraps, [&](const MemberWrap& w) { return w.email == m.email; }))
      m.status = "active";
}

// A new key for the team. True once the service took it and the team record and keys carry it.
asio::awaitable<bool> upkeep_rotate(Runtime& runtime, AppState& app, const ManagedStates& states,
                                    const RemoteContext& ctx, const IdentityKeyPair& identity,
                                    const std::optional<std::string>& own_email, TeamInfo& team,
                                    TeamKeys& keys, const std::set<std::string>& changed,
                                    std::vector<std::string>& errors) {
  const Key32* current = keys.find(team.key_version);
  if (current == nullptr) co_return false;
  // A team at version 4 gets its new key as version 5, and that number goes into the wraps, the
  // sealed name and the request alike. The record stays at 4 until the service accepts.
  const std::int64_t version = team.key_version + 1;
  Key32 fresh = key_random();
  std::string name;
  // The name is sealed under one key version, so it has to be read with the old key before it can
  // be sealed under the new one.
  if (auto sealed = base64_decode(team.meta))
    if (auto opened = team_meta_open(*current, team.id, team.key_version, *sealed)) name = std::move(*opened);

  // The user's own wrap goes to the identity's key whatever the list says, or this account
  // would lose the team's data sealed under the new key.
  const std::string own_key = upkeep_b64(identity.public_key);
  std::vector<TeamMember> members;
  bool self_listed = false;
  for (const TeamMember& m : upkeep_trusted(team.members, changed)) {
    // Someone still invited gets no wrap here; once the list shows them as waiting for the key,
    // upkeep_serve_waiting provides it.
    if (m.status == "invited") continue;
    TeamMember r = m;
    // Three ways to recognise the user: the account e-mail, the owner's e-mail when the account's
    // is unknown (rotation runs only for an owner), or the identity's own key.
    const bool self = (own_email && upkeep_email_matches(m.email, *own_email)) ||
                      (!own_email && upkeep_email_matches(m.email, team.owner_email)) ||
                      (m.public_key && *m.public_key == own_key);
    if (self) {
      // Two entries can both match, one by e-mail and one by key. The first is kept, so the user
      // gets a single wrap.
      if (self_listed) continue;
      self_listed = true;
      r.public_key = own_key;
    }
    members.push_back(std::move(r));
  }
  // The list may lack the user altogether; an entry is made up so that the new key is still
  // wrapped to this identity.
  if (!self_listed) {
    TeamMember me;
    me.email = own_email ? *own_email : team.owner_email;
    me.role = "owner";
    me.status = "active";
    me.public_key = own_key;
    members.push_back(std::move(me));
  }
  auto wraps = team_key_member_wraps(fresh, team.id, version, members);
  if (!wraps) {
    errors.push_back(std::move(wraps.error()));
    co_return false;
  }
  // Last check before sending: the wraps carry re-encoded keys, so own_key compares directly.
  // Without an own wrap the rotation is given up while the old key is still current.
  if (std::ranges::none_of(*wraps, [&](const MemberWrap& w) { return w.public_key == own_key; }))
    co_return false;
  const std::string meta = upkeep_b64(team_meta_seal(fresh, team.id, version, name));
  auto path = team_path(team.id, "/rotate");
  if (!path) co_return false;
  nlohmann::json body = {{"key_version", version}, {"meta", meta}, {"wraps", member_wraps_to_json(*wraps)}};
  auto sending = remote_request(runtime, ctx, "POST", std::move(*path), std::move(body));
  auto sent = co_await std::move(sending);
  if (!sent) {
    const RemoteError& e = sent.error();
    // A stale_key conflict ends the attempt without a message. As with other failures, team and
    // keys still hold the old version, so the caller can go on with it.
    if (!(e.kind == RemoteError::Kind::conflict && e.message == "stale_key"))
      errors.push_back(engine_detail::fill(kRotateFailed, remote_error_display(e)));
    co_return false;
  }
  // Has to finish before the insert below, which moves `fresh` away; until then `keys` holds just
  // the earlier versions.
  auto rekey = cloud_log_team_rekey(runtime, ctx, team.id, keys, version, fresh, errors);
  co_await std::move(rekey);
  team_keys_insert(keys, version, std::move(fresh));
  team.key_version = version;
  team.meta = meta;
  team.needs_rotation = false;
  // Those served by the rotation stop waiting here, so upkeep_serve_waiting does not send them a
  // second wrap in the same run.
  upkeep_mark_served(team, *wraps);
  // Every uploaded item goes up again, sealed under the new key.
  const std::int64_t now = clock_of(states)->unix_seconds();
  // Clearing synced_hash makes the item count as not uploaded. COALESCE keeps an older mark: an
  // item dirty since 1000 stays at 1000, a clean one gets `now`. Items deleted locally or still at
  // version 0 are left as they are.
  app.db.with([&](Database& db) {
    auto st = db.prepare(
        "UPDATE sync_items SET synced_hash = NULL, dirty_since = COALESCE(dirty_since, ?2) "
        "WHERE scope = ?1 AND local_deleted = 0 AND version > 0");
    if (st) (void)st->bind(1, std::string_view(team.id)).bind(2, now).run();
  });
  co_return true;
}

// The current key to members who joined and wait for it.
asio::awaitable<void> upkeep_serve_waiting(Runtime& runtime, const RemoteContext& ctx, TeamInfo& team,
                                           const TeamKeys& keys, const std::set<std::string>& changed,
                                           std::vector<std::string>& errors) {
  // Looked up again here because a rotation just before may have changed both the version and the
  // key.
  const Key32* current = keys.find(team.key_version);
  if (current == nullptr) co_return;
  std::vector<TeamMember> waiting;
  for (const TeamMember& m : upkeep_trusted(team.members, changed))
    if (m.status == "waiting_key" && m.public_key) waiting.push_back(m);
  if (waiting.empty()) co_return;
  auto wraps = team_key_member_wraps(*current, team.id, team.key_version, waiting);
  if (!wraps) {
    errors.push_back(std::move(wraps.error()));
    co_return;
  }
  // A waiting member whose key does not decode yields no wrap, so there may be nothing to send.
  if (wraps->empty()) co_return;
  auto path = team_path(team.id, "/keys");
  if (!path) co_return;
  nlohmann::json body = {{"key_version", team.key_version}, {"wraps", member_wraps_to_json(*wraps)}};
  auto sending = remote_request(runtime, ctx, "POST", std::move(*path), std::move(body));
  auto sent = co_await std::move(sending);
  if (!sent) {
    errors.push_back(engine_detail::fill(kKeysFailed, remote_error_display(sent.error())));
    co_return;
  }
  // Done only after the service accepted the wraps. After a failure the members stay
  // "waiting_key", and a later run can try again.
  upkeep_mark_served(team, *wraps);
}

// Built from the record as rotation and serving left it, so versions, meta and statuses are the
// new ones.
TeamView upkeep_team_view(const TeamInfo& team, const TeamKeys& keys, const TeamsView& previous,
                          const std::set<std::string>& changed) {
  TeamView v;
  v.id = team.id;
  v.role = team.role;
  v.owner_email = team.owner_email;
  v.logs_all = team.logs_all;
  v.expires_at = team.expires_at;
  const Key32* current = keys.find(team.key_version);
  v.has_key = current != nullptr;
  bool named = false;
  if (current != nullptr)
    if (auto sealed = base64_decode(team.meta))
      if (auto opened = team_meta_open(*current, team.id, team.key_version, *sealed)) {
        v.name = std::move(*opened);
        named = true;
      }
  // When the name cannot be opened, for instance while the current key is not held, the one from
  // the stored view is shown on. A name that did open wins even if it is empty.
  if (!named)
    if (const TeamView* before = teams_view_find(previous, team.id)) v.name = before->name;
  for (const TeamMember& m : team.members) {
    MemberView mv;
    mv.email = m.email;
    mv.name = m.name;
    mv.role = m.role;
    mv.status = m.status;
    if (auto key = upkeep_member_key(m)) mv.code = identity_safety_code(*key);
    mv.expires_at = m.expires_at;
    // This flag is what team_member_key_pin_confirm later clears in the stored view.
    mv.key_changed = changed.contains(upkeep_lower(m.email));
    v.members.push_back(std::move(mv));
  }
  return v;
}

std::string upkeep_key_changed_text(const TeamView& team, std::string_view email) {
  std::string out(kKeyChanged);
  const std::string name = team.name.empty() ? team.id : team.name;
  // The text must contain both markers: replace throws when find comes back with npos. A team
  // without a name is shown by its id.
  out.replace(out.find("{0}"), 3, name);
  out.replace(out.find("{1}"), 3, email);
  return out;
}

}  // namespace

// One failed wrap discards those already made, so callers never send a partial set by mistake.
// Members without a usable key are passed over, so the result can be shorter than the input and
// must be matched by e-mail, not by index.
std::expected<std::vector<MemberWrap>, std::string> team_key_member_wraps(
    const Key32& team_key, std::string_view team_id, std::int64_t version,
    const std::vector<TeamMember>& members) {
  std::vector<MemberWrap> out;
  for (const TeamMember& m : members) {
    const auto key = upkeep_member_key(m);
    if (!key) continue;
    auto wrap = team_key_wrap(team_key, team_id, version, *key);
    if (!wrap) return std::unexpected(m.email + ": " + format_crypto_error(wrap.error()));
    out.push_back({m.email, upkeep_b64(wrap->epk), upkeep_b64(*key), upkeep_b64(wrap->wrapped)});
  }
  return out;
}

nlohmann::json member_wraps_to_json(const std::vector<MemberWrap>& wraps) {
  // Starting from array() makes an empty list serialise as [] and not as null.
  nlohmann::json out = nlohmann::json::array();
  for (const MemberWrap& w : wraps)
    out.push_back({{"email", w.email}, {"epk", w.epk}, {"public_key", w.public_key}, {"wrapped", w.wrapped}});
  return out;
}

std::string identity_safety_code(std::span<const std::uint8_t, 32> public_key) {
  std::array<std::uint8_t, crypto_hash_sha256_BYTES> digest{};
  crypto_hash_sha256_state state;
  crypto_hash_sha256_init(&state);
  // The label goes in ahead of the key, so the digest differs from a plain SHA-256 of the same 32
  // bytes. Changing it changes the code people compare between devices.
  crypto_hash_sha256_update(&state, reinterpret_cast<const unsigned char*>(labels::kSafetyCode.data()),
                            labels::kSafetyCode.size());
  crypto_hash_sha256_update(&state, public_key.data(), public_key.size());
  crypto_hash_sha256_final(&state, digest.data());
  std::string plain;
  plain.reserve(16);
  // Ten bytes are 80 bits, which at five bits a character gives exactly 16 characters with no
  // remainder.
  detail::base32_append(std::span<const std::uint8_t>(digest.data(), 10), plain);
  std::string out;
  for (std::size_t i = 0; i < plain.size(); i += 4) {
    // Spaces go in before positions 4, 8 and 12, so the finished code is 19 characters long.
    if (i > 0) out += ' ';
    out += plain.substr(i, 4);
  }
  return out;
}

// The e-mail is lowered so that a change of letter case in the list still finds the same pin.
std::string team_key_pin_key(std::string_view team_id, std::string_view email) {
  return std::string(kPinPrefix) + std::string(team_id) + ":" + upkeep_lower(email);
}

std::string team_key_seen_key(std::string_view team_id, std::string_view email) {
  return std::string(kSeenPrefix) + std::string(team_id) + ":" + upkeep_lower(email);
}

// The new pin is written before the seen note is cleared. If clearing fails, the next run finds
// pin and list equal and clears the note itself. With no seen key nothing is pinned, yet the flag
// in the view is still cleared.
Result<void> team_member_key_pin_confirm(Database& db, std::string_view team_id, std::string_view email) {
  const std::string seen_key = team_key_seen_key(team_id, email);
  auto seen = device_setting_get(db, seen_key);
  if (!seen) return std::unexpected(seen.error());
  if (*seen) {
    auto pinned = set_device_setting(db, team_key_pin_key(team_id, email), **seen);
    if (!pinned) return pinned;
    auto cleared = set_device_setting(db, seen_key, std::nullopt);
    if (!cleared) return cleared;
  }
  // The whole view is read, changed and written back, which is why the caller's lock must cover
  // the call.
  TeamsView view = teams_view_load(db);
  bool touched = false;
  for (TeamView& t : view.teams)
    if (t.id == team_id)
      for (MemberView& m : t.members)
        if (m.key_changed && upkeep_email_matches(m.email, email)) {
          m.key_changed = false;
          touched = true;
        }
  if (touched) teams_view_store(db, view);
  return {};
}

asio::awaitable<RemoteResult<TeamsUpkeep>> team_keys_upkeep(Runtime& runtime, const ManagedStates& states,
                                                            AppState& app, VaultState& vault,
                                                            const RemoteContext& ctx,
                                                            const IdentityKeyPair& identity,
                                                            std::vector<std::string>& errors) {
  auto fetching = teams_fetch(runtime, ctx);
  auto fetched = co_await std::move(fetching);
  if (!fetched) co_return std::unexpected(std::move(fetched.error()));
  TeamsList list = std::move(*fetched);
  // Read before anything is stored: it provides fallback names, the last server offset and the
  // member lists that departures are measured against.
  const TeamsView previous = app.db.with([](Database& db) { return teams_view_load(db); });

  const auto clock = clock_of(states);
  std::int64_t server_offset = previous.server_offset;
  if (list.now) {
    server_time_anchor_set(*clock, *list.now);
    // Service time minus local time: 1000 against a clock showing 940 stores 60. A list without a
    // time keeps the offset from the previous view.
    server_offset = *list.now - clock->unix_seconds();
  }

  // The account's e-mail tells the user's own member entry apart; the session store may wait.
  auto session_task = [&states]() -> std::optional<std::string> {
    auto loaded = stored_session_load(states);
    if (!loaded || !*loaded) return std::nullopt;
    return (*loaded)->account.email;
  };
  // Waiting on the blocking pool keeps a slow session store off the coroutine's thread. No session
  // leaves the e-mail empty, and the own entry is then found by key.
  const std::optional<std::string> own_email = co_await runtime.blocking(std::move(session_task));
  const std::string own_key = upkeep_b64(identity.public_key);

  TeamsUpkeep result;
  for (TeamInfo& team : list.teams) {
    TeamKeys keys = team_keys_unwrap(team, identity);
    // Runs for teams the user does not manage too, so their members are pinned and a changed key
    // shows in the view.
    const std::set<std::string> changed =
        app.db.with([&](Database& db) { return upkeep_pins_check(db, team, own_key, own_email); });
    const bool manages = team.role == "owner" || team.role == "admin";
    // Wrapping needs the current key itself; a manager who does not hold it yet can neither serve
    // nor rotate.
    if (manages && keys.find(team.key_version) != nullptr) {
      if (team.role == "owner" && team.needs_rotation) {
        auto rotating =
            upkeep_rotate(runtime, app, states, ctx, identity, own_email, team, keys, changed, errors);
        (void)co_await std::move(rotating);
      }
      // Runs whether or not the rotation succeeded, with whichever version `team` and `keys` now
      // hold.
      auto serving = upkeep_serve_waiting(runtime, ctx, team, keys, changed, errors);
      co_await std::move(serving);
    }
    TeamView view = upkeep_team_view(team, keys, previous, changed);
    // Only an owner or admin wraps keys, and only they can confirm the new one.
    if (manages)
      for (const TeamMember& m : team.members)
        if (changed.contains(upkeep_lower(m.email))) errors.push_back(upkeep_key_changed_text(view, m.email));
    // The keys are moved out here, so the view has to be built first. A team whose current key is
    // missing still appears in the view but gets no access entry.
    if (view.has_key)
      result.access.emplace(team.id, TeamAccess{team.role, std::move(keys), team.key_version});
    result.view.teams.push_back(std::move(view));
  }

  // Teams no longer listed leave this device.
  std::set<std::string> listed;
  for (const TeamView& t : result.view.teams) listed.insert(t.id);
  // If the ids cannot be read the list is empty and nothing is purged in this run.
  const std::vector<std::string> in_use = app.db.with([](Database& db) {
    auto ids = team_ids_in_use(db);
    return ids ? std::move(*ids) : std::vector<std::string>{};
  });
  std::vector<std::string> gone;
  for (const std::string& id : in_use)
    if (!listed.contains(id)) gone.push_back(id);
  if (!gone.empty()) {
    // On the blocking pool: the credential store may take seconds.
    auto purge = [&states, &app, &vault, &gone] {
      StoreHostSecrets secrets(states);
      for (const std::string& id : gone) {
        // Called outside db.with because it takes the database lock itself; the pins are dropped
        // afterwards under a lock of their own.
        team_local_purge(app.db, secrets, vault.keys_dir, id);
        app.db.with([&](Database& db) { upkeep_pins_drop(db, id); });
      }
      return true;
    };
    (void)co_await runtime.blocking(std::move(purge));
  }

  // Members who left a team the user runs: the secrets they could read want changing.
  const std::int64_t now = clock->unix_seconds();
  app.db.with([&](Database& db) {
    for (const TeamView& t : result.view.teams) {
      if (t.role != "owner" && t.role != "admin") continue;
      const TeamView* before = teams_view_find(previous, t.id);
      // A team missing from the previous view has no earlier members to compare with.
      if (before == nullptr) continue;
      for (const MemberView& m : before->members) {
        // Someone who was merely invited or waiting for the key causes no reminder when they
        // disappear.
        if (m.status != "active") continue;
        const bool still = std::ranges::any_of(
            t.members, [&](const MemberView& n) { return upkeep_email_matches(n.email, m.email); });
        if (!still) (void)secret_reminders_add(db, t.id, m.email, now);
      }
    }
  });

  for (const TeamInvite& i : list.invites)
    result.view.invites.push_back({i.team_id, i.invited_by, i.created_at, i.expires_at});
  result.view.deleted = list.deleted;
  // Made by the same function as the members' codes, so what the user reads out matches what
  // others see for this key.
  result.view.my_code = identity_safety_code(identity.public_key);
  result.view.server_offset = server_offset;
  // Stored after the reminders were worked out; this view becomes `previous` in the next run.
  app.db.with([&](Database& db) { teams_view_store(db, result.view); });
  co_return result;
}

}  // namespace zarn
