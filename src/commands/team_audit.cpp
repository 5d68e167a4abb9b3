// The team audit trail read back: one page for the audit views, the whole trail (up to 100
// pages) for the CSV export. The service's events are opened here with the keys this account
// holds; the page fetch and the key fetch never overlap a database lock.
#include "vault/teams/team_audit.hpp"

#include <filesystem>
#include <utility>

#include "commands/registry.hpp"
#include "core/runtime.hpp"
#include "core/state.hpp"
#include "hosts/teams_view.hpp"
#include "platform/plain_files.hpp"
#include "util/secret_text.hpp"
#include "vault/teams/audit_export.hpp"
#include "vault/teams/team_context.hpp"
#include "vault/vault_state.hpp"

namespace zarn {
namespace {

// Whatever the service says, an export asks for no more pages than this.
constexpr int kAuditExportPages = 100;

// The local name lookup of the event opening: the lock for one query, an error as no row.
AuditNameLookup audit_local_names(AppState& app) {
  return [&app](std::string_view scope, std::string_view item_id) -> std::optional<AuditItemName> {
    auto found = app.db.with([&](Database& db) { return audit_item_name(db, scope, item_id); });
    return found ? std::move(*found) : std::nullopt;
  };
}

asio::awaitable<Result<TeamContext>> team_audit_context(Invocation& call) {
  auto opening = team_context_open(call.runtime, call.states, call.state<VaultState>(),
                                   call.state<AppState>(), call.state<AuthState>());
  auto ctx = co_await std::move(opening);
  co_return ctx;
}

asio::awaitable<Result<Json>> team_audit(Invocation call) {
  auto ctx = co_await team_audit_context(call);
  if (!ctx) co_return error_of(ctx);
  const std::string team_id = call.args.text("teamId");
  if (auto path = team_path(team_id); !path) co_return error_of(path);
  auto fetch = team_audit_fetch(call.runtime, ctx->remote, team_id, call.args.optional_signed("before"),
                                call.args.optional_text("itemId"));
  auto page = co_await std::move(fetch);
  if (!page) co_return std::unexpected(audit_page_error(std::move(page.error())));
  auto keys_fetch = audit_team_keys(call.runtime, ctx->remote, team_id, *ctx->identity);
  auto keys = co_await std::move(keys_fetch);
  if (!keys) co_return std::unexpected(audit_page_error(std::move(keys.error())));
  const AuditNameLookup lookup = audit_local_names(call.state<AppState>());
  Json events = Json::array();
  for (const AuditEvent& e : page->events)
    events.push_back(audit_event_view_json(audit_event_open(team_id, *keys, e, lookup)));
  Json reply;
  reply["events"] = std::move(events);
  reply["more"] = page->more;
  reply["keep_days"] = page->keep_days;
  co_return reply;
}

asio::awaitable<Result<Json>> team_audit_export(Invocation call) {
  auto ctx = co_await team_audit_context(call);
  if (!ctx) co_return error_of(ctx);
  const std::string team_id = call.args.text("teamId");
  if (auto path = team_path(team_id); !path) co_return error_of(path);
  auto keys_fetch = audit_team_keys(call.runtime, ctx->remote, team_id, *ctx->identity);
  auto keys = co_await std::move(keys_fetch);
  if (!keys) co_return std::unexpected(audit_page_error(std::move(keys.error())));
  AppState& app = call.state<AppState>();
  const AuditNameLookup lookup = audit_local_names(app);
  std::vector<AuditEventView> events;
  std::optional<std::int64_t> before;
  for (int n = 0; n < kAuditExportPages; ++n) {
    auto fetch = team_audit_fetch(call.runtime, ctx->remote, team_id, before, std::nullopt);
    auto page = co_await std::move(fetch);
    if (!page) co_return std::unexpected(audit_page_error(std::move(page.error())));
    for (const AuditEvent& e : page->events) events.push_back(audit_event_open(team_id, *keys, e, lookup));
    if (page->events.empty() || !page->more) break;
    before = page->events.back().id;
  }
  const std::string team_name = app.db.with([&](Database& db) {
    const TeamsView view = teams_view_load(db);
    for (const TeamView& t : view.teams)
      if (t.id == team_id) return t.name;
    return std::string();
  });
  auto write = [path = std::filesystem::path(call.args.text("path")),
                text = audit_export_render(call.args.text("lang"), team_name, events)]() mutable {
    auto written = platform::plain_file_replace(path, text);
    // Names, addresses and who did what: not left behind in freed memory.
    secret_wipe(text);
    return written;
  };
  auto written = co_await call.runtime.blocking(std::move(write));
  if (!written) co_return std::unexpected(AppError::invalid_error("Не вдалося зберегти: " + written.error()));
  co_return static_cast<std::int64_t>(events.size());
}

}  // namespace

void register_team_audit_commands(CommandRegistry& r) {
  r.add_async("team_audit", team_audit);
  r.add_async("team_audit_export", team_audit_export);
}

}  // namespace zarn
