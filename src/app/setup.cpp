/*
 * Gets the program ready to serve commands. app_setup makes the data folder, opens and migrates
 * the database in it, reads the lock and the log retention from the device settings, starts two
 * detached threads that clear old logs and old edit folders, and then places the shared states.
 * The first failing step returns its text, and by then no state has been placed. The settings
 * readers do not fail: a bad retention counts as 30 days, and a lock that cannot be read counts as
 * locked.
 */
#include "app/setup.hpp"

#include <sys/stat.h>

#include <charconv>
#include <cstdlib>
#include <system_error>

#include "auth/stored_session.hpp"
#include "core/build_settings.hpp"
#include "core/schema.hpp"
#include "core/state.hpp"
#include "edit/remote_edit.hpp"
#include "fonts/user_fonts.hpp"
#include "logs/log_store.hpp"
#include "logs/session_log.hpp"
#include "net/dial_guard.hpp"
#include "platform/known_folders.hpp"
#include "platform/threads.hpp"
#include "secrets/saved_secrets.hpp"
#include "sessions/session_registry.hpp"
#include "settings/device_settings.hpp"
#include "sftp/transfer.hpp"
#include "ssh/prompts.hpp"
#include "trust/pending_host_key.hpp"
#include "tunnels/tunnel_registry.hpp"
#include "util/start_trace.hpp"
#include "vault/vault_state.hpp"

namespace zarn {
namespace fs = std::filesystem;

namespace {

constexpr std::uint32_t kDefaultLogsDays = 30;
constexpr std::uint32_t kMaxLogsDays = 3650;
constexpr auto kEditMaxAge = std::chrono::seconds(86400);

// A test build (the one that dials only loopback) may point sign-in and the service at a
// stand-in and trust its CA; the shipped program keeps what it was built with.
void take_test_override(const char* name, std::string& value) {
  if (!dialling_only_loopback()) return;
  // An empty variable counts as unset, so it cannot blank out a built-in value.
  if (const char* v = std::getenv(name); v != nullptr && v[0] != '\0') value = v;
}

std::expected<void, std::string> make_private_dir(const fs::path& dir) {
  std::error_code ec;
  // A folder that already exists is no error, so each start gets past this and the chmod below
  // sets the mode again.
  fs::create_directories(dir, ec);
  if (ec) return std::unexpected("cannot create " + dir.string() + ": " + ec.message());
  // Hosts, keys and logs live here: other local users get nothing.
  if (::chmod(dir.c_str(), 0700) != 0)
    return std::unexpected("cannot restrict " + dir.string() + ": " + std::generic_category().message(errno));
  return {};
}

// One pass over the logs folder beside the rest of the start; nothing waits for it. It holds
// only the folder and the ids of the logs open for writing, which it leaves alone.
std::expected<void, std::string> start_log_retention(const LogState& logs, std::uint32_t days,
                                                     std::shared_ptr<Clock> clock) {
  // The lambda owns copies of the state and the clock, because a detached thread may still run
  // when app_setup and its locals are gone.
  auto started = platform::spawn_thread("", 0, platform::ThreadMode::detached,
                                        [logs, days, clock] { logs_retention_run(logs, days, *clock); });
  if (!started) return std::unexpected("failed to spawn thread: " + started.error());
  return {};
}

}  // namespace

std::expected<fs::path, std::string> app_data_dir(const AppContext& ctx) {
  auto base = platform::user_data_dir();
  if (!base) return std::unexpected(base.error());
  return *base / ctx.identifier;
}

// "45" and "+45" give 45 and "3650" gives 3650, while "", "0", "3651", "-5", " 7" and "7d" all
// give 30.
std::uint32_t parse_logs_days(const std::optional<std::string>& stored) {
  if (!stored) return kDefaultLogsDays;
  std::string_view s = *stored;
  // Only one plus is dropped, so "++5" still reaches from_chars with a sign and falls back to the
  // default.
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return kDefaultLogsDays;
  std::uint32_t days = 0;
  // A number too large for 32 bits sets `ec`, and trailing text leaves `end` short of the end:
  // "30d" stops at the d. The test below needs both.
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), days);
  // from_chars accepts neither signs nor spaces here, so only digits pass.
  if (ec != std::errc() || end != s.data() + s.size()) return kDefaultLogsDays;
  // The settings' own range: a stored 0 must not expire every log at the next start.
  if (days < 1 || days > kMaxLogsDays) return kDefaultLogsDays;
  return days;
}

// A failed read gives the default as well, so trouble with this one setting does not stop the
// start.
std::uint32_t read_logs_days(Database& db) {
  auto stored = device_setting_get(db, "logs_days");
  return stored ? parse_logs_days(*stored) : kDefaultLogsDays;
}

