// The host editor's form: its starting values for a new or a stored host, the kind switch, the
// checks the page makes and the input save_host receives.
import { reduceHostAi } from '../agents/hostAi';
import { tr } from '../i18n/tr';
import type { GroupRow, HostRow } from '../api/records';
import { envErrorText, envText, parseEnv } from './env';
import { proxyOf, serialOf, type HostProxy, type SerialSettings } from './hostLabels';
import { routeState, type RouteState } from './route';
import { teamIdOf } from './sections';
import { addTags } from './tags';

export type HostKind = 'ssh' | 'telnet' | 'serial';
export type AuthType = 'password' | 'key' | 'agent';
export type EditorTab = 'main' | 'connect' | 'ai' | 'look' | 'history';

export const HOST_COLORS = ['#7aa2f7', '#7dcfff', '#9ece6a', '#e0af68', '#ff9e64', '#f7768e', '#bb9af7', '#c0caf5'] as const;

export interface HostForm {
  id: string | null;
  /** Team id, or null for personal. */
  scope: string | null;
  kind: HostKind;
  serialPort: string;
  serial: SerialSettings;
  name: string;
  address: string;
  port: string;
  user: string;
  groupId: string | null;
  color: string;
  auth: AuthType;
  keyPath: string;
  certPath: string;
  route: RouteState;
  proxyPassword: string;
  agentForward: boolean;
  compress: boolean;
  sftpOnly: boolean;
  attach: string;
  ai: Record<string, unknown>;
  prod: boolean;
  tags: string[];
  tagText: string;
  startup: string;
  envText: string;
  note: string;
  themeId: string;
  secret: string;
  deleteSecret: boolean;
  showSecret: boolean;
  tab: EditorTab;
}

const text = (v: unknown) => (typeof v === 'string' ? v : '');

export function initialForm(host: HostRow | null, groupId: string | null, teamId: string | null, groups: readonly GroupRow[]): HostForm {
  if (!host) {
    const group = groups.find((g) => g.id === groupId);
    return {
      id: null,
      scope: teamId ?? (group ? teamIdOf(group) : null),
      kind: 'ssh',
      serialPort: '',
      serial: serialOf(null),
      name: '',
      address: '',
      port: '22',
      user: 'root',
      groupId,
      color: HOST_COLORS[0],
      auth: 'password',
      keyPath: '',
      certPath: '',
      route: routeState(null, null),
      proxyPassword: '',
      agentForward: false,
      compress: false,
      sftpOnly: false,
      attach: '',
      ai: {},
      prod: false,
      tags: [],
      tagText: '',
      startup: '',
      envText: '',
      note: '',
      themeId: '',
      secret: '',
      deleteSecret: false,
      showSecret: false,
      tab: 'main',
    };
  }
  const kind: HostKind = host.kind === 'serial' || host.kind === 'telnet' ? host.kind : 'ssh';
  const auth: AuthType = host.auth_type === 'key' || host.auth_type === 'agent' ? host.auth_type : 'password';
  return {
    id: host.id,
    scope: teamIdOf(host),
    kind,
    serialPort: kind === 'serial' ? host.hostname : '',
    serial: serialOf(host.serial),
    name: host.name,
    address: kind === 'serial' ? '' : host.hostname,
    port: String(host.port),
    user: host.username,
    groupId: host.group_id,
    color: host.color,
    auth,
    keyPath: text(host.key_path),
    certPath: text(host.cert_path),
    route: routeState(host.jump_host_id, proxyOf(host)),
    proxyPassword: '',
    agentForward: host.agent_forward === true,
    compress: host.compress === true,
    sftpOnly: host.sftp_only === true,
    attach: text(host.attach),
    ai: host.ai && typeof host.ai === 'object' ? { ...(host.ai as Record<string, unknown>) } : {},
    prod: host.prod === true,
    tags: Array.isArray(host.tags) ? [...host.tags] : [],
    tagText: '',
    startup: text(host.startup),
    envText: envText(host.env as never),
    note: text(host.notes),
    themeId: text(host.theme_id),
    secret: '',
    deleteSecret: false,
    showSecret: false,
    tab: 'main',
  };
}

