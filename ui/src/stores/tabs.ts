// The open tabs and the split screen: the tab record and the pure rules the tab store's
// actions follow. Each rule takes the current tab fields and answers the patch to apply (or null
// for "nothing changes"), so the store applies it in one update.
import type { HostRow } from '../api/records';

export type NoticeKind = 'ok' | 'fail' | 'done' | 'waiting';

/** The badge a tab carries until it comes on screen. */
export interface TabNotice {
  kind: NoticeKind;
  text: string;
}

export type TabStatus = 'connecting' | 'connected' | 'closed' | 'error';

export interface ContainerRef {
  engine: 'docker' | 'podman' | 'kubectl';
  name: string;
  namespace?: string | null;
  container?: string | null;
}

export interface TabPort {
  host: string;
  port: number;
  local?: number;
  hidden?: boolean;
}

export interface Tab {
  id: string;
  hostId: string;
  status: TabStatus;
  attempt: number;
  sftpOpen: boolean;
  filesOnly?: boolean;
  attachName?: string;
  container?: ContainerRef;
  agent?: boolean;
  typeOnConnect?: string;
  sessionId?: string;
  message?: string;
  reconnecting?: boolean;
  notice?: TabNotice;
  aiOpen?: boolean;
  suggest?: boolean;
  noHighlight?: boolean;
  cwd?: string;
  attachMissing?: boolean;
  ports?: TabPort[];
  filesHint?: boolean;
  notesOpen?: boolean;
}

export type TabPatch = Partial<Omit<Tab, 'id'>>;

export interface OpenTabOptions {
  container?: ContainerRef;
  agent?: boolean;
  attachName?: string;
  typeOnConnect?: string;
}

export interface TabFields {
  tabs: Tab[];
  activeTabId: string | null;
  split: string[];
  broadcast: boolean;
}

export const MAX_PANES = 4;
export const KNOWN_AGENTS = ['claude', 'codex', 'gemini', 'opencode', 'custom'] as const;
const ENGINES = ['docker', 'podman', 'kubectl'];

/** The first of base, base-2, base-3, … that no open tab of the host attaches to. */
export function nextAttachName(tabs: readonly Tab[], hostId: string, base = 'zarn'): string {
  const taken = new Set(tabs.filter((t) => t.hostId === hostId).map((t) => t.attachName));
  if (!taken.has(base)) return base;
  let n = 2;
  while (taken.has(`${base}-${n}`)) n++;
  return `${base}-${n}`;
}

function aiOf(host: HostRow): { agent?: unknown; plain_open?: unknown } | null {
  const ai = host.ai;
  return ai && typeof ai === 'object' ? (ai as { agent?: unknown; plain_open?: unknown }) : null;
}

/** The id of the host's AI agent: only a saved SSH host that is not files-only has one. */
export function hostAgent(host: HostRow | undefined): string | null {
  if (!host || host.kind !== 'ssh' || host.sftp_only) return null;
  const agent = aiOf(host)?.agent;
  return typeof agent === 'string' && (KNOWN_AGENTS as readonly string[]).includes(agent) ? agent : null;
}

export function isContainerRef(v: unknown): v is ContainerRef {
  if (!v || typeof v !== 'object') return false;
  const c = v as Record<string, unknown>;
  const textOrNone = (x: unknown) => x === undefined || x === null || typeof x === 'string';
  return ENGINES.includes(c.engine as string) && typeof c.name === 'string' && textOrNone(c.namespace) && textOrNone(c.container);
}

/** Only the fields of a container reference; whatever else a stored one carries stays behind. */
export function containerOf(c: ContainerRef): ContainerRef {
  const out: ContainerRef = { engine: c.engine, name: c.name };
  if (c.namespace !== undefined) out.namespace = c.namespace;
  if (c.container !== undefined) out.container = c.container;
  return out;
}

export function containerLabel(c: ContainerRef): string {
  return c.container ? `${c.name}/${c.container}` : c.name;
}

/** The split is on screen only while it holds the active tab. */
export interface OnScreenFields {
  split: readonly string[];
  activeTabId: string | null;
}

export function splitVisible(s: OnScreenFields): boolean {
  return s.split.length >= 2 && s.activeTabId !== null && s.split.includes(s.activeTabId);
}

export function tabsOnScreen(s: OnScreenFields): readonly string[] {
  if (splitVisible(s)) return s.split;
  return s.activeTabId === null ? [] : [s.activeTabId];
}

/** Where pane i of n sits, in percent of the pane area. */
export function splitPaneRect(i: number, n: number): { left: number; top: number; width: number; height: number } {
  if (n === 2) return { left: i * 50, top: 0, width: 50, height: 100 };
  if (n === 3) return i === 0 ? { left: 0, top: 0, width: 50, height: 100 } : { left: 50, top: (i - 1) * 50, width: 50, height: 50 };
  return { left: (i % 2) * 50, top: Math.floor(i / 2) * 50, width: 50, height: 50 };
}

// Optional fields are absent rather than undefined, so a patch may clear one with undefined.
function withoutUndefined<T extends object>(o: T): T {
  return Object.fromEntries(Object.entries(o).filter(([, v]) => v !== undefined)) as T;
}

