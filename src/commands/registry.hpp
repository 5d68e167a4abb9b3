// The program's commands: every area adds the ones whose bodies it has. Nothing else
// registers commands.
#pragma once

#include "app/command.hpp"

namespace zarn {

// Every body of the program, each under its row of `table`.
CommandRegistry program_commands(std::span<const CommandRow> table = command_table());

// A body that may write many rows, as an async command: it runs on the blocking pool, so the
// database is never held on the window's thread.
AsyncBody on_blocking_pool(SyncBody body);

void register_account_commands(CommandRegistry& registry);
void register_agent_commands(CommandRegistry& registry);
void register_ai_commands(CommandRegistry& registry);
void register_automation_commands(CommandRegistry& registry);
void register_auth_commands(CommandRegistry& registry);
void register_backup_commands(CommandRegistry& registry);
void register_device_commands(CommandRegistry& registry);
void register_edit_commands(CommandRegistry& registry);
void register_font_commands(CommandRegistry& registry);
void register_history_commands(CommandRegistry& registry);
void register_host_commands(CommandRegistry& registry);
void register_import_commands(CommandRegistry& registry);
void register_key_commands(CommandRegistry& registry);
void register_link_commands(CommandRegistry& registry);
void register_local_commands(CommandRegistry& registry);
void register_lock_commands(CommandRegistry& registry);
void register_log_commands(CommandRegistry& registry);
void register_multi_exec_commands(CommandRegistry& registry);
void register_note_commands(CommandRegistry& registry);
void register_sftp_commands(CommandRegistry& registry);
void register_ssh_commands(CommandRegistry& registry);
void register_paste_password_commands(CommandRegistry& registry);
void register_reach_commands(CommandRegistry& registry);
void register_route_commands(CommandRegistry& registry);
void register_session_info_commands(CommandRegistry& registry);
void register_serial_commands(CommandRegistry& registry);
void register_sync_commands(CommandRegistry& registry);
void register_team_access_commands(CommandRegistry& registry);
void register_team_admin_commands(CommandRegistry& registry);
void register_team_audit_commands(CommandRegistry& registry);
void register_team_view_commands(CommandRegistry& registry);
void register_telnet_commands(CommandRegistry& registry);
void register_trust_commands(CommandRegistry& registry);
void register_tunnel_commands(CommandRegistry& registry);
void register_update_commands(CommandRegistry& registry);
void register_vault_commands(CommandRegistry& registry);
void register_window_commands(CommandRegistry& registry);

}  // namespace zarn
