// The user's front-end preferences: one store, persisted in the web view's local storage.
// Eleven of them travel to the user's other computers through sync and backups.
import { useStore } from 'zustand';
import { createStore } from 'zustand/vanilla';
import { containerOf, isContainerRef, type ContainerRef } from './tabs';

export const SETTINGS_STORAGE_KEY = 'zarn-settings';
const STORED_VERSION = 0;

export interface WorkspaceTab {
  hostId: string;
  sftp?: true;
  container?: ContainerRef;
  agent?: true;
}

export interface Workspace {
  id: string;
  name: string;
  tabs: WorkspaceTab[];
  active: number;
  split: number[];
}

// Array preferences are typed loosely on purpose: stored and pulled arrays are not checked
// element by element here; their readers keep only the valid entries (themes, rules,
// `sanitizeWorkspaces`).
export interface Settings {
  editor: string;
  workspaces: unknown[];
  hostReach: boolean;
  resourceMonitor: boolean;
  notifyDone: boolean;
  agentNotify: boolean;
  notifyAfter: number;
  autoReconnect: boolean;
  restoreTabs: boolean;
  localShell: string | null;
  themeId: string;
  fontId: string;
  customThemes: unknown[];
  fontSize: number;
  lineHeight: number;
  highlight: boolean;
  hlRules: unknown[];
  hlOff: string[];
  copyOnSelect: boolean;
  rightClickPaste: boolean;
  historySuggest: boolean;
  osc52: boolean;
  autoUpdate: boolean | null;
  updateToastShown: string | null;
}

export type SettingKey = keyof Settings;

export interface SettingsState extends Settings {
  /** Whether the settings window is shown; never persisted. */
  open: boolean;
  set: (patch: Partial<Settings>) => void;
  setOpen: (open: boolean) => void;
}

const isBoolean = (v: unknown) => typeof v === 'boolean';
const isNumber = (v: unknown) => typeof v === 'number' && Number.isFinite(v);
const isText = (v: unknown) => typeof v === 'string';
const isTextOrNull = (v: unknown) => v === null || typeof v === 'string';
const isBooleanOrNull = (v: unknown) => v === null || typeof v === 'boolean';
const isArray = (v: unknown) => Array.isArray(v);
const isTexts = (v: unknown) => Array.isArray(v) && v.every(isText);

// Key order here is the order of the stored form.
const SCHEMA: { [K in SettingKey]: { def: () => Settings[K]; fits: (v: unknown) => boolean } } = {
  editor: { def: () => 'system', fits: isText },
  workspaces: { def: () => [], fits: isArray },
  hostReach: { def: () => true, fits: isBoolean },
  resourceMonitor: { def: () => true, fits: isBoolean },
  notifyDone: { def: () => true, fits: isBoolean },
  agentNotify: { def: () => true, fits: isBoolean },
  notifyAfter: { def: () => 30, fits: isNumber },
  autoReconnect: { def: () => true, fits: isBoolean },
  restoreTabs: { def: () => false, fits: isBoolean },
  localShell: { def: () => null, fits: isTextOrNull },
  themeId: { def: () => 'tokyo-night', fits: isText },
  fontId: { def: () => 'ubuntu-mono', fits: isText },
  customThemes: { def: () => [], fits: isArray },
  fontSize: { def: () => 15, fits: isNumber },
  lineHeight: { def: () => 1, fits: isNumber },
  highlight: { def: () => true, fits: isBoolean },
  hlRules: { def: () => [], fits: isArray },
  hlOff: { def: () => [], fits: isTexts },
  copyOnSelect: { def: () => true, fits: isBoolean },
  rightClickPaste: { def: () => true, fits: isBoolean },
  historySuggest: { def: () => true, fits: isBoolean },
  osc52: { def: () => true, fits: isBoolean },
  autoUpdate: { def: () => null, fits: isBooleanOrNull },
  updateToastShown: { def: () => null, fits: isTextOrNull },
};

