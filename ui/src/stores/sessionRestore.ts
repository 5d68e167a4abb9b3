// The open tabs remembered in the web view's storage and opened again at the next start. Only
// hosts and the layout are kept: no output, no session ids, no passwords. The conversion between
// tabs and a stored list of hosts also serves the saved workspaces.
import type { HostRow } from '../api/records';
import { catalogueStore, hostById } from './catalogue';
import { lockStore } from './lock';
import { settingsStore } from './settings';
import { signInStore } from './signin';
import { tabStore } from './tabStore';
import { containerOf, hostAgent, isContainerRef, MAX_PANES, nextAttachName, type ContainerRef, type Tab } from './tabs';

export const SESSION_STORAGE_KEY = 'zarn-session';
export const MAX_SAVED_TABS = 20;

export interface SnapshotTab {
  hostId: string;
  sftp?: true;
  suggest?: boolean;
  container?: ContainerRef;
  agent?: true;
}

export interface TabSnapshot {
  v: 1;
  tabs: SnapshotTab[];
  active: number;
  split: number[];
}

/** Stored tabs to open again: a snapshot or a workspace, as read from outside (unchecked). */
export interface StoredTabs {
  tabs: unknown;
  active?: unknown;
  split?: unknown;
}

export interface RestoredTabs {
  tabs: Tab[];
  active: string;
  split: string[];
}

/** The first 20 tabs as stored entries, with the active one and the split by position. */
export function snapshotTabs(tabs: readonly Tab[], activeTabId: string | null, split: readonly string[]): TabSnapshot | null {
  const kept = tabs.slice(0, MAX_SAVED_TABS);
  if (kept.length === 0) return null;
  const entries = kept.map((t) => {
    const entry: SnapshotTab = { hostId: t.hostId };
    if (t.sftpOpen) entry.sftp = true;
    if (typeof t.suggest === 'boolean') entry.suggest = t.suggest;
    if (t.container) entry.container = t.container;
    if (t.agent) entry.agent = true;
    return entry;
  });
  const position = (id: string | null) => kept.findIndex((t) => t.id === id);
  const splitAt = split.map(position).filter((i) => i >= 0);
  return { v: 1, tabs: entries, active: Math.max(0, position(activeTabId)), split: splitAt.length >= 2 ? splitAt : [] };
}

function isRecord(v: unknown): v is Record<string, unknown> {
  return typeof v === 'object' && v !== null && !Array.isArray(v);
}

/** New tabs for the stored entries whose host still exists; null when none is left. */
export function tabsFromSnapshot(stored: StoredTabs, existing: ReadonlySet<string>, newId: () => string): RestoredTabs | null {
  const entries = Array.isArray(stored.tabs) ? stored.tabs.slice(0, MAX_SAVED_TABS) : [];
  const used: { index: number; tab: Tab }[] = [];
  entries.forEach((entry: unknown, index) => {
    if (!isRecord(entry) || typeof entry.hostId !== 'string' || !existing.has(entry.hostId)) return;
    const tab: Tab = { id: newId(), hostId: entry.hostId, status: 'connecting', sftpOpen: entry.sftp === true, attempt: 0 };
    if (typeof entry.suggest === 'boolean') tab.suggest = entry.suggest;
    if (isContainerRef(entry.container)) tab.container = containerOf(entry.container);
    else if (entry.agent === true) tab.agent = true;
    used.push({ index, tab });
  });
  if (used.length === 0) return null;
  const idAt = new Map(used.map((u) => [u.index, u.tab.id]));
  const split: string[] = [];
  for (const index of Array.isArray(stored.split) ? stored.split : []) {
    const id = idAt.get(index as number);
    if (id !== undefined && !split.includes(id) && split.length < MAX_PANES) split.push(id);
  }
  // A deleted active host hands the front to the next tab that survived, else the last one.
  const at = stored.active as number;
  const active = idAt.get(at) ?? used.find((u) => u.index > at)?.tab.id ?? used[used.length - 1].tab.id;
  return { tabs: used.map((u) => u.tab), active, split: split.length >= 2 ? split : [] };
}

/**
 * Readies tabs about to be appended after `open`: an agent the host no longer has is dropped,
 * and each tab without a container gets the next free attach name of its host. With
 * `filesOnly`, tabs of files-only hosts open as such.
 */
