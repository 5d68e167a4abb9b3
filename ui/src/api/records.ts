// Records the commands take and answer. Those whose fields the areas that own them have not
// filled in yet pass through as plain JSON objects. Each command's answer type is named in its
// row of the command table, which api.ts is generated from.
export type HostInput = Record<string, unknown>;
export type Target = { engine: string; name: string; namespace?: string; container?: string };
/** A host found by an import, as the back end writes it. */
export interface Candidate {
  source: string;
  name: string;
  hostname: string;
  port: number;
  username: string;
  key_path: string | null;
  key_exists: boolean;
  jump: string | null;
  duplicate: boolean;
  os?: string;
  online?: boolean;
  tailscale_ssh: boolean;
  dns_name?: string;
  tags?: string[];
  group?: string;
  kind?: string;
  proxy_command?: string;
  cert_path?: string;
  /** The saved host the first hop of `jump` stands for, when that hop is a saved alias. */
  jump_host_id?: string;
}

/** The reply of the import scan. */
export interface ImportScanResult {
  ssh_config_path: string | null;
  /** What of the OpenSSH config was left out, or why it gave no hosts. */
  ssh_config_note: string | null;
  candidates: Candidate[];
  tailscale_note: string | null;
  tailscale_found: boolean;
}
/** The credentials of one cloud listing. */
export interface CloudCreds {
  provider: string;
  token: string;
  key_id: string;
  regions: string;
  project: string;
}

export interface HostRow {
  id: string;
  name: string;
  hostname: string;
  port: number;
  username: string;
  group_id: string | null;
  color: string;
  auth_type: string;
  key_path: string | null;
  has_secret: boolean;
  created_at: number;
  jump_host_id: string | null;
  kind: string;
  serial: unknown;
  agent_forward: boolean;
  tags?: string[];
  [key: string]: unknown;
}

export interface GroupRow {
  id: string;
  name: string;
  sort_order: number;
  team_id: string | null;
}

export interface NoteRow {
  id: string;
  title: string;
  body: string;
  team_id: string | null;
  updated_at: number;
}

export interface VariableRow {
  id: string;
  name: string;
  value: string;
  team_id: string | null;
}

export interface SnippetRow {
  id: string;
  name: string;
  command: string;
  team_id: string | null;
}

export type TunnelKind = 'local' | 'remote' | 'dynamic';

/** A saved tunnel as `save_tunnel` takes it; the page reads `list_tunnels`' rows into this. */
export interface Tunnel {
  id: string;
  host_id: string;
  name: string;
  local_port: number;
  remote_host: string;
  remote_port: number;
  auto_start: boolean;
  kind: TunnelKind;
  local_host: string;
}

/** A tunnel row of the catalogue: what `list_tunnels` answers, or a row of unknown make; the
 * views read either through `tunnelOf`. */
export type TunnelRow = Tunnel | Record<string, unknown>;

/** A reminder to change a secret that a departed team member saw. */
export interface SecretReminderRow {
  team_id: string;
  email: string;
  host_id: string;
  host_name: string;
  kind: string;
  created_at: number;
}

export type LockKind = 'pin' | 'password';

/** The application lock as `lock_status` reports it. */
export interface LockStatus {
  enabled: boolean;
  kind: LockKind | null;
  auto_minutes: number;
  owner_email: string | null;
  wait_seconds: number;
  locked: boolean;
}

/** The answer of a verification of the lock's secret. */
export interface LockAttempt {
  ok: boolean;
  attempts_left: number;
  wait_seconds: number;
}

export interface Account {
  email: string;
  name: string | null;
}

/** One signed-in session of the account, as the service lists it. */
export interface DeviceInfo {
  id: number;
  device: string | null;
  os: string | null;
  app_version: string | null;
  ip: string | null;
  created_at: number;
  last_seen_at: number;
  current: boolean;
}

/** Whether this build can sign in, and who is signed in. */
export interface AuthStatus {
  configured: boolean;
  account: Account | null;
}

/** An AI agent's state on a host, as its session reports it. */
export interface AgentState {
  name: string;
  state: string;
  at: number;
  message?: string;
  kind?: string;
}

/** A keyboard-interactive round as the server sent it. */
export interface AuthPromptRequest {
  name: string;
  instructions: string;
  prompts: { prompt: string; echo: boolean }[];
}