export const SETTING_KEYS = Object.keys(SCHEMA) as readonly SettingKey[];

/** The synced keys, in the order the settings object for sync and backups is built. */
export const SYNCED_SETTINGS = [
  'themeId',
  'fontId',
  'fontSize',
  'lineHeight',
  'highlight',
  'hlRules',
  'hlOff',
  'customThemes',
  'copyOnSelect',
  'rightClickPaste',
  'workspaces',
] as const satisfies readonly SettingKey[];

export type SyncedSettingKey = (typeof SYNCED_SETTINGS)[number];
export type SyncedSettings = Pick<Settings, SyncedSettingKey>;

/** A fresh object of every preference at its default (arrays are new each call). */
export function defaultSettings(): Settings {
  const out: Partial<Record<SettingKey, unknown>> = {};
  for (const key of SETTING_KEYS) out[key] = SCHEMA[key].def();
  return out as Settings;
}

function isRecord(v: unknown): v is Record<string, unknown> {
  return typeof v === 'object' && v !== null && !Array.isArray(v);
}

// Reaching localStorage itself can throw (storage disabled); that reads as "no storage".
function pageStorage(): Storage | null {
  try {
    return globalThis.localStorage ?? null;
  } catch {
    return null;
  }
}

/** The stored preferences that can be used: only known keys whose value has the key's type. */
function readStored(): Partial<Settings> {
  let text: string | null;
  try {
    text = pageStorage()?.getItem(SETTINGS_STORAGE_KEY) ?? null;
  } catch {
    return {};
  }
  if (text === null) return {};
  let parsed: unknown;
  try {
    parsed = JSON.parse(text);
  } catch {
    return {};
  }
  if (!isRecord(parsed)) return {};
  // A form of another version is left alone: there is no migration, so the defaults apply.
  if (typeof parsed.version === 'number' && parsed.version !== STORED_VERSION) return {};
  const state = parsed.state;
  if (!isRecord(state)) return {};
  const out: Partial<Record<SettingKey, unknown>> = {};
  for (const key of SETTING_KEYS) {
    if (Object.hasOwn(state, key) && SCHEMA[key].fits(state[key])) out[key] = state[key];
  }
  return out as Partial<Settings>;
}

function writeStored(state: Settings): void {
  const stored: Partial<Record<SettingKey, unknown>> = {};
  for (const key of SETTING_KEYS) stored[key] = state[key];
  let text: string;
  try {
    text = JSON.stringify({ state: stored, version: STORED_VERSION });
  } catch {
    return; // an unserialisable value must not replace what is stored
  }
  try {
    pageStorage()?.setItem(SETTINGS_STORAGE_KEY, text);
  } catch {
    // Full or blocked storage: setItem leaves the previous value in place; memory stays current.
  }
}

/** Only the known keys with a value; so a write always carries exactly the persisted keys. */
function pickSettings(patch: Partial<Settings>): Partial<Settings> {
  const out: Partial<Record<SettingKey, unknown>> = {};
  for (const key of SETTING_KEYS) {
    if (Object.hasOwn(patch, key) && patch[key] !== undefined) out[key] = patch[key];
  }
  return out as Partial<Settings>;
}

// Loaded synchronously when the module is evaluated, so the first render sees stored values.
export const settingsStore = createStore<SettingsState>()((setState, getState) => ({
  ...defaultSettings(),
  ...readStored(),
  open: false,
  set: (patch) => {
    setState(pickSettings(patch));
    writeStored(getState());
  },
  setOpen: (open) => {
    setState({ open });
    writeStored(getState());
  },
}));

/** Select one value for a view; the view re-renders when it changes by reference. */
export function useSettings<T>(selector: (state: SettingsState) => T): T {
  return useStore(settingsStore, selector);
}

/** The synced preferences with their current values: the `settings` of sync and backup export. */
export function syncedSettingsSnapshot(): SyncedSettings {
  const state = settingsStore.getState();
  const out: Partial<Record<SyncedSettingKey, unknown>> = {};
  for (const key of SYNCED_SETTINGS) out[key] = state[key];
  return out as SyncedSettings;
}

