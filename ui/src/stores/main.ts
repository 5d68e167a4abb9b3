// MainStore: the catalogue lists from the back end, the local shells as pseudo-hosts, the open
// tabs and the split screen, which dialogs are open, AI-agent states and the toasts. In memory only; views select fields, jobs
// read and change it directly.
import { useStore } from 'zustand';
import { createStore } from 'zustand/vanilla';
import { api } from '../api/api';
import type { AppError } from '../api/errors';
import { tr } from '../i18n/tr';
import { closeSession } from '../terminal/sources';
import { settingsStore } from './settings';
import {
  clearSeenNotices,
  closeTabIn,
  cycleTabIn,
  moveTabIn,
  newTab,
  patchTab,
  shiftTabIn,
  toggleInSplitIn,
  toggleSplitIn,
  type OpenTabOptions,
  type Tab,
  type TabFields,
  type TabPatch,
} from './tabs';

export { nextAttachName } from './tabs';
export type { ContainerRef, OpenTabOptions, Tab, TabNotice, TabPatch, TabStatus } from './tabs';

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

export interface Toast {
  id: number;
  text: string;
  tone: 'ok' | 'error';
}

export interface AgentState {
  name: string;
  state: string;
  at: number;
  message?: string;
  kind?: string;
}

type Rows = Record<string, unknown>[];

/** What a `confirm` prompt shows; texts are passed already translated. */
export interface ConfirmOptions {
  title: string;
  message: string;
  confirmLabel: string;
  cancelLabel?: string;
  danger?: boolean;
  focusCancel?: boolean;
  /** Only the confirm button. */
  alert?: boolean;
  code?: string;
  note?: string;
  /** A local-storage key whose value "1" skips the question from then on. */
  dontAskKey?: string;
}

/** Trust an unknown server key; `hostName` is the title's name (host:port for a jump host). */
export interface HostKeyOptions {
  err: AppError;
  hostName: string;
}

export interface HostKeyChangedOptions {
  err: AppError;
  host: HostRow;
}

export interface SecretOptions {
  mode: 'password' | 'passphrase';
  host: HostRow;
  /** Shown above the field, already translated. */
  error?: string;
}

export interface SecretAnswer {
  secret: string;
  remember: boolean;
}

/** A keyboard-interactive round as the server sent it. */
export interface AuthPromptRequest {
  name: string;
  instructions: string;
  prompts: { prompt: string; echo: boolean }[];
}

export interface KbdOptions {
  host: HostRow;
  request: AuthPromptRequest;
}

/** A one-line text question; answers the text, or null when closed. */
export interface InputOptions {
  title: string;
  label: string;
  initial?: string;
  confirmLabel: string;
}

/** A pick among options; answers the chosen value, or null when closed. */
export interface ChooseOptions {
  title: string;
  message?: string;
  options: { value: string; label: string; hint?: string }[];
}

/** Several named text fields with a live preview; answers the values by name, or null. */
export interface FieldsOptions {
  title: string;
  message?: string;
  fields: { name: string; initial: string; placeholder: string }[];
  confirmLabel: string;
  preview?: (values: Record<string, string>) => string;
}

/** Each prompt type: its options and its answer. */
export interface PromptTypes {
  confirm: [ConfirmOptions, boolean];
  hostkey: [HostKeyOptions, boolean];
  hostkey_changed: [HostKeyChangedOptions, void];
  secret: [SecretOptions, SecretAnswer | null];
  kbd: [KbdOptions, string[] | null];
  input: [InputOptions, string | null];
  choose: [ChooseOptions, string | null];
  fields: [FieldsOptions, Record<string, string> | null];
}

export type PromptType = keyof PromptTypes;
export type PromptAnswer<K extends PromptType> = PromptTypes[K][1];
export type PromptOf<K extends PromptType> = PromptTypes[K][0] & { type: K; resolve: (answer: PromptAnswer<K>) => void };
export type ConfirmPrompt = PromptOf<'confirm'>;

/** One queued prompt; the other prompt types arrive with the flows that ask them. */
export type PromptRecord = { [K in PromptType]: PromptOf<K> }[PromptType];

