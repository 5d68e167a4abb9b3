// The managed states every command shares: AppState, AuthState, VaultState, FontsState and
// UpdateState, and the process-wide lock flag. Each lock guards one member and is held only
// for that member's own operation; the database mutex is taken by every SQL statement.
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <shared_mutex>
#include <string>
#include <vector>

#include "core/database.hpp"
#include "secrets/saved_secrets.hpp"
#include "sessions/session_registry.hpp"
#include "util/guarded.hpp"

namespace zarn {

// Set while the application is locked; commands that test it refuse with "Zarn заблоковано".
inline std::atomic<bool> APP_LOCKED{false};

// Records owned by the areas that fill these maps; the maps start empty here.
struct EditSession;
struct RunningTunnel;
struct TunnelLink;
struct PendingHostKey;
struct PromptSlot;
struct VaultKey;
struct FoundUpdate;

template <typename V>
using ById = std::map<std::string, std::shared_ptr<V>>;

// Keyboard-interactive questions waiting for the page's answers, by request id.
using PendingPrompts = Guarded<ById<PromptSlot>>;

// The running tunnels and the shared SSH links they ride on, under one lock.
struct TunnelMaps {
  ById<RunningTunnel> running;
  ById<TunnelLink> links;
};

// The ids of the session logs open for writing: a reader (the size pass, the cloud upload)
// leaves those alone. Shared with each open log, which takes its id out when it finishes.
using OpenLogs = Guarded<std::set<std::string>>;

struct LogState {
  std::filesystem::path logs_dir;
  std::shared_ptr<OpenLogs> open = std::make_shared<OpenLogs>();
};

struct AppState {
  explicit AppState(Database database, const std::filesystem::path& data_dir);

  const std::filesystem::path data_dir;
  const std::filesystem::path edit_dir;
  const std::filesystem::path known_hosts_path;
  // The tunnel registry; the tasks that watch and reconnect links hold it too.
  const std::shared_ptr<Guarded<TunnelMaps>> tunnels = std::make_shared<Guarded<TunnelMaps>>();
  // Waits before each reconnect of a lost tunnel link (the last one repeats), and how often a
  // link is looked at. Set at start-up; tests shorten them before any tunnel starts.
  std::vector<std::chrono::milliseconds> link_backoff{std::chrono::seconds(2), std::chrono::seconds(5),
                                                      std::chrono::seconds(10), std::chrono::seconds(20),
                                                      std::chrono::seconds(30)};
  std::chrono::milliseconds link_check_interval{std::chrono::seconds(1)};
  // Shared: a waiting question holds it too, to take its own entry out when it ends.
  const std::shared_ptr<PendingPrompts> pending_prompts = std::make_shared<PendingPrompts>();
  LogState log_state;
  // This device's saved passwords, for the checks of typed commands.
  SavedSecretsCache saved_secrets;
  Guarded<ById<EditSession>> edit_sessions;
  // The database mutex: every SQL statement of the program runs inside db.with(...).
  Guarded<Database> db;
  // Every live terminal session of every kind, and the saved host each was opened for.
  SessionRegistry sessions;
  Guarded<ById<const PendingHostKey>> pending_host_keys;
  Guarded<ById<std::atomic<bool>>> transfers;
  // Local files that running downloads are writing now, so two never write one file.
  Guarded<std::set<std::string>> local_downloads;
};

// Sign-in settings fixed by the build, and the cancel signal of a sign-in in progress.
struct AuthState {
  std::string auth_url;
  std::string token_url;
  std::string service_base;
  std::string client_id;
  std::string client_secret;  // empty for a public client; never logged or sent to the page
  Guarded<std::function<void()>> login_cancel;
};

struct VaultState {
  explicit VaultState(std::filesystem::path keys) : keys_dir(std::move(keys)) {}
  const std::filesystem::path keys_dir;
  Guarded<std::shared_ptr<const VaultKey>> unlocked;
};

struct FontsState {
  explicit FontsState(std::filesystem::path fonts) : fonts_dir(std::move(fonts)) {}
  const std::filesystem::path fonts_dir;
  std::mutex lock;  // serialises the font operations and "fonts.json"
};

// The update found by the last check; empty until one is found.
struct UpdateState {
  Guarded<std::shared_ptr<const FoundUpdate>> found;
};

}  // namespace zarn