export function newTab(id: string, tabs: readonly Tab[], host: HostRow | undefined, hostId: string, options: OpenTabOptions): Tab {
  const { container, typeOnConnect } = options;
  const filesOnly = !container && !!host?.sftp_only;
  const agentId = container ? null : hostAgent(host);
  const agent = agentId !== null && (options.agent ?? !aiOf(host!)?.plain_open);
  let attachName: string | undefined;
  if (!container) {
    const wanted = options.attachName;
    const free = wanted && !tabs.some((t) => t.hostId === hostId && t.attachName === wanted);
    attachName = free ? wanted : nextAttachName(tabs, hostId, agent ? `zarn-${agentId}` : 'zarn');
  }
  return withoutUndefined<Tab>({
    id, hostId, status: 'connecting', sftpOpen: filesOnly, attempt: 0,
    attachName, filesOnly, container, agent, typeOnConnect,
  });
}

export function patchTab(s: TabFields, id: string, patch: TabPatch): Partial<TabFields> | null {
  const i = s.tabs.findIndex((t) => t.id === id);
  if (i < 0) return null;
  const before = s.tabs[i];
  const merged = { ...before, ...patch };
  // Reaching "connected" ends a reconnect countdown.
  if (patch.status === 'connected' && before.reconnecting) merged.reconnecting = false;
  const tabs = s.tabs.slice();
  tabs[i] = withoutUndefined(merged);
  return { tabs };
}

export function closeTabIn(s: TabFields, id: string): (Partial<TabFields> & { emptied: boolean }) | null {
  const i = s.tabs.findIndex((t) => t.id === id);
  if (i < 0) return null;
  const tabs = s.tabs.filter((t) => t.id !== id);
  const split = s.split.filter((x) => x !== id);
  const keep = split.length >= 2;
  let activeTabId = s.activeTabId;
  if (activeTabId === id) {
    // Inside a kept split the focus stays on screen; otherwise the tab that slid into place.
    if (s.split.includes(id) && keep) activeTabId = split[0];
    else activeTabId = tabs[Math.min(i, tabs.length - 1)]?.id ?? null;
  }
  return { tabs, activeTabId, split: keep ? split : [], broadcast: keep && s.broadcast, emptied: tabs.length === 0 };
}

export function moveTabIn(s: TabFields, id: string, index: number): Partial<TabFields> | null {
  const from = s.tabs.findIndex((t) => t.id === id);
  if (from < 0) return null;
  const to = Math.max(0, Math.min(index, s.tabs.length - 1));
  if (to === from) return null;
  const tabs = s.tabs.slice();
  const [tab] = tabs.splice(from, 1);
  tabs.splice(to, 0, tab);
  return { tabs };
}

export function shiftTabIn(s: TabFields, delta: number): Partial<TabFields> | null {
  const i = s.tabs.findIndex((t) => t.id === s.activeTabId);
  return i < 0 ? null : moveTabIn(s, s.tabs[i].id, i + delta);
}

export function cycleTabIn(s: TabFields, delta: number): Partial<TabFields> | null {
  const n = s.tabs.length;
  if (n === 0) return null;
  const i = Math.max(0, s.tabs.findIndex((t) => t.id === s.activeTabId));
  return { activeTabId: s.tabs[(((i + delta) % n) + n) % n].id };
}

export function toggleSplitIn(s: TabFields): Partial<TabFields> | null {
  const active = s.activeTabId;
  if (active !== null && s.split.includes(active)) return { split: [], broadcast: false };
  const i = s.tabs.findIndex((t) => t.id === active);
  if (i < 0 || s.tabs.length < 2) return null;
  const fromActive = [...s.tabs.slice(i), ...s.tabs.slice(0, i)];
  return { split: fromActive.slice(0, MAX_PANES).map((t) => t.id), broadcast: false };
}

/** Answers 'full' when the split has no room for another pane. */
export function toggleInSplitIn(s: TabFields, id: string): Partial<TabFields> | 'full' | null {
  if (!s.tabs.some((t) => t.id === id)) return null;
  if (s.split.includes(id)) {
    const rest = s.split.filter((x) => x !== id);
    if (rest.length < 2) return { split: [], broadcast: false };
    return s.activeTabId === id ? { split: rest, activeTabId: rest[0] } : { split: rest };
  }
  if (s.split.length >= MAX_PANES) return 'full';
  const base = s.split.length > 0 ? s.split : s.activeTabId !== null && s.activeTabId !== id ? [s.activeTabId] : [];
  if (base.length === 0) return null;
  return { split: [...base, id], activeTabId: id };
}

/** The tabs with the notices of the tabs on screen removed, or null when none carries one. */
export function clearSeenNotices(s: TabFields): Tab[] | null {
  const seen = new Set(tabsOnScreen(s));
  if (!s.tabs.some((t) => t.notice && seen.has(t.id))) return null;
  return s.tabs.map((t) => {
    if (!t.notice || !seen.has(t.id)) return t;
    const { notice: _seen, ...rest } = t;
    return rest;
  });
}