/** A new host's kind: telnet goes to port 23 without a user, SSH back to 22 and "root", each
 * only while the field still holds the other kind's default. */
export function switchKind(f: HostForm, kind: HostKind): HostForm {
  const next = { ...f, kind };
  if (kind === 'telnet') {
    if (f.port === '22') next.port = '23';
    if (f.user === 'root') next.user = '';
  } else if (kind === 'ssh') {
    if (f.port === '23') next.port = '22';
    if (f.user === '') next.user = 'root';
  }
  if (kind !== 'ssh' && (f.tab === 'connect' || f.tab === 'ai')) next.tab = 'main';
  return next;
}

/** The rows a text area shows: one per line of its text, within the bounds. */
export function rowsFor(text: string, min: number, max: number): number {
  return Math.min(max, Math.max(min, text.split('\n').length));
}

/** A secret is stored for the host and still belongs to the chosen authentication. */
export function secretSaved(f: HostForm, host: HostRow | null): boolean {
  return !!host?.has_secret && host.auth_type === (f.kind === 'ssh' ? f.auth : 'password') && !f.deleteSecret;
}

/** The text a save needs before it is allowed. */
export function requiredFilled(f: HostForm): boolean {
  if (f.kind === 'serial') return f.serialPort.trim() !== '';
  if (f.kind === 'telnet') return f.address.trim() !== '';
  return f.address.trim() !== '' && f.user.trim() !== '';
}

/** The tabs that carry the "changed settings" dot. */
export function changedTabs(f: HostForm): Set<EditorTab> {
  const out = new Set<EditorTab>();
  const r = f.route;
  if (f.sftpOnly || r.jumpHostId || r.proxy || f.agentForward || f.compress || f.attach || f.startup || f.envText) out.add('connect');
  if (text(f.ai.agent) || text(f.ai.uploads)) out.add('ai');
  if (f.themeId || f.note) out.add('look');
  return out;
}

export function parsePort(textValue: string): number | null {
  if (!/^\d+$/u.test(textValue.trim())) return null;
  const n = Number(textValue.trim());
  return n >= 1 && n <= 65535 ? n : null;
}

export interface SaveProblem {
  message: string;
  tab?: EditorTab;
  /** Open the "after connecting" section. */
  afterSection?: boolean;
}

export type SavePlan = { ok: true; input: Record<string, unknown>; moveTo: { teamId: string | null } | null } | ({ ok: false } & SaveProblem);

function secretField(f: HostForm, input: Record<string, unknown>): void {
  if (f.secret !== '') input.secret = f.secret;
  else if (f.deleteSecret) input.secret = '';
}

function proxyProblem(p: HostProxy | null): string | null {
  if (!p) return null;
  if (p.type === 'command') return (p.command ?? '').trim() === '' ? tr('Вкажіть команду для підключення') : null;
  const port = p.port ?? 0;
  return (p.host ?? '').trim() === '' || port < 1 || port > 65535 ? tr('Вкажіть адресу й порт проксі') : null;
}