export interface MainState {
  hosts: HostRow[];
  logsEnabled: boolean;
  logs: { open: boolean; hostId?: string | null };
  localHosts: HostRow[];
  localShellsLoaded: boolean;
  groups: GroupRow[];
  snippets: Rows;
  tunnels: Rows;
  tunnelStatus: Record<string, Record<string, unknown>>;
  tunnelsFor: string | null;
  snippetPicker: boolean;
  snippetsDialog: { open: boolean; draft?: unknown; tab?: string };
  notes: Rows;
  variables: Rows;
  notesDialog: { open: boolean; id?: string; team?: string };
  hostsLoaded: boolean;
  tabs: Tab[];
  activeTabId: string | null;
  split: string[];
  broadcast: boolean;
  paletteOpen: boolean;
  sidebarCollapsed: boolean;
  selectedHostId: string | null;
  importOpen: boolean;
  multiExec: { open: boolean; hostIds: string[]; command: string };
  hostDialog: { open: boolean; host: HostRow | null; groupId: string | null; teamId?: string | null };
  agents: Record<string, { states: Record<string, AgentState>; sessions?: string[] }>;
  agentsOpen: boolean;
  toasts: Toast[];
  /** Oldest first; the first one is on screen. */
  prompts: PromptRecord[];
}

export const LOCAL_PREFIX = 'local:';
export const LOCAL_CHANGE_EVENT = 'zarn-local-change';
export const TOAST_MS = 3500;

export function initialMainState(): MainState {
  return {
    hosts: [],
    logsEnabled: false,
    logs: { open: false },
    localHosts: [],
    localShellsLoaded: false,
    groups: [],
    snippets: [],
    tunnels: [],
    tunnelStatus: {},
    tunnelsFor: null,
    snippetPicker: false,
    snippetsDialog: { open: false },
    notes: [],
    variables: [],
    notesDialog: { open: false },
    hostsLoaded: false,
    tabs: [],
    activeTabId: null,
    split: [],
    broadcast: false,
    paletteOpen: false,
    sidebarCollapsed: false,
    selectedHostId: null,
    importOpen: false,
    multiExec: { open: false, hostIds: [], command: '' },
    hostDialog: { open: false, host: null, groupId: null },
    agents: {},
    agentsOpen: false,
    toasts: [],
    prompts: [],
  };
}

export const mainStore = createStore<MainState>()(() => initialMainState());

// A notice badge is for a tab the user is not looking at; once the tab is on screen it goes.
mainStore.subscribe((s) => {
  const tabs = clearSeenNotices(s);
  if (tabs) mainStore.setState({ tabs });
});

export function useMain<T>(selector: (s: MainState) => T): T {
  return useStore(mainStore, selector);
}

const set = (patch: Partial<MainState>) => mainStore.setState(patch);
const localChanged = () => window.dispatchEvent(new Event(LOCAL_CHANGE_EVENT));
const orEmpty = <T>(p: Promise<T[]>): Promise<T[]> => p.catch(() => []);

export function localId(shellId: string): string {
  return LOCAL_PREFIX + shellId;
}

export function shellIdOf(id: string): string | null {
  return id.startsWith(LOCAL_PREFIX) ? id.slice(LOCAL_PREFIX.length) : null;
}

export function hostById(state: MainState, id: string): HostRow | undefined {
  const list = id.startsWith(LOCAL_PREFIX) ? state.localHosts : state.hosts;
  return list.find((h) => h.id === id);
}

/** The pseudo-host of shell `wanted` when it is listed, else the first one; null with none. */
export function localShellFor(localHosts: readonly HostRow[], wanted: string | null | undefined): HostRow | null {
  return (wanted ? localHosts.find((h) => h.id === localId(wanted)) : undefined) ?? localHosts[0] ?? null;
}

function localPseudoHost(shell: { id: string; name: string }): HostRow {
  return {
    id: localId(shell.id),
    name: tr(shell.name),
    hostname: '',
    username: '',
    port: 0,
    group_id: null,
    color: '#8f96b8',
    auth_type: 'password',
    key_path: null,
    has_secret: false,
    created_at: 0,
    jump_host_id: null,
    kind: 'local',
    serial: null,
    agent_forward: false,
  };
}

// Snippets and tunnels arrive with their own areas; until the back end has those commands
// there is nothing of them to list. Any other failure stays a failure.
function untilBuilt<T>(cmd: string, p: Promise<T[]>): Promise<T[]> {
  return p.catch((e) => {
    if (e === `Command ${cmd} not found`) return [];
    throw e;
  });
}

