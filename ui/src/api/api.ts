// The access object: one method per command family, building the camelCase argument object.
// Optional values left out are sent as null (`remember` and `force` as false).
import { channel, invoke } from './ipc';
import type { CloudCreds, Candidate, HostInput, Target, Tunnel } from './records';

export const isSerialSession = (id: string) => id.startsWith('serial-');
export const isLocalSession = (id: string) => id.startsWith('local-');
export const isTelnetSession = (id: string) => id.startsWith('telnet-');

// Terminal output arrives as bytes; older senders used arrays of byte values.
function toBytes(message: unknown): Uint8Array {
  if (message instanceof Uint8Array) return message;
  if (message instanceof ArrayBuffer) return new Uint8Array(message);
  if (Array.isArray(message)) return Uint8Array.from(message as number[]);
  return new Uint8Array();
}

/**
 * Where a terminal's output goes: each chunk of bytes with the means to acknowledge it once
 * taken in (the back end stops reading the session while too much is unacknowledged), and the
 * stream's failure.
 */
export interface OutputSink {
  data(bytes: Uint8Array, ack: (n: number) => void): void;
  failed(why: string): void;
}

function outputChannel(sink: OutputSink) {
  return channel((m, from) => sink.data(toBytes(m), (n) => from.ack(n)), { onFail: (why) => sink.failed(why) });
}

function family(id: string): 'serial' | 'local' | 'telnet' | 'ssh' {
  if (isSerialSession(id)) return 'serial';
  if (isLocalSession(id)) return 'local';
  if (isTelnetSession(id)) return 'telnet';
  return 'ssh';
}