export function prepareOpenedTabs(
  open: readonly Tab[],
  added: readonly Tab[],
  hostOf: (id: string) => HostRow | undefined,
  filesOnly = false,
): Tab[] {
  const taken: Tab[] = [];
  for (const tab of added) {
    if (tab.container) {
      taken.push(tab);
      continue;
    }
    const host = hostOf(tab.hostId);
    const agentId = hostAgent(host);
    const next: Tab = { ...tab };
    if (!agentId) delete next.agent;
    next.attachName = nextAttachName([...open, ...taken], tab.hostId, next.agent ? `zarn-${agentId}` : 'zarn');
    if (filesOnly && host?.sftp_only) {
      next.filesOnly = true;
      next.sftpOpen = true;
    }
    taken.push(next);
  }
  return taken;
}

/** The ids a stored tab may name: saved hosts and the local shells. */
export function existingHostIds(): Set<string> {
  const { hosts, localHosts } = catalogueStore.getState();
  return new Set([...hosts, ...localHosts].map((h) => h.id));
}

export function hostOfCatalogue(id: string): HostRow | undefined {
  return hostById(catalogueStore.getState(), id);
}

// Storage that cannot be reached reads as empty and is not written.
function pageStorage(): Storage | null {
  try {
    return globalThis.localStorage ?? null;
  } catch {
    return null;
  }
}

export function readSessionSnapshot(): TabSnapshot | null {
  try {
    const text = pageStorage()?.getItem(SESSION_STORAGE_KEY);
    if (text === null || text === undefined) return null;
    const parsed: unknown = JSON.parse(text);
    return isRecord(parsed) && parsed.v === 1 && Array.isArray(parsed.tabs) ? (parsed as unknown as TabSnapshot) : null;
  } catch {
    return null;
  }
}

export function writeSessionSnapshot(snapshot: TabSnapshot | null): void {
  try {
    const storage = pageStorage();
    if (snapshot) storage?.setItem(SESSION_STORAGE_KEY, JSON.stringify(snapshot));
    else storage?.removeItem(SESSION_STORAGE_KEY);
  } catch {
    // Not saving is all that is lost.
  }
}

// Once per page load: a lock and unlock, or a return from the sign-in screen, restores nothing.
let restoreDone = false;

function restoreSession(): void {
  const snapshot = readSessionSnapshot();
  if (!snapshot || !settingsStore.getState().restoreTabs) return;
  const restored = tabsFromSnapshot(snapshot, existingHostIds(), () => crypto.randomUUID());
  if (!restored) return;
  const s = tabStore.getState();
  const tabs = prepareOpenedTabs(s.tabs, restored.tabs, hostOfCatalogue);
  tabStore.setState({
    tabs: [...s.tabs, ...tabs],
    activeTabId: restored.active,
    split: s.split.length > 0 ? s.split : restored.split,
    broadcast: false,
  });
}

const OFF_MARK = 'off';

/** Restores the last run's tabs (the first time only), then keeps the stored record current. */
export function startTabPersistence(): () => void {
  if (!restoreDone) {
    restoreDone = true;
    restoreSession();
  }
  let lastWritten = '';
  const save = () => {
    if (!settingsStore.getState().restoreTabs) {
      if (lastWritten !== OFF_MARK) writeSessionSnapshot(null);
      lastWritten = OFF_MARK;
      return;
    }
    const { tabs, activeTabId, split } = tabStore.getState();
    const snapshot = snapshotTabs(tabs, activeTabId, split);
    const text = JSON.stringify(snapshot);
    if (text === lastWritten) return;
    lastWritten = text;
    writeSessionSnapshot(snapshot);
  };
  save();
  const offTabs = tabStore.subscribe((s, prev) => {
    if (s.tabs !== prev.tabs || s.activeTabId !== prev.activeTabId || s.split !== prev.split) save();
  });
  const offSetting = settingsStore.subscribe((s, prev) => {
    if (s.restoreTabs !== prev.restoreTabs) save();
  });
  return () => {
    offTabs();
    offSetting();
  };
}

/** Hosts and local shells loaded, the lock state known and open, and past the sign-in gate. */
export function restoreConditionHolds(): boolean {
  const c = catalogueStore.getState();
  const lock = lockStore.getState();
  const s = signInStore.getState();
  const gatePassed = s.ready && (!s.configured || !!s.account || s.guest);
  return c.hostsLoaded && c.localShellsLoaded && lock.known && !lock.locked && gatePassed;
}

/** Runs `startTabPersistence` while the restore condition holds and stops it when it ends. */
export function followTabPersistence(): () => void {
  let stop: (() => void) | null = null;
  const check = () => {
    const holds = restoreConditionHolds();
    if (holds && !stop) stop = startTabPersistence();
    else if (!holds && stop) {
      stop();
      stop = null;
    }
  };
  const unsubscribe = [catalogueStore.subscribe(check), lockStore.subscribe(check), signInStore.subscribe(check)];
  check();
  return () => {
    unsubscribe.forEach((u) => u());
    stop?.();
    stop = null;
  };
}