let applyingRemote = false;

/** True only while `applyRemoteSettings` is writing, so listeners can tell pulled changes apart. */
export function isApplyingRemoteSettings(): boolean {
  return applyingRemote;
}

/**
 * Applies a settings object from another device or a restored backup: only the synced keys it
 * holds change; other keys, and synced values of the wrong type, are ignored.
 */
export function applyRemoteSettings(remote: unknown): void {
  if (!isRecord(remote)) return;
  const patch: Partial<Record<SettingKey, unknown>> = {};
  for (const key of SYNCED_SETTINGS) {
    if (!Object.hasOwn(remote, key)) continue;
    const value = key === 'workspaces' ? sanitizeWorkspaces(remote[key]) : remote[key];
    if (SCHEMA[key].fits(value)) patch[key] = value;
  }
  applyingRemote = true;
  try {
    settingsStore.getState().set(patch as Partial<Settings>);
  } finally {
    applyingRemote = false;
  }
}

/**
 * Calls `listener` after a local change of any synced preference (compared by reference);
 * changes made by `applyRemoteSettings` and changes of the other keys do not call it.
 * This is what the sync loop debounces into a run. Returns the unsubscribe function.
 */
export function subscribeSyncedChanges(listener: () => void): () => void {
  return settingsStore.subscribe((state, prev) => {
    if (applyingRemote) return;
    if (SYNCED_SETTINGS.some((key) => !Object.is(state[key], prev[key]))) listener();
  });
}

export const MAX_WORKSPACES = 30;
const MAX_WORKSPACE_TABS = 20;
const MAX_SPLIT = 4;
export const WORKSPACE_NAME_MAX = 40;

function cutName(name: string): string {
  // By code points, so a cut never leaves half of a surrogate pair.
  return Array.from(name.trim()).slice(0, WORKSPACE_NAME_MAX).join('');
}

function sanitizeTab(v: unknown): WorkspaceTab | null {
  if (!isRecord(v) || typeof v.hostId !== 'string') return null;
  const tab: WorkspaceTab = { hostId: v.hostId };
  if (v.sftp === true) tab.sftp = true;
  if (isContainerRef(v.container)) tab.container = containerOf(v.container);
  if (v.agent === true) tab.agent = true;
  return tab;
}

/** Workspaces from outside the program (synced or restored), reduced to well-formed entries. */
export function sanitizeWorkspaces(list: unknown): Workspace[] {
  if (!Array.isArray(list)) return [];
  const out: Workspace[] = [];
  const seen = new Set<string>();
  for (const entry of list) {
    if (out.length >= MAX_WORKSPACES) break;
    if (!isRecord(entry)) continue;
    const { id, name, tabs: rawTabs } = entry;
    if (typeof id !== 'string' || id === '' || seen.has(id)) continue;
    // An id counts as taken by its first entry even when that entry is dropped.
    seen.add(id);
    if (typeof name !== 'string' || name.trim() === '' || !Array.isArray(rawTabs)) continue;
    const tabs: WorkspaceTab[] = [];
    for (const raw of rawTabs) {
      if (tabs.length >= MAX_WORKSPACE_TABS) break;
      const tab = sanitizeTab(raw);
      if (tab) tabs.push(tab);
    }
    if (tabs.length === 0) continue;
    const inRange = (n: unknown): n is number => typeof n === 'number' && n >= 0 && n < tabs.length;
    const active = inRange(entry.active) ? Math.floor(entry.active) : 0;
    let split: number[] = [];
    if (Array.isArray(entry.split)) {
      for (const n of entry.split) {
        if (split.length >= MAX_SPLIT) break;
        if (Number.isInteger(n) && inRange(n) && !split.includes(n)) split.push(n);
      }
    }
    if (split.length < 2) split = [];
    out.push({ id, name: cutName(name), tabs, active, split });
  }
  return out;
}