/** A request from the back end with every field in its expected type. */
export function authPromptRequest(raw: unknown): AuthPromptRequest {
  const r = (raw && typeof raw === 'object' ? raw : {}) as Record<string, unknown>;
  const prompts = Array.isArray(r.prompts) ? r.prompts : [];
  return {
    name: typeof r.name === 'string' ? r.name : '',
    instructions: typeof r.instructions === 'string' ? r.instructions : '',
    prompts: prompts.map((p) => {
      const o = (p && typeof p === 'object' ? p : {}) as Record<string, unknown>;
      return { prompt: typeof o.prompt === 'string' ? o.prompt : '', echo: o.echo === true };
    }),
  };
}

// One entry of a folder listing (sftp_list), in the order the back end sorts them.
export interface SftpEntry {
  name: string;
  path: string;
  kind: 'dir' | 'file' | 'symlink' | 'other';
  size: number;
  mtime: number | null;
  permissions: string;
}

/** A user certificate that belongs to a key, with its validity at the time of the reply. */
export interface CertInfo {
  path: string;
  kind: 'user' | 'host' | string;
  key_id: string;
  principals: string[];
  valid_after: number;
  /** Null for a certificate that never expires. */
  valid_before: number | null;
  ca_fingerprint: string;
  ca_algorithm: string;
  state: 'ok' | 'soon' | 'expired' | 'not_yet' | string;
}

/** What cert_info found for a key: both may be set when the certificate does not fit the key. */
export interface CertInfoReply {
  cert: CertInfo | null;
  error: string | null;
}

/** The certificate state of one saved key host, as host_certs reports it. */
export interface HostCertStatus {
  host_id: string;
  key_id: string;
  state: CertInfo['state'];
  valid_before: number | null;
}

/** One key of ~/.ssh (or the program's own key), as ssh_keys_list lists it. */
export interface SshKeyRow {
  path: string;
  name: string;
  algorithm: string;
  bits: number;
  fingerprint: string;
  comment: string;
  public_key: string;
  encrypted: boolean;
  zarn: boolean;
  cert: CertInfo | null;
}

/** One trusted server key of the program's known_hosts. */
export interface KnownHostRow {
  host: string;
  port: number;
  algorithm: string;
  fingerprint: string;
  /** Names of the saved hosts at that address and port. */
  hosts: string[];
}

/** One trusted host certificate authority. */
export interface HostCaRow {
  patterns: string;
  algorithm: string;
  fingerprint: string;
  comment: string;
}

/** A CA of the user's OpenSSH known_hosts that the program does not trust yet. */
export interface HostCaCandidate {
  view: HostCaRow;
  key: string;
}

/** What ssh_key_defaults proposes for a new key. */
export interface KeyDefaults {
  name: string;
  comment: string;
  dir: string;
}

export interface KeyFileInfo {
  algorithm: string;
  fido2: boolean;
  encrypted: boolean;
}

export interface AgentKeyInfo {
  algorithm: string;
  fingerprint: string;
  comment: string;
}

export interface AgentInfo {
  source: string;
  keys: AgentKeyInfo[];
}

/** Who opened a logged session, as the log's header names them; any member may be missing. */
export interface LogWho {
  email?: string;
  name?: string;
  os_user?: string;
  pc?: string;
  login?: string;
  local_ip?: string;
  seen_ip?: string;
}

/** One session log of this computer as `logs_list` lists it (`ended` is the file's change time). */
export interface LogRow {
  id: string;
  host: string;
  host_id: string;
  kind: string;
  started: number;
  ended: number;
  bytes: number;
  who: LogWho | null;
  cloud: 'uploaded' | 'pending' | null;
  team_id: string | null;
}

/** `logs_cloud_status`: the cloud switch, whether sync makes it possible, how many finished logs
 * wait for the upload, and the last upload's error texts joined with "; " ("" for none). */
export interface LogsCloudStatus {
  enabled: boolean;
  available: boolean;
  pending: number;
  error: string;
}

/** One log of the service whose meta opened, as `logs_cloud_list` lists it; `local`: this
 * computer has a copy, `size`: what the service stores, `uploaded_at` in Unix seconds. */
export interface CloudLogRow {
  id: string;
  host: string;
  host_id: string;
  kind: string;
  started: number;
  ended: number;
  bytes: number;
  who: LogWho | null;
  team_id: string | null;
  author: string;
  mine: boolean;
  can_delete: boolean;
  local: boolean;
  size: number;
  uploaded_at: number;
}

/** `logs_cloud_list`: the service's logs in its order, how many days it keeps them, and how
 * many it holds whose meta could not be opened. */
export interface CloudLogList {
  logs: CloudLogRow[];
  keep_days: number;
  unreadable: number;
}

