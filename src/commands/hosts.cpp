// Host and group commands: list, save, delete, reveal a secret, groups and order.
#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>

#include "commands/detail/host_secrets.hpp"
#include "commands/registry.hpp"
#include "core/state.hpp"
#include "hosts/audit_outbox.hpp"
#include "hosts/groups.hpp"
#include "hosts/host_row.hpp"
#include "hosts/host_upsert.hpp"
#include "hosts/team_rules.hpp"
#include "lock/app_lock.hpp"
#include "secrets/secret_store.hpp"
#include "settings/device_settings.hpp"
#include "tunnels/tunnel_registry.hpp"
#include "util/clock.hpp"
#include "util/text.hpp"
#include "vault/vault_state.hpp"

namespace zarn {
namespace {

using json = Json;

std::optional<std::string> host_input_check(const nlohmann::json& v) {
  auto in = host_input_from_arg(v);
  if (!in) return in.error();
  return std::nullopt;
}

// ---- list_hosts ----

// With `limit` one page of the list, so that a long list reaches the page in parts it parses
// between frames; without it the whole list. Read on the runtime, not the window's thread,
// which drives the page's frames; not on the blocking pool either, where keyring calls may
// wait for long.
asio::awaitable<Result<json>> list_hosts(Invocation call) {
  const auto offset = call.args.optional_signed("offset");
  const auto limit = call.args.optional_signed("limit");
  if (offset.value_or(0) < 0 || limit.value_or(1) < 1 || (offset && !limit)) {
    co_return std::unexpected(
        AppError::invalid_error("offset must be 0 or more and limit 1 or more, with a limit"));
  }
  auto hosts = call.state<AppState>().db.with(
      [&](Database& db) { return limit ? hosts_list_page(db, offset.value_or(0), *limit) : hosts_list(db); });
  if (!hosts) co_return error_of(hosts);
  json out = json::array();
  for (const HostRow& h : *hosts) out.push_back(host_row_serialize(h));
  co_return out;
}

// ---- save_host ----

// What a save does with one credential entry, decided before the store is touched.
enum class EntryStep { keep, clear, set };

struct SecretPlan {
  std::optional<std::string> key, proxy_key;  // none: the id names no entry
  EntryStep host = EntryStep::keep, proxy = EntryStep::keep;
  bool had_proxy_secret = false;
  // Whether a saved secret was replaced by a different one (its reminder is then done).
  bool host_changed = false, proxy_changed = false;
};

// The checks against the rows already there; answers the row being replaced, if any.
Result<std::optional<HostRow>> save_host_checks(Database& db, const HostInput& in) {
  std::optional<HostRow> before;
  if (in.id) {
    auto existing = host_get(db, *in.id);
    if (existing) {
      if (auto denied = team_write_denied(db, existing->team_id))
        return std::unexpected(AppError::invalid_error(*denied));
      if (existing->kind != in.kind)
        return std::unexpected(
            AppError::invalid_error("Тип підключення наявного хоста змінити не можна — створіть новий"));
      before = std::move(*existing);
    } else if (existing.error().kind != AppError::Kind::not_found) {
      // Only a host that is not there may be created under this id; a failed read must
      // not let the save overwrite a row it could not check.
      return std::unexpected(existing.error());
    }
  }
  if (in.group_id) {
    auto team = group_team_id(db, *in.group_id);
    if (!team) return std::unexpected(team.error());
    if (auto denied = team_write_denied(db, team->value_or(std::nullopt)))
      return std::unexpected(AppError::invalid_error(*denied));
  }
  if (in.jump_host_id) {
    auto jump = host_get(db, *in.jump_host_id);
    if (jump && jump->kind != HostKind::ssh)
      return std::unexpected(AppError::invalid_error("Посередником може бути лише SSH-хост"));
  }
  if (in.id && in.jump_host_id) {
    std::string current = *in.jump_host_id;
    for (int read_hosts = 0;; ++read_hosts) {
      if (current == *in.id)
        return std::unexpected(AppError::invalid_error("Ланцюжок хостів-посередників замкнений у коло"));
      if (read_hosts == 10) break;
      auto hop = host_get(db, current);
      if (!hop || !hop->jump_host_id) break;
      current = *hop->jump_host_id;
    }
  }
  return before;
}

// The secret steps of a save: password or passphrase, then proxy password. `written` is the
// row as the save will write it (its proxy as stored).
Result<SecretPlan> plan_secrets(const HostInput& in, const std::optional<HostRow>& before,
                                const HostRow& written) {
  SecretPlan plan;
  // Keys are built only from ids that can name nothing but their own entries.
  auto secret_key = host_secret_key(written.id);
  auto proxy_key = proxy_secret_key(written.id);
  const bool needs_store = (in.secret && in.kind != HostKind::serial) || in.proxy_secret ||
                           (before && (before->has_secret || before->has_proxy_secret));
  if (needs_store && (!secret_key || !proxy_key))
    return std::unexpected(secret_key ? proxy_key.error() : secret_key.error());
  if (secret_key) plan.key = *secret_key;
  if (proxy_key) plan.proxy_key = *proxy_key;
  // A serial host never stores a password.
  const std::optional<std::string> secret = in.kind == HostKind::serial ? std::nullopt : in.secret;
  if (!secret) {
    if (before && before->auth_type != in.auth_type) plan.host = EntryStep::clear;
  } else {
    plan.host = secret->empty() ? EntryStep::clear : EntryStep::set;
  }
  plan.had_proxy_secret = written.has_proxy_secret;
  const auto& proxy = written.proxy;
  if (proxy && proxy->type != "command" && !trim(proxy->username).empty()) {
    if (in.proxy_secret) plan.proxy = in.proxy_secret->empty() ? EntryStep::clear : EntryStep::set;
  } else if (written.has_proxy_secret) {
    plan.proxy = EntryStep::clear;
  }
  return plan;
}

// Sets or removes one entry; `had_one`: the row says a secret is saved, so a set compares.
Result<void> store_step(const ManagedStates& states, EntryStep step, const std::optional<std::string>& key,
                        const std::optional<std::string>& secret, bool had_one, bool& changed) {
  if (step == EntryStep::keep || !key) return {};
  if (step == EntryStep::clear) return secret_store_delete(states, *key);
  if (had_one) {
    auto stored = secret_store_get(states, *key);
    changed = !stored || !*stored || **stored != *secret;
  }
  return secret_store_set(states, *key, *secret);
}

// The row, its secret flags and the reminders the new secrets settle, in one savepoint.
Result<json> write_host(Database& db, const HostInput& in, const SecretPlan& plan) {
  const std::int64_t now = system_clock()->unix_seconds();
  auto before = save_host_checks(db, in);
  if (!before) return error_of(before);
  auto id = host_upsert(db, in);
  if (!id) return error_of(id);
  if (plan.host != EntryStep::keep)
    if (auto r = host_set_has_secret(db, *id, plan.host == EntryStep::set); !r) return error_of(r);
  if (plan.host_changed)
    if (auto r =
            reminders_done_for_host(db, *id, in.auth_type == AuthType::key ? "passphrase" : "password", now);
        !r)
      return error_of(r);
  const auto& was = *before;
  if (was && was->key_path && (!in.key_path || *in.key_path != *was->key_path)) {
    if (auto r = reminders_done_for_host(db, *id, "key", now); !r) return error_of(r);
    if (auto r = reminders_done_for_host(db, *id, "passphrase", now); !r) return error_of(r);
  }
  if (plan.proxy != EntryStep::keep)
    if (auto r = host_set_has_proxy_secret(db, *id, plan.proxy == EntryStep::set); !r) return error_of(r);
  if (plan.proxy_changed)
    if (auto r = reminders_done_for_host(db, *id, "proxy", now); !r) return error_of(r);
  auto saved = host_get(db, *id);
  if (!saved) return error_of(saved);
  return json(host_row_serialize(*saved));
}

// Runs `body` in a savepoint: kept when it succeeds, undone when it fails.
Result<json> in_savepoint(Database& db, const char* name, const std::function<Result<json>()>& body) {
  const std::string n(name);
  if (auto r = db.exec_batch("SAVEPOINT " + n + ";"); !r) return error_of(r);
  auto out = body();
  if (!out) {
    (void)db.exec_batch("ROLLBACK TO " + n + "; RELEASE " + n + ";");
    return out;
  }
  if (auto r = db.exec_batch("RELEASE " + n + ";"); !r) return error_of(r);
  return out;
}

// The credential store may take seconds, so it is called with the database free: the plan is
// read from a trial write that is undone, the entries are changed, and only then the row is
// written with its flags. A failing store leaves the row as it was.
Result<json> save_host_blocking(ManagedStates& states, AppState& app, const HostInput& in) {
  std::lock_guard turn(host_secrets_turn());
  auto planned = app.db.with([&](Database& db) -> Result<std::pair<std::optional<HostRow>, SecretPlan>> {
    auto before = save_host_checks(db, in);
    if (!before) return std::unexpected(before.error());
    std::optional<SecretPlan> plan;
    auto trial = in_savepoint(db, "save_host_trial", [&]() -> Result<json> {
      auto id = host_upsert(db, in);
      if (!id) return error_of(id);
      auto written = host_get(db, *id);
      if (!written) return error_of(written);
      auto p = plan_secrets(in, *before, *written);
      if (!p) return error_of(p);
      plan = std::move(*p);
      // Never kept: the row is written once its secrets are in the store.
      return std::unexpected(AppError::invalid_error("trial"));
    });
    if (!plan) return std::unexpected(trial.error());
    return std::pair{std::move(*before), std::move(*plan)};
  });
  if (!planned) return error_of(planned);
  auto& [before, plan] = *planned;
  const std::optional<std::string> secret = in.kind == HostKind::serial ? std::nullopt : in.secret;
  if (auto r =
          store_step(states, plan.host, plan.key, secret, before && before->has_secret, plan.host_changed);
      !r)
    return error_of(r);
  if (auto r = store_step(states, plan.proxy, plan.proxy_key, in.proxy_secret, plan.had_proxy_secret,
                          plan.proxy_changed);
      !r)
    return error_of(r);
  return app.db.with(
      [&](Database& db) { return in_savepoint(db, "save_host", [&] { return write_host(db, in, plan); }); });
}

asio::awaitable<Result<json>> save_host(Invocation call) {
  auto read = host_input_from_arg(call.args.json("input"));
  if (!read) co_return std::unexpected(AppError::invalid_error(read.error()));
  if (auto bad = host_input_validate(*read)) co_return std::unexpected(*bad);
  // A new host gets its id now: its entries are named by it before the row exists.
  if (!read->id) read->id = uuid_v4();
  auto job = [&call, &in = *read] { return save_host_blocking(call.states, call.state<AppState>(), in); };
  co_return co_await run_on_own_thread(std::move(job));
}

// ---- delete_host ----

// On a thread of its own: the entries go with the database free, as in a save.
Result<json> delete_host_blocking(Invocation& call, const std::string& id) {
  std::lock_guard turn(host_secrets_turn());
  auto& state = call.state<AppState>();
  // Only a host that is not there goes on unchecked: a row that cannot be read has team
  // rights nobody checked.
  auto checked = state.db.with([&](Database& db) -> Result<void> {
    auto host = host_get(db, id);
    if (!host) {
      if (host.error().kind == AppError::Kind::not_found) return {};
      return std::unexpected(host.error());
    }
    if (auto denied = team_write_denied(db, host->team_id))
      return std::unexpected(AppError::invalid_error(*denied));
    return {};
  });
  if (!checked) return error_of(checked);
  // An id that cannot name a credential entry has none to remove.
  for (auto key : {host_secret_key(id), proxy_secret_key(id)})
    if (key)
      if (auto r = secret_store_delete(call.states, *key); !r) return error_of(r);
  // Key files are named by host ids the program made; any other id cannot name a file.
  if (is_uuid(id)) {
    std::error_code ignored;
    std::filesystem::remove(call.state<VaultState>().keys_dir / (id + ".key"), ignored);
  }
  // Its tunnels stop before its row goes, so no reconnect finds the host half gone.
  tunnels_stop_for_host(call.state<TunnelRegistry>(), id);
  auto deleted = state.db.with([&](Database& db) -> Result<void> {
    auto st = db.prepare("DELETE FROM hosts WHERE id = ?1");
    if (!st) return std::unexpected(st.error());
    st->bind(1, id);
    return st->run();
  });
  if (!deleted) return error_of(deleted);
  return nullptr;
}

asio::awaitable<Result<json>> delete_host(Invocation call) {
  const std::string& id = call.args.text("id");
  auto job = [&call, &id] { return delete_host_blocking(call, id); };
  co_return co_await run_on_own_thread(std::move(job));
}

// ---- host_reveal_secret ----

json reveal_reply(std::optional<std::string> secret, std::optional<std::string> need,
                  std::int64_t attempts_left, std::int64_t wait_seconds) {
  json o;
  o["secret"] = secret ? json(*secret) : json(nullptr);
  o["need"] = need ? json(*need) : json(nullptr);
  o["attempts_left"] = attempts_left;
  o["wait_seconds"] = wait_seconds;
  return o;
}

asio::awaitable<Result<json>> host_reveal_secret(Invocation call) {
  const std::string& id = call.args.text("hostId");
  auto& state = call.state<AppState>();
  auto host = state.db.with([&](Database& db) { return host_get(db, id); });
  if (!host) co_return error_of(host);
  if (!host->has_secret)
    co_return std::unexpected(AppError::invalid_error("Для цього хоста немає збереженого пароля"));
  if (state.db.with([&](Database& db) { return team_secret_denied(db, host->team_id); }))
    co_return std::unexpected(AppError::invalid_error(
        "З роллю «Лише підключення» пароль хоста команди не показується — лише підключення"));
  // A set-up lock asks for its PIN or password first; every wrong one counts as an attempt.
  std::optional<std::string> confirm = call.args.optional_text("confirm");
  const std::int64_t now = clock_of(call.states)->unix_seconds();
  auto gate = state.db.with([&](Database& db) -> Result<std::optional<json>> {
    auto reply = lock_confirm_gate(db, confirm, now);
    if (!reply) return std::unexpected(reply.error());
    if (!*reply) return std::optional<json>{};
    json o;
    o["secret"] = nullptr;
    for (auto& [k, v] : (*reply)->items()) o[k] = v;
    return std::optional<json>(std::move(o));
  });
  if (confirm) secret_wipe(*confirm);
  if (!gate) co_return error_of(gate);
  if (*gate) co_return std::move(**gate);
  auto key = host_secret_key(id);
  if (!key) co_return error_of(key);
  auto job = [&call, &key] { return secret_store_get(call.states, *key); };
  auto secret = co_await run_on_own_thread(std::move(job));
  if (!secret) co_return error_of(secret);
  if (!*secret) co_return std::unexpected(secret_not_found_error());
  audit_outbox_add(call.app, call.states, state, *host, "secret.reveal", std::nullopt, std::nullopt);
  co_return reveal_reply(std::move(**secret), std::nullopt, 5, 0);
}

// ---- groups and order ----

Result<json> list_groups(Invocation& call) {
  auto groups = call.state<AppState>().db.with([](Database& db) { return groups_list(db); });
  if (!groups) return error_of(groups);
  json out = json::array();
  for (const GroupRow& g : *groups) out.push_back(group_row_serialize(g));
  return out;
}

Result<json> save_group(Invocation& call) {
  const auto id = call.args.optional_text("id");
  const std::string& name = call.args.text("name");
  return call.state<AppState>().db.with([&](Database& db) -> Result<json> {
    if (id) {
      auto team = group_team_id(db, *id);
      if (!team) return error_of(team);
      if (auto denied = team_write_denied(db, team->value_or(std::nullopt)))
        return std::unexpected(AppError::invalid_error(*denied));
    }
    auto g = ensure_group(db, id, name);
    if (!g) return error_of(g);
    return json(group_row_serialize(*g));
  });
}

Result<json> delete_group(Invocation& call) {
  const std::string& id = call.args.text("id");
  const std::int64_t now = clock_of(call.states)->unix_seconds();
  return call.state<AppState>().db.with([&](Database& db) -> Result<json> {
    const LockStatusHold hold(db, now);
    auto team = group_team_id(db, id);
    if (!team) return error_of(team);
    if (auto denied = team_write_denied(db, team->value_or(std::nullopt)))
      return std::unexpected(AppError::invalid_error(*denied));
    if (auto r = group_delete(db, id); !r) return error_of(r);
    return nullptr;
  });
}

Result<json> reorder_hosts(Invocation& call) {
  const auto& ids = call.args.texts("ids");
  const std::int64_t now = clock_of(call.states)->unix_seconds();
  return call.state<AppState>().db.with([&](Database& db) -> Result<json> {
    const LockStatusHold hold(db, now);
    for (const auto& id : ids)
      if (auto host = host_get(db, id))
        if (auto denied = team_write_denied(db, host->team_id))
          return std::unexpected(AppError::invalid_error(*denied));
    if (auto r = hosts_reorder(db, ids); !r) return error_of(r);
    return nullptr;
  });
}

}  // namespace

std::mutex& host_secrets_turn() {
  static std::mutex turn;
  return turn;
}

void register_host_commands(CommandRegistry& r) {
  r.add_async("list_hosts", list_hosts);
  r.add_async("save_host", save_host, {{"input", host_input_check}});
  r.add_async("delete_host", delete_host);
  r.add_async("host_reveal_secret", host_reveal_secret);
  r.add_sync("list_groups", list_groups);
  r.add_sync("save_group", save_group);
  r.add_async("delete_group", on_blocking_pool(delete_group));
  r.add_async("reorder_hosts", on_blocking_pool(reorder_hosts));
}

}  // namespace zarn
