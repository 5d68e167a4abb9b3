// What a host row shows, worked out from the host and the page's tabs: the address line, the
// route chip, the live state of its tabs and where the host menu goes.
import type { HostRow } from '../api/records';
import type { Tab } from '../stores/tabs';

export interface SerialSettings {
  baud: number;
  data_bits: number;
  parity: 'none' | 'odd' | 'even';
  stop_bits: number;
  flow: 'none' | 'software' | 'hardware';
  enter: 'cr' | 'crlf' | 'lf';
  local_echo: boolean;
}

export const DEFAULT_SERIAL: Readonly<SerialSettings> = {
  baud: 9600,
  data_bits: 8,
  parity: 'none',
  stop_bits: 1,
  flow: 'none',
  enter: 'cr',
  local_echo: false,
};

/** The stored settings over the defaults; anything that is not an object gives the defaults. */
export function serialOf(value: unknown): SerialSettings {
  return value && typeof value === 'object' ? { ...DEFAULT_SERIAL, ...(value as Partial<SerialSettings>) } : { ...DEFAULT_SERIAL };
}

/** "9600 8N1": baud, data bits, the parity's initial and stop bits. */
export function serialSummary(value: unknown): string {
  const s = serialOf(value);
  return `${s.baud} ${s.data_bits}${String(s.parity).charAt(0).toUpperCase()}${s.stop_bits}`;
}

export type AddressLine =
  | { kind: 'serial'; text: string }
  | { kind: 'telnet'; text: string }
  | { kind: 'ssh'; text: string; auth: string };

/** The second line of a row. The usual port of the kind (22 for SSH, 23 for telnet) is left out. */
export function addressLine(host: HostRow): AddressLine {
  if (host.kind === 'serial') return { kind: 'serial', text: `${host.hostname} · ${serialSummary(host.serial)}` };
  if (host.kind === 'telnet') {
    const user = host.username ? `${host.username}@` : '';
    return { kind: 'telnet', text: `telnet ${user}${host.hostname}${host.port === 23 ? '' : `:${host.port}`}` };
  }
  return { kind: 'ssh', auth: host.auth_type, text: `${host.username}@${host.hostname}${host.port === 22 ? '' : `:${host.port}`}` };
}

/** The program a proxy command starts: its first word (or the quoted text at its start), without
 * folder and without .exe, .cmd or .bat; empty when there is none. */
export function programName(command: string): string {
  const t = command.trim();
  let word: string;
  if (t.startsWith('"')) {
    const end = t.indexOf('"', 1);
    word = end < 0 ? t.slice(1) : t.slice(1, end);
  } else {
    word = t.split(/\s+/u)[0] ?? '';
  }
  const base = word.split(/[\\/]/u).pop() ?? '';
  return base.replace(/\.(exe|cmd|bat)$/iu, '');
}

export interface HostProxy {
  type: 'command' | 'http' | 'socks5';
  command?: string;
  host?: string;
  port?: number;
  username?: string;
}

export function proxyOf(host: HostRow): HostProxy | null {
  const p = host.proxy as HostProxy | null | undefined;
  return p && typeof p === 'object' && typeof p.type === 'string' ? p : null;
}

export type RouteChip =
  | { kind: 'jump'; name: string }
  | { kind: 'command'; program: string; command: string }
  | { kind: 'http' | 'socks'; host: string; port: number };

/** The chip after the name: the jump host, else the proxy, else none. */
export function routeChip(host: HostRow, hosts: readonly HostRow[]): RouteChip | null {
  if (host.jump_host_id) {
    const jump = hosts.find((h) => h.id === host.jump_host_id);
    return jump ? { kind: 'jump', name: jump.name } : null;
  }
  const p = proxyOf(host);
  if (!p) return null;
  if (p.type === 'command') return { kind: 'command', program: programName(p.command ?? ''), command: p.command ?? '' };
  return { kind: p.type === 'http' ? 'http' : 'socks', host: p.host ?? '', port: p.port ?? 0 };
}

export type LiveState = 'live' | 'reconnecting' | 'connecting' | 'open';

export interface LiveInfo {
  state: LiveState;
  /** The number drawn on the badge, or null for none. */
  count: number | null;
  tabs: number;
  /** The tab a click on the badge goes to. */
  goTo: string;
}

/** The state of the host's tabs, or null when it has none. */
export function liveInfo(tabs: readonly Tab[], activeTabId: string | null, hostId: string): LiveInfo | null {
  const own = tabs.filter((t) => t.hostId === hostId);
  if (own.length === 0) return null;
  const connected = own.filter((t) => t.status === 'connected');
  let state: LiveState = 'open';
  if (connected.length > 0) state = 'live';
  else if (own.some((t) => t.reconnecting)) state = 'reconnecting';
  else if (own.some((t) => t.status === 'connecting')) state = 'connecting';
  let count: number | null = null;
  if (state === 'live' && connected.length > 1) count = connected.length;
  if (state === 'open' && own.length > 1) count = own.length;
  const active = own.find((t) => t.id === activeTabId);
  const goTo = (active ?? connected[0] ?? own[0]).id;
  return { state, count, tabs: own.length, goTo };
}

export const LIVE_TEXTS: Record<LiveState, string> = {
  live: 'Підключено',
  reconnecting: "Зв'язок втрачено — перепідключаюсь",
  connecting: 'Підключаюсь…',
  open: 'Вкладка відкрита, але не підключено',
};

export const MENU_WIDTH = 256;

/** Where the host menu opens: at the pointer, kept clear of the window's right and bottom edges. */
export function menuPosition(x: number, y: number, width: number, height: number): { left: number; top: number } {
  return { left: Math.max(0, Math.min(x, width - 270)), top: Math.max(0, Math.min(y, height - 180)) };
}