/** A log's body as `logs_read` answers it; a truncated one holds only the end of the file. */
export interface LogText {
  text: string;
  truncated: boolean;
}

/** One matching line of `logs_search`; `line` counts from 1 after the header line. */
export interface LogSearchHit {
  id: string;
  host: string;
  started: number;
  line: number;
  text: string;
  /** Where the matches stand in `text`: from, to, in UTF-16 units. */
  marks?: [number, number][];
}

export interface LogsStatus {
  enabled: boolean;
  days: number;
  count: number;
  bytes: number;
}

/** The strength meter's verdict on a password or passphrase. */
export interface PasswordStrength {
  score: number;
  acceptable: boolean;
  warning: string | null;
}

/** The vault on this computer: sync on, unlocked, the last sync's time and the changes not yet sent. */
export interface VaultStatus {
  enabled: boolean;
  unlocked: boolean;
  last_sync: number | null;
  pending: number;
}

/** What one sync run did: its counts, warnings, the settings pulled, and whether the vault went. */
export interface SyncReport {
  pulled: number;
  pushed: number;
  conflicts: number;
  errors: string[];
  remote_settings: unknown;
  last_sync: number;
  vault_gone: boolean;
  teams: Record<string, unknown> | null;
  team_ended: Record<string, unknown>[];
}

/** A new recovery key ("ZARN-" and 11 groups of 5), shown once. */
export interface RecoveryKeyReply {
  recovery_key: string;
}

/** What a backup file holds: items per kind, hosts with passwords and keys, unreadable items. */
export interface BackupSummary {
  created_at: number;
  counts: Record<string, number>;
  secrets: number;
  keys: number;
  unknown: number;
  /** Only in the inspect reply. */
  trust?: BackupTrust;
}

/** The first few of what a backup would make this computer trust, and how many in all. */
export interface BackupTrustList {
  count: number;
  names: string[];
}

/** What restoring a backup would make this computer trust (the inspect reply's `trust`). */
export interface BackupTrust {
  proxy_commands: BackupTrustList;
  host_cas: BackupTrustList;
  known_hosts: BackupTrustList;
  highlight_rules: number;
}

export interface BackupExportReply {
  done: boolean;
  need: LockKind | null;
  attempts_left: number;
  wait_seconds: number;
  summary: BackupSummary | null;
  warnings: string[];
}

export interface RestoreReport {
  counts: Record<string, number>;
  skipped: number;
  errors: string[];
  /** The synced settings of the backup as the page wrote them into it; open by design: the
   * back end passes them through unread. */
  settings: unknown;
}

/** What `host_reveal_secret` answers: the secret, or the lock check it needs first. */
export interface SecretReveal {
  secret: string | null;
  need: LockKind | null;
  attempts_left: number;
  wait_seconds: number;
}

/** What `session_paste_password` answers: done, or the lock check it needs first. */
export interface PasteReply {
  done: boolean;
  need: LockKind | null;
  attempts_left: number;
  wait_seconds: number;
}

/** One imported font as the back end lists it. */
export interface UserFont {
  id: string;
  name: string;
  ext: string;
}

/** A release newer than the running one, as `update_check` found it. */
export interface UpdateInfo {
  version: string;
  current: string;
  notes: string | null;
  date: string | null;
}

/** One command of the remote shell's history (`session_history`); `ts` when the shell kept it. */
export interface HistoryEntry {
  cmd: string;
  count: number;
  ts: number | null;
}

export interface DiskUsage {
  mount: string;
  total: number;
  used: number;
}

/** One reply of `session_resources`; null replies (no Linux /proc) are kept apart. */
export interface SessionResources {
  cpu_total: number;
  cpu_idle: number;
  cpus: number;
  mem_total: number;
  mem_available: number;
  swap_total: number;
  swap_free: number;
  /** 1, 5 and 15 minutes; null where the server's figure was not finite. */
  load: (number | null)[];
  uptime: number;
  net_rx: number;
  net_tx: number;
  disks: DiskUsage[];
}

/** What was negotiated for an SSH connection (`ssh_conn_info`). */
export interface ConnInfo {
  kex: string;
  post_quantum: boolean;
  cipher: string;
  mac: string;
  host_key: string;
  strict_kex: boolean;
  server_id: string;
  compression: string;
  host_ca: string | null;
  user_cert: { key_id: string; valid_before: number | null } | null;
}

/** A shell of this computer that a local terminal can open. */
export interface LocalShell {
  id: string;
  name: string;
}

