// What the quick-connect palette offers and how typed text picks from it: a plain,
// case-insensitive substring of each entry's search text, in a fixed order.
import { tr } from '../../i18n/tr';

export interface PaletteSerial {
  baud?: number;
  data_bits?: number;
  parity?: string;
  stop_bits?: number;
}

/** The fields of a saved host (or a local-shell pseudo-host) the palette reads. */
export interface PaletteHost {
  id: string;
  name: string;
  hostname: string;
  port: number;
  username: string;
  kind?: string;
  group_id?: string | null;
  color?: string | null;
  jump_host_id?: string | null;
  tags?: readonly string[] | null;
  prod?: boolean | null;
  serial?: PaletteSerial | null;
}

export interface PaletteGroup {
  id: string;
  name: string;
}

export interface PaletteWorkspace {
  id: string;
  name: string;
  tabs: readonly unknown[];
}

export interface PaletteSource {
  hosts: readonly PaletteHost[];
  groups: readonly PaletteGroup[];
  localHosts: readonly PaletteHost[];
  workspaces: readonly PaletteWorkspace[];
}

/** What the entries run. Each may return a promise; a rejection becomes an error toast. */
export interface PaletteActions {
  openTab: (hostId: string) => unknown;
  openWorkspace: (workspace: PaletteWorkspace) => unknown;
  newHost: () => unknown;
  openMultiExec: () => unknown;
  /** The two-pane file manager, with the active tab's session when there is one. */
  openFileManager: () => unknown;
  /** Session logs of all hosts. */
  openLogs: () => unknown;
  openNotes: () => unknown;
  /** The snippets dialog on its variables page. */
  openVariables: () => unknown;
  openImport: () => unknown;
  /** Keys, trusted servers, certificate authorities and the SSH agent. */
  openKeys: () => unknown;
}

export type PaletteSection = 'hosts' | 'local' | 'workspaces' | 'actions';

export type PaletteIcon = 'new-host' | 'multi-exec' | 'files' | 'logs' | 'notes' | 'variables' | 'import' | 'keys';

export type PaletteView =
  | { type: 'host'; host: PaletteHost; detail: string; groupName: string }
  | { type: 'local'; name: string }
  | { type: 'workspace'; name: string; tabCount: number }
  | { type: 'action'; label: string; icon: PaletteIcon };

export interface PaletteEntry {
  key: string;
  section: PaletteSection;
  search: string;
  view: PaletteView;
  run: (actions: PaletteActions) => unknown;
}

export const SECTION_HEADINGS: Record<PaletteSection, string | null> = {
  hosts: 'Хости',
  local: 'Локальний термінал',
  workspaces: 'Робочі простори',
  actions: null,
};

/** "9600 8N1": baud, data bits, parity's first letter, stop bits. */
export function serialSummary(serial: PaletteSerial | null | undefined): string {
  const parity = (serial?.parity ?? 'none').charAt(0).toUpperCase();
  return `${serial?.baud ?? 9600} ${serial?.data_bits ?? 8}${parity}${serial?.stop_bits ?? 1}`;
}

/** The line after a host's name: where it connects to. */
export function hostDetail(host: PaletteHost, jumpName: string | null): string {
  if (host.kind === 'serial') return `${host.hostname} · ${serialSummary(host.serial)}`;
  if (host.kind === 'telnet') return `telnet ${host.hostname}${host.port === 23 ? '' : `:${host.port}`}`;
  const user = host.username ? `${host.username}@` : '';
  const jump = jumpName !== null ? ` ↳ ${jumpName}` : '';
  return `${user}${host.hostname}${host.port === 22 ? '' : `:${host.port}`}${jump}`;
}

const ACTIONS: readonly { key: string; label: string; search: string; icon: PaletteIcon; run: (a: PaletteActions) => unknown }[] = [
  { key: 'new-host', label: ' Новий хост…', search: 'новий хост додати new host', icon: 'new-host', run: (a) => a.newHost() },
  {
    key: 'multi-exec',
    label: ' Команда на кількох хостах…',
    search: 'команда на кількох хостах виконати multi exec run command',
    icon: 'multi-exec',
    run: (a) => a.openMultiExec(),
  },
  {
    key: 'files',
    label: ' Файли: дві панелі…',
    search: 'файли дві панелі файловий менеджер копіювати між серверами file manager sftp',
    icon: 'files',
    run: (a) => a.openFileManager(),
  },
  { key: 'logs', label: ' Журнали сесій…', search: 'журнали сесій логи session logs історія виводу', icon: 'logs', run: (a) => a.openLogs() },
  { key: 'notes', label: ' Нотатки…', search: 'нотатки notes інструкції доступи wiki', icon: 'notes', run: (a) => a.openNotes() },
  { key: 'variables', label: ' Змінні для сніпетів…', search: 'змінні для сніпетів variables', icon: 'variables', run: (a) => a.openVariables() },
  {
    key: 'import',
    label: ' Імпорт з PuTTY / SSH config / Tailscale / хмари…',
    search: 'імпорт putty ssh config tailscale import',
    icon: 'import',
    run: (a) => a.openImport(),
  },
  {
    key: 'keys',
    label: ' Ключі та довірені сервери…',
    search: 'ключі ssh довірені сервери центри сертифікації ssh-агент keys known hosts trusted servers certificate authorities agent',
    icon: 'keys',
    run: (a) => a.openKeys(),
  },
];