/** The checks of the page and the save_host input of the form, or the first problem found. */
export function planSave(f: HostForm, host: HostRow | null): SavePlan {
  const tags = addTags(f.tags, f.tagText);
  const common = { id: f.id, group_id: f.groupId, color: f.color, prod: f.prod, tags, notes: f.note, theme_id: f.themeId };
  if (f.kind === 'serial') {
    const portName = f.serialPort.trim();
    if (portName === '') return { ok: false, message: tr('Оберіть serial-порт'), tab: 'main' };
    const baud = Number(f.serial.baud);
    if (!Number.isInteger(baud) || baud < 50 || baud > 4000000) return { ok: false, message: tr('Швидкість має бути від 50 до 4000000 біт/с'), tab: 'main' };
    return {
      ok: true,
      moveTo: null,
      input: {
        ...common,
        name: f.name.trim() || portName,
        hostname: portName,
        port: 0,
        username: '',
        auth_type: 'password',
        key_path: null,
        jump_host_id: null,
        kind: 'serial',
        serial: { ...f.serial, baud },
      },
    };
  }
  const port = parsePort(f.port);
  if (port === null) return { ok: false, message: tr('Порт має бути від 1 до 65535'), tab: 'main' };
  const address = f.address.trim();
  const base = { ...common, name: f.name.trim() || address, hostname: address, port, username: f.user.trim() };
  const moveTo = f.scope !== (host ? teamIdOf(host) : null) ? { teamId: f.scope } : null;
  if (f.kind === 'telnet') {
    const input: Record<string, unknown> = {
      ...base,
      auth_type: 'password',
      key_path: null,
      jump_host_id: null,
      kind: 'telnet',
      serial: null,
      agent_forward: false,
    };
    secretField(f, input);
    return { ok: true, input, moveTo };
  }
  const proxy = f.route.jumpHostId ? null : f.route.proxy;
  const problem = proxyProblem(proxy);
  if (problem) return { ok: false, message: problem, tab: 'connect' };
  const env = parseEnv(f.envText);
  if (!env.ok) {
    const [template, value] = envErrorText(env.error);
    return { ok: false, message: tr(template, value), tab: 'connect', afterSection: true };
  }
  const key = f.auth === 'key';
  const input: Record<string, unknown> = {
    ...base,
    auth_type: f.auth,
    key_path: key ? f.keyPath.trim() : null,
    jump_host_id: f.route.jumpHostId,
    kind: 'ssh',
    serial: null,
    proxy,
    agent_forward: f.agentForward,
    compress: f.compress,
    attach: f.attach,
    sftp_only: f.sftpOnly,
    startup: f.startup,
    env: env.vars,
  };
  if (key) input.cert_path = f.certPath.trim();
  secretField(f, input);
  if (f.proxyPassword !== '') input.proxy_secret = f.proxyPassword;
  if (!f.sftpOnly) input.ai = reduceHostAi(f.ai);
  return { ok: true, input, moveTo };
}

/** The route check's input, or the refusal when address, port or user is missing. */
export function routeCheckInput(f: HostForm): { ok: true; input: Record<string, unknown> } | { ok: false; message: string } {
  const port = parsePort(f.port);
  if (f.address.trim() === '' || f.user.trim() === '' || port === null) return { ok: false, message: tr('Заповніть адресу, порт і користувача') };
  const key = f.auth === 'key';
  const input: Record<string, unknown> = {
    id: f.id,
    name: f.name.trim() || f.address.trim(),
    hostname: f.address.trim(),
    port,
    username: f.user.trim(),
    group_id: f.groupId,
    color: f.color,
    auth_type: f.auth,
    key_path: key ? f.keyPath.trim() : null,
    jump_host_id: f.route.jumpHostId,
    kind: 'ssh',
    serial: null,
    proxy: f.route.jumpHostId ? null : f.route.proxy,
    // Each step connects as the real connection would.
    compress: f.compress,
  };
  if (key) input.cert_path = f.certPath.trim();
  if (f.secret !== '') input.secret = f.secret;
  if (f.proxyPassword !== '') input.proxy_secret = f.proxyPassword;
  return { ok: true, input };
}

/** The label of the route's far end: the name, else the address. */
export function targetLabel(f: HostForm): string {
  return f.name.trim() || f.address.trim();
}

/** The dialog's title by what is edited. */
export function dialogTitle(host: HostRow | null): string {
  if (!host) return tr('Нове підключення');
  if (host.kind === 'telnet') return tr('Редагувати Telnet-хост');
  if (host.kind === 'serial') return tr('Редагувати serial-порт');
  return tr('Редагувати хост');
}