/** A serial port of this computer (`serial_ports`). */
export interface SerialPortRow {
  name: string;
  label: string;
}

/** An editor a remote file can be opened in (`editors_list`). */
export interface EditorChoice {
  id: string;
  name: string;
}

/** The edit `sftp_edit_open` started: its id, the file's name and its remote path; with
 * `binary` (and no id) it started none, the file holding bytes no text has. */
export interface EditOpened {
  id: string;
  name: string;
  remote: string;
  binary?: boolean;
}

/** A transfer's answer when files ended at another size than listed: the first few, and how
 * many more; a transfer without such files answers null. */
export interface TransferSizes {
  sizes: { path: string; listed: number; written: number }[];
  more: number;
}

/** The program's own key (`key_info`). */
export interface OwnKey {
  path: string;
  public_key: string;
  fingerprint: string;
}

/** One host's check of `hosts_reach`: the time in ms, or null and why. */
export interface ReachResult {
  id: string;
  ms: number | null;
  error: string | null;
}

/** One step of `route_check`, from the first jump host to the host. */
export interface RouteHop {
  name: string;
  address: string;
  status: string;
  message: string | null;
}

/** A running tunnel as `tunnel_status` and `tunnel_start` report it (tunnelRules' `statusOf`
 * reads the fields the views show). A type, not an interface, so the catalogue keeps it among
 * its plain status rows. */
export type TunnelStatusRow = {
  tunnel_id: string;
  host_id: string;
  local_port: number;
  link: string;
  kind: TunnelKind;
  remote_bound: number | null;
  waiting: boolean;
  connections: number;
  total: number;
  last_error: string | null;
};

export interface ContainerRow {
  id: string;
  name: string;
  image: string;
  status: string;
}

export interface PodRow {
  namespace: string;
  name: string;
  phase: string;
  containers: string[];
}

/** What `containers_list` found on a server: the engine's containers and the cluster's pods. */
export interface ContainerList {
  engine: 'docker' | 'podman' | null;
  containers: ContainerRow[];
  engine_error: string | null;
  kube: boolean;
  pods: PodRow[];
  kube_error: string | null;
}

/** One member of a team in the teams view. */
export interface TeamMemberView {
  email: string;
  name: string | null;
  role: 'owner' | 'admin' | 'member' | 'connect';
  status: 'active' | 'invited' | 'waiting_key';
  /** The member's security code; null without a usable identity key. */
  code: string | null;
  expires_at: number | null;
  /** The listed key differs from the one this device pinned: no key goes to it until an owner
   * or admin confirms the new code. */
  key_changed?: boolean;
}

/** One team of the teams view; `has_key`: this device holds the team's current key. */
export interface TeamViewRow {
  id: string;
  name: string;
  role: 'owner' | 'admin' | 'member' | 'connect';
  owner_email: string;
  has_key: boolean;
  members: TeamMemberView[];
  logs_all: boolean;
  expires_at: number | null;
}

/** What `teams_view` answers: the device's cached picture of the user's teams. */
export interface TeamsView {
  teams: TeamViewRow[];
  invites: { team_id: string; invited_by: string; created_at: number; expires_at: number | null }[];
  my_code: string | null;
  server_offset: number;
  deleted: { team_id: string; by: string; reason: string; at: number }[];
}

/** One opened event of a team's audit trail. */
export interface AuditEventView {
  id: number;
  at: number;
  /** Empty for an automatic event of the service. */
  actor: string;
  action: string;
  item_id?: string;
  kind?: string;
  name?: string;
  addr?: string;
  fields?: string[];
  via?: string;
  target?: string;
  /** `name` is the item's current local name: the sealed detail could not be opened. */
  current_name: boolean;
  /** The detail could not be opened and the item no longer exists here. */
  unreadable: boolean;
  info?: unknown;
  ip?: string;
}

/** What `team_audit` answers: one page of the trail, in the service's order. */
export interface AuditPage {
  events: AuditEventView[];
  /** Older events exist: ask again with `before` = the last event's id. */
  more: boolean;
  keep_days: number;
}

/** A shell command the AI assistant suggests; `dangers` are JSON names of the risk kinds found. */
export interface AiAnswer {
  command: string;
  explanation: string;
  warnings: string[];
  dangers: string[];
  /** How many secrets were masked in the prompt and the output before sending. */
  masked: number;
}

/** The service's view of the user's assistant; only `signed_in` is the program's own. */
export interface AiStatus {
  signed_in: boolean;
  [key: string]: unknown;
}