/** Every entry in display order, before any filtering. */
export function paletteEntries(src: PaletteSource): PaletteEntry[] {
  const groupName = new Map(src.groups.map((g) => [g.id, g.name]));
  const hostName = new Map(src.hosts.map((h) => [h.id, h.name]));
  const entries: PaletteEntry[] = [];
  for (const host of src.hosts) {
    const group = (host.group_id && groupName.get(host.group_id)) || '';
    const jump = host.jump_host_id ? (hostName.get(host.jump_host_id) ?? null) : null;
    const tags = (host.tags ?? []).map((t) => `#${t}`);
    entries.push({
      key: `host:${host.id}`,
      section: 'hosts',
      search: [host.name, `${host.username}@${host.hostname}`, group, ...tags, host.id].join(' '),
      view: { type: 'host', host, detail: hostDetail(host, jump), groupName: group },
      run: (a) => a.openTab(host.id),
    });
  }
  for (const shell of src.localHosts) {
    entries.push({
      key: `shell:${shell.id}`,
      section: 'local',
      search: [shell.name, tr('локальний термінал цей пк'), tr('local terminal'), shell.id].join(' '),
      view: { type: 'local', name: shell.name },
      run: (a) => a.openTab(shell.id),
    });
  }
  for (const ws of src.workspaces) {
    entries.push({
      key: `workspace:${ws.id}`,
      section: 'workspaces',
      search: [ws.name, tr('робочий простір workspace'), ws.id].join(' '),
      view: { type: 'workspace', name: ws.name, tabCount: ws.tabs.length },
      run: (a) => a.openWorkspace(ws),
    });
  }
  for (const action of ACTIONS) {
    entries.push({
      key: `action:${action.key}`,
      section: 'actions',
      search: tr(action.search),
      view: { type: 'action', label: tr(action.label), icon: action.icon },
      run: action.run,
    });
  }
  return entries;
}

/** The entries whose search text contains the query, ignoring case; all of them for an empty one. */
export function filterEntries(entries: readonly PaletteEntry[], query: string): PaletteEntry[] {
  const needle = query.toLowerCase();
  if (needle === '') return [...entries];
  return entries.filter((e) => e.search.toLowerCase().includes(needle));
}

export type PaletteMove = 'next' | 'prev' | 'next-group' | 'prev-group' | 'first' | 'last';

/** The highlighted index after a move over the visible entries; stops at the ends. */
export function moveHighlight(visible: readonly PaletteEntry[], at: number, move: PaletteMove): number {
  const n = visible.length;
  if (n === 0) return 0;
  const cur = Math.min(Math.max(at, 0), n - 1);
  switch (move) {
    case 'next':
      return Math.min(cur + 1, n - 1);
    case 'prev':
      return Math.max(cur - 1, 0);
    case 'first':
      return 0;
    case 'last':
      return n - 1;
    case 'next-group': {
      const i = visible.findIndex((e, j) => j > cur && e.section !== visible[cur].section);
      return i < 0 ? cur : i;
    }
    case 'prev-group': {
      // The first entry of the group before the current one.
      let i = cur;
      while (i > 0 && visible[i - 1].section === visible[cur].section) i--;
      if (i === 0) return cur;
      const section = visible[i - 1].section;
      while (i > 0 && visible[i - 1].section === section) i--;
      return i;
    }
  }
}

/** The move a key press asks for, or null for keys the palette leaves to the field. */
export function keyMove(e: { key: string; altKey: boolean; ctrlKey: boolean; metaKey: boolean; shiftKey: boolean }): PaletteMove | null {
  const key = e.key.length === 1 ? e.key.toLowerCase() : e.key;
  if (key === 'Home') return 'first';
  if (key === 'End') return 'last';
  const down = key === 'ArrowDown' || (e.ctrlKey && !e.shiftKey && !e.altKey && (key === 'n' || key === 'j'));
  const up = key === 'ArrowUp' || (e.ctrlKey && !e.shiftKey && !e.altKey && (key === 'p' || key === 'k'));
  if (!down && !up) return null;
  if (e.metaKey) return down ? 'last' : 'first';
  if (e.altKey) return down ? 'next-group' : 'prev-group';
  return down ? 'next' : 'prev';
}
