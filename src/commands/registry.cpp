/*
 * Builds the registry of the program's commands and adapts synchronous command bodies to the
 * awaitable form. One registry object, made from the command table, is passed by reference through
 * the register function of each command group, which adds its handlers under their names. The
 * adapter wraps a body so that calling it gives a coroutine that runs the body on the runtime's
 * blocking pool and resumes with its result.
 */
#include "commands/registry.hpp"

#include "core/runtime.hpp"

namespace zarn {

namespace {

// A coroutine of its own rather than a capturing lambda's: its frame holds the body it runs.
asio::awaitable<Result<Json>> run_on_blocking_pool(SyncBody body, Invocation call) {
  // A named local: the call stays in this frame until the pool's answer resumes it.
  auto run = [&body, &call] { return body(call); };
  co_return co_await call.runtime.blocking(std::move(run));
}

}  // namespace

AsyncBody on_blocking_pool(SyncBody body) {
  // The body is copied for each call, because the wrapper may be called again and moving it out
  // would leave nothing to run; the call is used once and is moved.
  return [body = std::move(body)](Invocation call) { return run_on_blocking_pool(body, std::move(call)); };
}

CommandRegistry program_commands(std::span<const CommandRow> table) {
  CommandRegistry registry(table);
  // A group's commands exist only if its register function is called in this list.
  register_account_commands(registry);
  register_agent_commands(registry);
  register_ai_commands(registry);
  register_automation_commands(registry);
  register_auth_commands(registry);
  register_backup_commands(registry);
  register_device_commands(registry);
  register_edit_commands(registry);
  register_font_commands(registry);
  register_history_commands(registry);
  register_host_commands(registry);
  register_import_commands(registry);
  register_key_commands(registry);
  register_link_commands(registry);
  register_local_commands(registry);
  register_lock_commands(registry);
  register_log_commands(registry);
  register_multi_exec_commands(registry);
  register_note_commands(registry);
  register_paste_password_commands(registry);
  register_reach_commands(registry);
  register_route_commands(registry);
  register_session_info_commands(registry);
  register_serial_commands(registry);
  register_sftp_commands(registry);
  register_ssh_commands(registry);
  register_sync_commands(registry);
  register_team_access_commands(registry);
  register_team_admin_commands(registry);
  register_team_audit_commands(registry);
  register_team_view_commands(registry);
  register_telnet_commands(registry);
  register_trust_commands(registry);
  register_tunnel_commands(registry);
  register_update_commands(registry);
  register_vault_commands(registry);
  register_window_commands(registry);
  return registry;
}

}  // namespace zarn