export const api = {
  write(sessionId: string, data: string): Promise<unknown> {
    return invoke(`${family(sessionId)}_write`, { sessionId, data });
  },
  resize(sessionId: string, cols: number, rows: number): Promise<unknown> {
    const f = family(sessionId);
    // A serial line has no size.
    if (f === 'serial') return Promise.resolve(null);
    return invoke(`${f}_resize`, { sessionId, cols, rows });
  },
  close(sessionId: string): Promise<unknown> {
    return invoke(`${family(sessionId)}_close`, { sessionId });
  },
  probe(sessionId: string): Promise<unknown> {
    if (family(sessionId) !== 'ssh') return Promise.resolve(true);
    return invoke('ssh_probe', { sessionId });
  },
  accountDelete<T = unknown>(teams?: Record<string, unknown> | null): Promise<T> {
    return invoke<T>('account_delete', { teams: teams ?? {} });
  },
  agentHooks<T = unknown>(sessionId: string, set?: boolean | null): Promise<T> {
    return invoke<T>('agent_hooks', { sessionId, set: set ?? null });
  },
  agentInfo<T = unknown>(): Promise<T> {
    return invoke<T>('agent_info');
  },
  agentPortClose<T = unknown>(sessionId: string, port: number): Promise<T> {
    return invoke<T>('agent_port_close', { sessionId, port });
  },
  agentPortOpen<T = unknown>(sessionId: string, host: string, port: number): Promise<T> {
    return invoke<T>('agent_port_open', { sessionId, host, port });
  },
  aiCommand<T = unknown>(sessionId: string, prompt: string, output: string | null | undefined, lang: string): Promise<T> {
    return invoke<T>('ai_command', { sessionId, prompt, output: output ?? null, lang });
  },
  aiDetect<T = unknown>(sessionId: string): Promise<T> {
    return invoke<T>('ai_detect', { sessionId });
  },
  aiInstallCommand<T = unknown>(hostId: string, tool: string): Promise<T> {
    return invoke<T>('ai_install_command', { hostId, tool });
  },
  aiStatus<T = unknown>(): Promise<T> {
    return invoke<T>('ai_status');
  },
  authCancel<T = unknown>(): Promise<T> {
    return invoke<T>('auth_cancel');
  },
  authLogin<T = unknown>(): Promise<T> {
    return invoke<T>('auth_login');
  },
  authLogout<T = unknown>(): Promise<T> {
    return invoke<T>('auth_logout');
  },
  authPing<T = unknown>(): Promise<T> {
    return invoke<T>('auth_ping');
  },
  authRevokeAll<T = unknown>(): Promise<T> {
    return invoke<T>('auth_revoke_all');
  },
  authStatus<T = unknown>(): Promise<T> {
    return invoke<T>('auth_status');
  },
  backupExport<T = unknown>(path: string, passphrase: string, settings?: unknown | null, confirm?: string | null): Promise<T> {
    return invoke<T>('backup_export', { path, passphrase, settings: settings ?? null, confirm: confirm ?? null });
  },
  backupInspect<T = unknown>(path: string, passphrase: string): Promise<T> {
    return invoke<T>('backup_inspect', { path, passphrase });
  },
  backupRestore<T = unknown>(path: string, passphrase: string): Promise<T> {
    return invoke<T>('backup_restore', { path, passphrase });
  },
  certInfo<T = unknown>(keyPath: string, certPath?: string | null): Promise<T> {
    return invoke<T>('cert_info', { keyPath, certPath: certPath ?? null });
  },
  commandDangers<T = unknown>(command: string): Promise<T> {
    return invoke<T>('command_dangers', { command });
  },
  connect<T = unknown>(hostId: string, cols: number, rows: number, secret: string | null | undefined, remember: boolean | null | undefined, attachName: string | null | undefined, filesOnly: boolean | null | undefined, container: Target | null | undefined, agent: boolean | null | undefined, onData: OutputSink, onEvent: (message: any) => void): Promise<T> {
    return invoke<T>('ssh_connect', { hostId, cols, rows, secret: secret ?? null, remember: remember ?? false, attachName: attachName ?? null, filesOnly: filesOnly ?? null, container: container ?? null, agent: agent ?? null, onData: outputChannel(onData), onEvent: channel(onEvent) });
  },
  containersList<T = unknown>(sessionId: string): Promise<T> {
    return invoke<T>('containers_list', { sessionId });
  },
  deleteGroup<T = unknown>(id: string): Promise<T> {
    return invoke<T>('delete_group', { id });
  },
  deleteHost<T = unknown>(id: string): Promise<T> {
    return invoke<T>('delete_host', { id });
  },
  deleteNote<T = unknown>(id: string): Promise<T> {
    return invoke<T>('delete_note', { id });
  },
  deleteSnippet<T = unknown>(id: string): Promise<T> {
    return invoke<T>('delete_snippet', { id });
  },
  deleteTunnel<T = unknown>(id: string): Promise<T> {
    return invoke<T>('delete_tunnel', { id });
  },
  deleteVariable<T = unknown>(id: string): Promise<T> {
    return invoke<T>('delete_variable', { id });
  },
  deviceRevoke<T = unknown>(id: number): Promise<T> {
    return invoke<T>('device_revoke', { id });
  },
  devicesCheck<T = unknown>(): Promise<T> {
    return invoke<T>('devices_check');
  },
  devicesList<T = unknown>(): Promise<T> {
    return invoke<T>('devices_list');
  },
  devicesRevokeOthers<T = unknown>(): Promise<T> {
    return invoke<T>('devices_revoke_others');
  },
  editorsList<T = unknown>(): Promise<T> {
    return invoke<T>('editors_list');
  },
  fontData<T = unknown>(id: string): Promise<T> {
    return invoke<T>('font_data', { id });
  },
  fontDelete<T = unknown>(id: string): Promise<T> {
    return invoke<T>('font_delete', { id });
  },
  fontImport<T = unknown>(path: string): Promise<T> {
    return invoke<T>('font_import', { path });
  },
  fontsList<T = unknown>(): Promise<T> {
    return invoke<T>('fonts_list');
  },
  forgetHostKey<T = unknown>(hostId: string): Promise<T> {
    return invoke<T>('forget_host_key', { hostId });
  },
  historyAccept<T = unknown>(command: string): Promise<T> {
    return invoke<T>('history_accept', { command });
  },
  hostCaAdd<T = unknown>(key: string, patterns: string): Promise<T> {
    return invoke<T>('host_ca_add', { key, patterns });
  },
  hostCaOpenssh<T = unknown>(): Promise<T> {
    return invoke<T>('host_ca_openssh');
  },
  hostCaRemove<T = unknown>(patterns: string, fingerprint: string): Promise<T> {
    return invoke<T>('host_ca_remove', { patterns, fingerprint });
  },
  hostCasList<T = unknown>(): Promise<T> {
    return invoke<T>('host_cas_list');
  },
  hostCerts<T = unknown>(): Promise<T> {
    return invoke<T>('host_certs');
  },
  hostRevealSecret<T = unknown>(hostId: string, confirm?: string | null): Promise<T> {
    return invoke<T>('host_reveal_secret', { hostId, confirm: confirm ?? null });
  },
  hostSetNotes<T = unknown>(id: string, notes: string): Promise<T> {
    return invoke<T>('host_set_notes', { id, notes });
  },
  hostsReach<T = unknown>(hostIds: string[]): Promise<T> {
    return invoke<T>('hosts_reach', { hostIds });
  },
  importApply<T = unknown>(items: Candidate[]): Promise<T> {
    return invoke<T>('import_apply', { items });
  },
  importCloud<T = unknown>(creds: CloudCreds): Promise<T> {
    return invoke<T>('import_cloud', { creds });
  },
  importCsvTemplate<T = unknown>(path: string): Promise<T> {
    return invoke<T>('import_csv_template', { path });
  },
  importFile<T = unknown>(path: string): Promise<T> {
    return invoke<T>('import_file', { path });
  },
  importScan<T = unknown>(): Promise<T> {
    return invoke<T>('import_scan');
  },
  keyEnableForHost<T = unknown>(sessionId: string, hostId: string, keyPath?: string | null): Promise<T> {
    return invoke<T>('key_enable_for_host', { sessionId, hostId, keyPath: keyPath ?? null });
  },
  keyFileInfo<T = unknown>(path: string): Promise<T> {
    return invoke<T>('key_file_info', { path });
  },
  keyInfo<T = unknown>(): Promise<T> {
    return invoke<T>('key_info');
  },
  knownHostRemove<T = unknown>(host: string, port: number, fingerprint: string): Promise<T> {
    return invoke<T>('known_host_remove', { host, port, fingerprint });
  },
  knownHostsList<T = unknown>(): Promise<T> {
    return invoke<T>('known_hosts_list');
  },
  listGroups<T = unknown>(): Promise<T> {
    return invoke<T>('list_groups');
  },
  listHosts<T = unknown>(): Promise<T> {
    return invoke<T>('list_hosts');
  },
  listNotes<T = unknown>(): Promise<T> {
    return invoke<T>('list_notes');
  },
  listSnippets<T = unknown>(): Promise<T> {
    return invoke<T>('list_snippets');
  },
  listTunnels<T = unknown>(): Promise<T> {
    return invoke<T>('list_tunnels');
  },
  listVariables<T = unknown>(): Promise<T> {
    return invoke<T>('list_variables');
  },
  localFsHome<T = unknown>(): Promise<T> {
    return invoke<T>('local_fs_home');
  },
  localFsList<T = unknown>(path: string): Promise<T> {
    return invoke<T>('local_fs_list', { path });
  },
  localOpen<T = unknown>(shellId: string, cols: number, rows: number, onData: OutputSink, onEvent: (message: any) => void): Promise<T> {
    return invoke<T>('local_open', { shellId, cols, rows, onData: outputChannel(onData), onEvent: channel(onEvent) });
  },
  localShells<T = unknown>(): Promise<T> {
    return invoke<T>('local_shells');
  },
  lockChange<T = unknown>(current: string, secret: string, kind: 'pin' | 'password'): Promise<T> {
    return invoke<T>('lock_change', { current, secret, kind });
  },
  lockDisable<T = unknown>(current: string): Promise<T> {
    return invoke<T>('lock_disable', { current });
  },
  lockEngage<T = unknown>(): Promise<T> {
    return invoke<T>('lock_engage');
  },
  lockResetGoogle<T = unknown>(): Promise<T> {
    return invoke<T>('lock_reset_google');
  },
  lockSetAuto<T = unknown>(minutes: number): Promise<T> {
    return invoke<T>('lock_set_auto', { minutes });
  },
  lockSetup<T = unknown>(secret: string, kind: 'pin' | 'password'): Promise<T> {
    return invoke<T>('lock_setup', { secret, kind });
  },
  lockStatus<T = unknown>(): Promise<T> {
    return invoke<T>('lock_status');
  },
  lockUnlock<T = unknown>(secret: string): Promise<T> {
    return invoke<T>('lock_unlock', { secret });
  },
  lockWipe<T = unknown>(): Promise<T> {
    return invoke<T>('lock_wipe');
  },
  logsCloudFetch<T = unknown>(id: string): Promise<T> {
    return invoke<T>('logs_cloud_fetch', { id });
  },
  logsCloudList<T = unknown>(): Promise<T> {
    return invoke<T>('logs_cloud_list');
  },
  logsCloudSet<T = unknown>(enabled: boolean): Promise<T> {
    return invoke<T>('logs_cloud_set', { enabled });
  },
  logsCloudStatus<T = unknown>(): Promise<T> {
    return invoke<T>('logs_cloud_status');
  },
  logsDelete<T = unknown>(id: string): Promise<T> {
    return invoke<T>('logs_delete', { id });
  },
  logsDeleteAll<T = unknown>(): Promise<T> {
    return invoke<T>('logs_delete_all');
  },
  logsExport<T = unknown>(id: string, path: string): Promise<T> {
    return invoke<T>('logs_export', { id, path });
  },
  logsList<T = unknown>(): Promise<T> {
    return invoke<T>('logs_list');
  },
  logsOpenFolder<T = unknown>(): Promise<T> {
    return invoke<T>('logs_open_folder');
  },
  logsRead<T = unknown>(id: string): Promise<T> {
    return invoke<T>('logs_read', { id });
  },
  logsSearch<T = unknown>(query: string, regex: boolean, caseSensitive: boolean, hostId?: string | null): Promise<T> {
    return invoke<T>('logs_search', { query, regex, caseSensitive, hostId: hostId ?? null });
  },
  logsSet<T = unknown>(enabled: boolean, days: number): Promise<T> {
    return invoke<T>('logs_set', { enabled, days });
  },
  logsStatus<T = unknown>(): Promise<T> {
    return invoke<T>('logs_status');
  },
  moveToTeam<T = unknown>(kind: string, id: string, teamId?: string | null): Promise<T> {
    return invoke<T>('move_to_team', { kind, id, teamId: teamId ?? null });
  },
  multiExec<T = unknown>(runId: string, hostIds: string[], command: string, timeoutSecs: number, onEvent: (message: any) => void): Promise<T> {
    return invoke<T>('multi_exec', { runId, hostIds, command, timeoutSecs, onEvent: channel(onEvent) });
  },
  multiExecCancel<T = unknown>(runId: string): Promise<T> {
    return invoke<T>('multi_exec_cancel', { runId });
  },
  openHubra<T = unknown>(): Promise<T> {
    return invoke<T>('open_hubra');
  },
  openUrl<T = unknown>(url: string): Promise<T> {
    return invoke<T>('open_url', { url });
  },
  passwordStrength<T = unknown>(password: string): Promise<T> {
    return invoke<T>('password_strength', { password });
  },
  pasteClipboardImage<T = unknown>(sessionId: string, name: string): Promise<T> {
    return invoke<T>('paste_clipboard_image', { sessionId, name });
  },
  pasteFiles<T = unknown>(sessionId: string, localPaths: string[], transferId: string, onProgress: (message: any) => void): Promise<T> {
    return invoke<T>('paste_files', { sessionId, localPaths, transferId, onProgress: channel(onProgress) });
  },
  proxyCommandTrust<T = unknown>(hostId: string, command: string): Promise<T> {
    return invoke<T>('proxy_command_trust', { hostId, command });
  },
  reorderHosts<T = unknown>(ids: string[]): Promise<T> {
    return invoke<T>('reorder_hosts', { ids });
  },
  routeCheck<T = unknown>(input: HostInput): Promise<T> {
    return invoke<T>('route_check', { input });
  },
  saveGroup<T = unknown>(id: string | null | undefined, name: string): Promise<T> {
    return invoke<T>('save_group', { id: id ?? null, name });
  },
  saveHost<T = unknown>(input: HostInput): Promise<T> {
    return invoke<T>('save_host', { input });
  },
  saveNote<T = unknown>(id: string | null | undefined, title: string, body: string, teamId?: string | null): Promise<T> {
    return invoke<T>('save_note', { id: id ?? null, title, body, teamId: teamId ?? null });
  },
  saveRecoveryFile<T = unknown>(path: string, recoveryKey: string): Promise<T> {
    return invoke<T>('save_recovery_file', { path, recoveryKey });
  },
  saveSnippet<T = unknown>(id: string | null | undefined, name: string, command: string): Promise<T> {
    return invoke<T>('save_snippet', { id: id ?? null, name, command });
  },
  saveTunnel<T = unknown>(tunnel: Tunnel): Promise<T> {
    return invoke<T>('save_tunnel', { tunnel });
  },
  saveVariable<T = unknown>(id: string | null | undefined, name: string, value: string, teamId?: string | null): Promise<T> {
    return invoke<T>('save_variable', { id: id ?? null, name, value, teamId: teamId ?? null });
  },
  secretReminderDismiss<T = unknown>(teamId: string, email: string, hostId: string, kind?: string | null): Promise<T> {
    return invoke<T>('secret_reminder_dismiss', { teamId, email, hostId, kind: kind ?? null });
  },
  secretReminders<T = unknown>(): Promise<T> {
    return invoke<T>('secret_reminders');
  },
  serialBreak<T = unknown>(sessionId: string): Promise<T> {
    return invoke<T>('serial_break', { sessionId });
  },
  serialOpen<T = unknown>(hostId: string, onData: OutputSink, onEvent: (message: any) => void): Promise<T> {
    return invoke<T>('serial_open', { hostId, onData: outputChannel(onData), onEvent: channel(onEvent) });
  },
  serialPorts<T = unknown>(): Promise<T> {
    return invoke<T>('serial_ports');
  },
  sessionCommands<T = unknown>(sessionId: string): Promise<T> {
    return invoke<T>('session_commands', { sessionId });
  },
  sessionCwd<T = unknown>(sessionId: string): Promise<T> {
    return invoke<T>('session_cwd', { sessionId });
  },
  sessionHistory<T = unknown>(sessionId: string): Promise<T> {
    return invoke<T>('session_history', { sessionId });
  },
  sessionPastePassword<T = unknown>(sessionId: string, hostId: string, confirm?: string | null): Promise<T> {
    return invoke<T>('session_paste_password', { sessionId, hostId, confirm: confirm ?? null });
  },
  sessionResources<T = unknown>(sessionId: string): Promise<T> {
    return invoke<T>('session_resources', { sessionId });
  },
  sftpCancel<T = unknown>(transferId: string): Promise<T> {
    return invoke<T>('sftp_cancel', { transferId });
  },
  sftpCopy<T = unknown>(srcSession: string, srcPath: string, dstSession: string, dstDir: string, transferId: string, onProgress: (message: any) => void): Promise<T> {
    return invoke<T>('sftp_copy', { srcSession, srcPath, dstSession, dstDir, transferId, onProgress: channel(onProgress) });
  },
  sftpDelete<T = unknown>(sessionId: string, path: string): Promise<T> {
    return invoke<T>('sftp_delete', { sessionId, path });
  },
  sftpDownload<T = unknown>(sessionId: string, remotePath: string, localPath: string, transferId: string, onProgress: (message: any) => void): Promise<T> {
    return invoke<T>('sftp_download', { sessionId, remotePath, localPath, transferId, onProgress: channel(onProgress) });
  },
  sftpDownloadTo<T = unknown>(sessionId: string, remotePath: string, localDir: string, transferId: string, onProgress: (message: any) => void): Promise<T> {
    return invoke<T>('sftp_download_to', { sessionId, remotePath, localDir, transferId, onProgress: channel(onProgress) });
  },
  sftpEditOpen<T = unknown>(sessionId: string, path: string, editor: string, onEvent: (message: any) => void): Promise<T> {
    return invoke<T>('sftp_edit_open', { sessionId, path, editor, onEvent: channel(onEvent) });
  },
  sftpEditReveal<T = unknown>(editId: string, editor: string): Promise<T> {
    return invoke<T>('sftp_edit_reveal', { editId, editor });
  },
  sftpEditSave<T = unknown>(editId: string, force?: boolean | null): Promise<T> {
    return invoke<T>('sftp_edit_save', { editId, force: force ?? false });
  },
  sftpEditStop<T = unknown>(editId: string): Promise<T> {
    return invoke<T>('sftp_edit_stop', { editId });
  },
  sftpHome<T = unknown>(sessionId: string): Promise<T> {
    return invoke<T>('sftp_home', { sessionId });
  },
  sftpList<T = unknown>(sessionId: string, path: string): Promise<T> {
    return invoke<T>('sftp_list', { sessionId, path });
  },
  sftpMkdir<T = unknown>(sessionId: string, dir: string, name: string): Promise<T> {
    return invoke<T>('sftp_mkdir', { sessionId, dir, name });
  },
  sftpRename<T = unknown>(sessionId: string, path: string, newName: string): Promise<T> {
    return invoke<T>('sftp_rename', { sessionId, path, newName });
  },
  sftpUpload<T = unknown>(sessionId: string, localPath: string, remoteDir: string, transferId: string, onProgress: (message: any) => void): Promise<T> {
    return invoke<T>('sftp_upload', { sessionId, localPath, remoteDir, transferId, onProgress: channel(onProgress) });
  },
  sshAuthRespond<T = unknown>(requestId: string, answers?: string[] | null): Promise<T> {
    return invoke<T>('ssh_auth_respond', { requestId, answers: answers ?? null });
  },
  sshConnInfo<T = unknown>(sessionId: string): Promise<T> {
    return invoke<T>('ssh_conn_info', { sessionId });
  },
  sshKeyDefaults<T = unknown>(kind: 'ed25519' | 'rsa'): Promise<T> {
    return invoke<T>('ssh_key_defaults', { kind });
  },
  sshKeyGenerate<T = unknown>(name: string, kind: 'ed25519' | 'rsa', comment: string, passphrase?: string | null): Promise<T> {
    return invoke<T>('ssh_key_generate', { name, kind, comment, passphrase: passphrase ?? null });
  },
  sshKeyInstall<T = unknown>(sessionId: string, path: string): Promise<T> {
    return invoke<T>('ssh_key_install', { sessionId, path });
  },
  sshKeyReveal<T = unknown>(path: string): Promise<T> {
    return invoke<T>('ssh_key_reveal', { path });
  },
  sshKeysList<T = unknown>(): Promise<T> {
    return invoke<T>('ssh_keys_list');
  },
  syncNow<T = unknown>(settings?: unknown | null): Promise<T> {
    return invoke<T>('sync_now', { settings: settings ?? null });
  },
  syncSetEnabled<T = unknown>(enabled: boolean): Promise<T> {
    return invoke<T>('sync_set_enabled', { enabled });
  },
  syncSignOut<T = unknown>(removeLocal: boolean): Promise<T> {
    return invoke<T>('sync_sign_out', { removeLocal });
  },
  teamAccessCheck<T = unknown>(): Promise<T> {
    return invoke<T>('team_access_check');
  },
  teamAnswerInvite<T = unknown>(teamId: string, accept: boolean): Promise<T> {
    return invoke<T>('team_answer_invite', { teamId, accept });
  },
  teamAudit<T = unknown>(teamId: string, before?: number | null, itemId?: string | null): Promise<T> {
    return invoke<T>('team_audit', { teamId, before: before ?? null, itemId: itemId ?? null });
  },
  teamAuditExport<T = unknown>(teamId: string, path: string, lang: string): Promise<T> {
    return invoke<T>('team_audit_export', { teamId, path, lang });
  },
  teamCreate<T = unknown>(name: string): Promise<T> {
    return invoke<T>('team_create', { name });
  },
  teamDelete<T = unknown>(teamId: string): Promise<T> {
    return invoke<T>('team_delete', { teamId });
  },
  teamInvite<T = unknown>(teamId: string, email: string, role?: string | null, expiresAt?: number | null): Promise<T> {
    return invoke<T>('team_invite', { teamId, email, role: role ?? null, expiresAt: expiresAt ?? null });
  },
  teamLogsVisibility<T = unknown>(teamId: string, all: boolean): Promise<T> {
    return invoke<T>('team_logs_visibility', { teamId, all });
  },
  teamRemoveMember<T = unknown>(teamId: string, email: string, myself: boolean): Promise<T> {
    return invoke<T>('team_remove_member', { teamId, email, myself });
  },
  teamRename<T = unknown>(teamId: string, name: string): Promise<T> {
    return invoke<T>('team_rename', { teamId, name });
  },
  teamSetExpiry<T = unknown>(teamId: string, email: string, expiresAt?: number | null): Promise<T> {
    return invoke<T>('team_set_expiry', { teamId, email, expiresAt: expiresAt ?? null });
  },
  teamSetRole<T = unknown>(teamId: string, email: string, role: string): Promise<T> {
    return invoke<T>('team_set_role', { teamId, email, role });
  },
  teamsView<T = unknown>(): Promise<T> {
    return invoke<T>('teams_view');
  },
  telnetBreak<T = unknown>(sessionId: string): Promise<T> {
    return invoke<T>('telnet_break', { sessionId });
  },
  telnetOpen<T = unknown>(hostId: string, cols: number, rows: number, onData: OutputSink, onEvent: (message: any) => void): Promise<T> {
    return invoke<T>('telnet_open', { hostId, cols, rows, onData: outputChannel(onData), onEvent: channel(onEvent) });
  },
  trustHostKey<T = unknown>(pendingId: string): Promise<T> {
    return invoke<T>('trust_host_key', { pendingId });
  },
  tunnelLinksProbe<T = unknown>(): Promise<T> {
    return invoke<T>('tunnel_links_probe');
  },
  tunnelStart<T = unknown>(tunnelId: string, secret: string | null | undefined, remember: boolean | null | undefined, onEvent: (message: any) => void): Promise<T> {
    return invoke<T>('tunnel_start', { tunnelId, secret: secret ?? null, remember: remember ?? false, onEvent: channel(onEvent) });
  },
  tunnelStatus<T = unknown>(): Promise<T> {
    return invoke<T>('tunnel_status');
  },
  tunnelStop<T = unknown>(tunnelId: string): Promise<T> {
    return invoke<T>('tunnel_stop', { tunnelId });
  },
  updateCheck<T = unknown>(): Promise<T> {
    return invoke<T>('update_check');
  },
  updateInstall<T = unknown>(onProgress: (message: any) => void): Promise<T> {
    return invoke<T>('update_install', { onProgress: channel(onProgress) });
  },
  vaultChangePassword<T = unknown>(newPassword: string): Promise<T> {
    return invoke<T>('vault_change_password', { newPassword });
  },
  vaultCreate<T = unknown>(password: string, remember?: boolean | null): Promise<T> {
    return invoke<T>('vault_create', { password, remember: remember ?? false });
  },
  vaultLock<T = unknown>(): Promise<T> {
    return invoke<T>('vault_lock');
  },
  vaultNewRecovery<T = unknown>(): Promise<T> {
    return invoke<T>('vault_new_recovery');
  },
  vaultProbe<T = unknown>(): Promise<T> {
    return invoke<T>('vault_probe');
  },
  vaultRecover<T = unknown>(recoveryKey: string, newPassword: string, remember?: boolean | null): Promise<T> {
    return invoke<T>('vault_recover', { recoveryKey, newPassword, remember: remember ?? false });
  },
  vaultResetRemote<T = unknown>(): Promise<T> {
    return invoke<T>('vault_reset_remote');
  },
  vaultStatus<T = unknown>(): Promise<T> {
    return invoke<T>('vault_status');
  },
  vaultUnlock<T = unknown>(password: string, remember?: boolean | null): Promise<T> {
    return invoke<T>('vault_unlock', { password, remember: remember ?? false });
  },
  windowClose<T = unknown>(): Promise<T> {
    return invoke<T>('window_close');
  },
  windowMinimize<T = unknown>(): Promise<T> {
    return invoke<T>('window_minimize');
  },
  windowStartDrag<T = unknown>(): Promise<T> {
    return invoke<T>('window_start_drag');
  },
  windowToggleMaximize<T = unknown>(): Promise<T> {
    return invoke<T>('window_toggle_maximize');
  },
};

export type Api = typeof api;