// The outer layer of `hash` is the read, the inner one the stored value. Only a read that worked
// and found nothing starts unlocked, so a database error cannot skip the lock.
bool starts_locked(Database& db) {
  auto hash = device_setting_get(db, "lock_hash");
  return !hash || hash->has_value();
}

void edit_dir_cleanup(const fs::path& edit_dir, std::chrono::system_clock::time_point now) {
  std::error_code ec;
  fs::directory_iterator it(edit_dir, ec);
  // A folder that does not exist yet ends here too: there is nothing to remove.
  if (ec) return;
  // increment(ec) reports a read error where a plain ++ would throw it.
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return;
    struct stat st {};
    // lstat looks at a symbolic link itself, so a link to a folder fails the directory test below
    // and stays.
    if (::lstat(it->path().c_str(), &st) != 0) continue;
    // Each edit has a folder of its own; anything else here is not ours to remove.
    if (!S_ISDIR(st.st_mode)) continue;
    const auto changed = std::chrono::system_clock::from_time_t(st.st_mtim.tv_sec) +
                         std::chrono::duration_cast<std::chrono::system_clock::duration>(
                             std::chrono::nanoseconds(st.st_mtim.tv_nsec));
    // With `now` at 100000 s, a folder changed at 13599 s is 86401 s old and goes; one changed at
    // 13600 s is exactly a day old and stays.
    if (now - changed > kEditMaxAge) {
      std::error_code ignored;
      fs::remove_all(it->path(), ignored);
    }
  }
}

bool app_states_placed(const ManagedStates& states) {
  return states.has<AppState, LogState, SessionRegistry, TunnelRegistry, PendingPrompts, PendingHostKeys,
                    SavedSecretsCache, EditSessions, Transfers, LocalDownloads>();
}

std::expected<void, std::string> app_setup(ManagedStates& states, const AppContext& ctx) {
  auto dir = app_data_dir(ctx);
  if (!dir) return std::unexpected(dir.error());
  if (auto made = make_private_dir(*dir); !made) return made;

  auto db = Database::open(*dir / "zarn.db");
  if (!db) return std::unexpected(db.error().display_text());
  start_trace("database open");
  if (auto migrated = migrate_schema(*db); !migrated) return std::unexpected(migrated.error().display_text());
  start_trace("schema migrated");

  // The flag is only raised here; an unlocked start leaves it as it was.
  if (starts_locked(*db)) APP_LOCKED.store(true);
  // Both settings are read while `db` is still usable: the next step moves it into AppState.
  const std::uint32_t logs_days = read_logs_days(*db);

  auto state = std::make_shared<AppState>(std::move(*db), *dir);
  auto logs = std::make_shared<LogState>(LogState{*dir / "logs"});

  // Both threads start before the first state is placed, so a failed start returns with nothing
  // placed.
  if (auto started = start_log_retention(*logs, logs_days, clock_of(states)); !started) return started;
  // The path is copied out of the state, so the thread needs nothing else of AppState.
  auto cleanup = platform::spawn_thread("", 0, platform::ThreadMode::detached, [edit = state->edit_dir] {
    edit_dir_cleanup(edit, std::chrono::system_clock::now());
  });
  if (!cleanup) return std::unexpected("failed to spawn thread: " + cleanup.error());

  states.place(std::move(state));
  states.place(std::move(logs));
  states.place(std::make_shared<SessionRegistry>());
  states.place(std::make_shared<TunnelRegistry>());
  states.place(std::make_shared<PendingPrompts>());
  states.place(std::make_shared<PendingHostKeys>());
  states.place(std::make_shared<SavedSecretsCache>());
  states.place(std::make_shared<EditSessions>());
  states.place(std::make_shared<Transfers>());
  states.place(std::make_shared<LocalDownloads>());
  // Filled in and overridden before it is placed, so nobody can find it with half of its
  // addresses.
  auto auth = std::make_shared<AuthState>();
  auth->authorize_url = build::oauth_auth_url;
  auth->token_url = build::oauth_token_url;
  auth->service_base = build::service_base;
  auth->client_id = build::oauth_client_id;
  auth->client_secret = build::oauth_client_secret;
  take_test_override("ZARN_TEST_SERVICE_BASE", auth->service_base);
  take_test_override("ZARN_TEST_OAUTH_CLIENT_ID", auth->client_id);
  take_test_override("ZARN_TEST_OAUTH_AUTH_URL", auth->authorize_url);
  take_test_override("ZARN_TEST_OAUTH_TOKEN_URL", auth->token_url);
  take_test_override("ZARN_TEST_CA_FILE", auth->ca_file);
  states.place(std::move(auth));
  states.place(std::make_shared<VaultState>(*dir / "keys"));
  states.place(std::make_shared<FontsState>(*dir / "fonts"));
  return {};
}

}  // namespace zarn