// The six catalogue lists; notes and variables may fail alone, the first four may not.
async function fetchCatalogue() {
  const [hosts, groups, snippets, tunnels, notes, variables] = await Promise.all([
    api.listHosts<HostRow[]>(),
    api.listGroups<GroupRow[]>(),
    untilBuilt('list_snippets', api.listSnippets<Rows>()),
    untilBuilt('list_tunnels', api.listTunnels<Rows>()),
    orEmpty(api.listNotes<Rows>()),
    orEmpty(api.listVariables<Rows>()),
  ]);
  return { hosts, groups, snippets, tunnels, notes, variables };
}

let toastCounter = 0;

// A storage that cannot be read counts as "not ticked".
function skipConfirmed(key: string): boolean {
  try {
    return globalThis.localStorage?.getItem(key) === '1';
  } catch {
    return false;
  }
}

// Applies a pure tab rule to the current state in one update.
function applyTabs(rule: (s: TabFields) => Partial<TabFields> | null): void {
  const patch = rule(mainStore.getState());
  if (patch) set(patch);
}

export const mainActions = {
  async load(): Promise<void> {
    const lists = await fetchCatalogue();
    set({ ...lists, hostsLoaded: true });
    localChanged();
  },
  async refreshQuiet(): Promise<void> {
    set(await fetchCatalogue());
  },
  async loadLocalShells(): Promise<void> {
    const shells = await orEmpty(api.localShells<{ id: string; name: string }[]>());
    set({ localHosts: shells.map(localPseudoHost), localShellsLoaded: true });
  },
  async refreshLogs(): Promise<void> {
    try {
      const status = await api.logsStatus<{ enabled: boolean }>();
      set({ logsEnabled: !!status.enabled });
    } catch {
      // the field stays as it was
    }
  },
  async loadTunnels(): Promise<void> {
    set({ tunnels: await api.listTunnels<Rows>() });
    localChanged();
  },
  async refreshTunnelStatus(): Promise<void> {
    const list = await orEmpty(api.tunnelStatus<Record<string, unknown>[]>());
    const byId: MainState['tunnelStatus'] = {};
    for (const s of list) byId[String(s.tunnel_id)] = s;
    set({ tunnelStatus: byId });
  },
  async loadSnippets(): Promise<void> {
    set({ snippets: await api.listSnippets<Rows>() });
    localChanged();
  },
  async loadNotes(): Promise<void> {
    const [notes, variables] = await Promise.all([api.listNotes<Rows>(), api.listVariables<Rows>()]);
    set({ notes, variables });
    localChanged();
  },
  // The local shell to open: the given one, else the preferred one, else the first.
  localShellToOpen(shellId?: string): HostRow | null {
    const chosen = localShellFor(mainStore.getState().localHosts, shellId ?? settingsStore.getState().localShell);
    if (!chosen) {
      mainActions.toast(tr("На цьому комп'ютері не знайдено оболонок (оболонка входу, bash, sh)"), 'error');
      return null;
    }
    return chosen;
  },
  // Opens the chosen local shell in a new tab; answers the tab's id, or null with none to open.
  openLocal(shellId?: string): string | null {
    const shell = mainActions.localShellToOpen(shellId);
    return shell ? mainActions.openTab(shell.id) : null;
  },
  openTab(hostId: string, options: OpenTabOptions = {}): string {
    const s = mainStore.getState();
    const tab = newTab(crypto.randomUUID(), s.tabs, s.hosts.find((h) => h.id === hostId), hostId, options);
    set({ tabs: [...s.tabs, tab], activeTabId: tab.id, paletteOpen: false });
    return tab.id;
  },
  /** Opens a tab for a saved host (or a local shell) the way the host list and the palette do. */
  openHostTab(hostId: string, options: OpenTabOptions = {}): string {
    return mainActions.openTab(hostId, options);
  },
  closeTab(tabId: string) {
    const s = mainStore.getState();
    const change = closeTabIn(s, tabId);
    if (!change) return;
    const sessionId = s.tabs.find((t) => t.id === tabId)?.sessionId;
    // The session ends on its own side; the tab does not wait for it.
    if (sessionId) closeSession(sessionId).catch(() => undefined);
    const { emptied, ...patch } = change;
    set(emptied ? { ...patch, sidebarCollapsed: false } : patch);
  },
  updateTab(tabId: string, patch: TabPatch) {
    applyTabs((s) => patchTab(s, tabId, patch));
  },
  setActive(tabId: string) {
    set({ activeTabId: tabId });
  },
  moveTab(tabId: string, index: number) {
    applyTabs((s) => moveTabIn(s, tabId, index));
  },
  shiftTab(delta: number) {
    applyTabs((s) => shiftTabIn(s, delta));
  },
  cycleTab(delta: number) {
    applyTabs((s) => cycleTabIn(s, delta));
  },
  toggleSplit() {
    applyTabs(toggleSplitIn);
  },
  toggleInSplit(tabId: string) {
    const change = toggleInSplitIn(mainStore.getState(), tabId);
    if (change === 'full') mainActions.toast(tr('На екрані вміщається до 4 терміналів'), 'error');
    else if (change) set(change);
  },
  /** Queues a prompt and answers the user's decision once it is shown and answered. */
  ask<K extends PromptType>(type: K, options: PromptTypes[K][0]): Promise<PromptAnswer<K>> {
    if (type === 'confirm') {
      const key = (options as ConfirmOptions).dontAskKey;
      if (key && skipConfirmed(key)) return Promise.resolve(true as PromptAnswer<K>);
    }
    return new Promise<PromptAnswer<K>>((resolve) => {
      const record = { ...options, type, resolve } as PromptRecord;
      set({ prompts: [...mainStore.getState().prompts, record] });
    });
  },
  resolvePrompt() {
    set({ prompts: mainStore.getState().prompts.slice(1) });
  },
  setBroadcast(v: boolean) {
    set({ broadcast: v });
  },
  toast(text: string, tone: Toast['tone'] = 'ok'): number {
    const id = ++toastCounter;
    set({ toasts: [...mainStore.getState().toasts, { id, text, tone }] });
    setTimeout(() => set({ toasts: mainStore.getState().toasts.filter((t) => t.id !== id) }), TOAST_MS);
    return id;
  },
  openLogs(hostId: string | null = null) {
    set({ logs: { open: true, hostId }, paletteOpen: false });
  },
  closeLogs() {
    set({ logs: { open: false } });
  },
  openTunnels(hostId: string | null) {
    set({ tunnelsFor: hostId, paletteOpen: false });
  },
  setSnippetPicker(open: boolean) {
    set({ snippetPicker: open, paletteOpen: false });
  },
  openSnippets(draft?: unknown, tab?: string) {
    set({ snippetsDialog: { open: true, draft, tab }, snippetPicker: false, paletteOpen: false });
  },
  closeSnippets() {
    set({ snippetsDialog: { open: false } });
  },
  openNotes(options: { id?: string; team?: string } = {}) {
    set({ notesDialog: { open: true, ...options }, paletteOpen: false });
  },
  closeNotes() {
    set({ notesDialog: { open: false } });
  },
  setImport(open: boolean) {
    set({ importOpen: open, paletteOpen: false });
  },
  openMultiExec(hostIds: string[] = [], command = '') {
    set({ multiExec: { open: true, hostIds, command }, paletteOpen: false, snippetsDialog: { open: false } });
  },
  closeMultiExec() {
    set({ multiExec: { open: false, hostIds: [], command: '' } });
  },
  openHostDialog(host: HostRow | null, groupId: string | null = null, teamId: string | null = null) {
    set({ hostDialog: { open: true, host, groupId, teamId } });
  },
  closeHostDialog() {
    set({ hostDialog: { open: false, host: null, groupId: null } });
  },
  setPalette(open: boolean) {
    set({ paletteOpen: open });
  },
  selectHost(id: string | null) {
    set({ selectedHostId: id });
  },
  setSidebarCollapsed(v: boolean) {
    set({ sidebarCollapsed: v });
  },
  setAgentsOpen(v: boolean) {
    set({ agentsOpen: v });
  },
  // Returns what was stored under the state's name before; stores only a real change.
  setAgentState(hostId: string, state: AgentState): AgentState | undefined {
    const agents = mainStore.getState().agents;
    const entry = agents[hostId] ?? { states: {} };
    const before = entry.states[state.name];
    if (before && before.at === state.at && before.state === state.state) return before;
    set({ agents: { ...agents, [hostId]: { ...entry, states: { ...entry.states, [state.name]: state } } } });
    return before;
  },
  setAgentSessions(hostId: string, names: string[]) {
    const agents = mainStore.getState().agents;
    const entry = agents[hostId] ?? { states: {} };
    if (entry.sessions && entry.sessions.join(',') === names.join(',')) return;
    set({ agents: { ...agents, [hostId]: { ...entry, sessions: names } } });
  },
};
