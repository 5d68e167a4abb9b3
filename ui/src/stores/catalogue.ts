// The catalogue: the lists the back end keeps (hosts, groups, snippets, tunnels, notes,
// variables), the local shells as pseudo-hosts, and the host list's selection. In memory only;
// views select fields, jobs read and change it directly. Saving or removing an item goes the same
// way for every kind: the command, then the kind's list read again.
import { useStore } from 'zustand';
import { createStore } from 'zustand/vanilla';
import { api } from '../api/api';
import { errorText, isUnknownCommand } from '../api/errors';
import type { GroupRow, HostRow, NoteRow, SnippetRow, TunnelRow, VariableRow } from '../api/records';
import { tr } from '../i18n/tr';
import { dialogActions } from './dialogs';

export interface CatalogueState {
  hosts: HostRow[];
  hostsLoaded: boolean;
  groups: GroupRow[];
  snippets: SnippetRow[];
  tunnels: TunnelRow[];
  tunnelStatus: Record<string, Record<string, unknown>>;
  notes: NoteRow[];
  variables: VariableRow[];
  localHosts: HostRow[];
  localShellsLoaded: boolean;
  logsEnabled: boolean;
  selectedHostId: string | null;
}

export const LOCAL_PREFIX = 'local:';
export const LOCAL_CHANGE_EVENT = 'zarn-local-change';

export function initialCatalogueState(): CatalogueState {
  return {
    hosts: [],
    hostsLoaded: false,
    groups: [],
    snippets: [],
    tunnels: [],
    tunnelStatus: {},
    notes: [],
    variables: [],
    localHosts: [],
    localShellsLoaded: false,
    logsEnabled: false,
    selectedHostId: null,
  };
}

export const catalogueStore = createStore<CatalogueState>()(() => initialCatalogueState());

export function useCatalogue<T>(selector: (s: CatalogueState) => T): T {
  return useStore(catalogueStore, selector);
}

const set = (patch: Partial<CatalogueState>) => catalogueStore.setState(patch);
/** Tells the sync that something it carries changed here. */
export const localChanged = () => window.dispatchEvent(new Event(LOCAL_CHANGE_EVENT));
const orEmpty = <T>(p: Promise<T[]>): Promise<T[]> => p.catch(() => []);

export function localId(shellId: string): string {
  return LOCAL_PREFIX + shellId;
}

/** The pseudo-host of shell `wanted` when it is listed, else the first one; null with none. */
export function localShellFor(localHosts: readonly HostRow[], wanted: string | null | undefined): HostRow | null {
  return (wanted ? localHosts.find((h) => h.id === localId(wanted)) : undefined) ?? localHosts[0] ?? null;
}

export function shellIdOf(id: string): string | null {
  return id.startsWith(LOCAL_PREFIX) ? id.slice(LOCAL_PREFIX.length) : null;
}

// Each host list's hosts by id, made once per list: tabs and panes look their host up on every
// change of the store, which with a long list would be a walk over it each time.
const indexes = new WeakMap<readonly HostRow[], Map<string, HostRow>>();
function indexOfHosts(list: readonly HostRow[]): Map<string, HostRow> {
  let index = indexes.get(list);
  if (!index) {
    index = new Map();
    for (const h of list) if (!index.has(h.id)) index.set(h.id, h);
    indexes.set(list, index);
  }
  return index;
}

export function hostById(state: Pick<CatalogueState, 'hosts' | 'localHosts'>, id: string): HostRow | undefined {
  return indexOfHosts(id.startsWith(LOCAL_PREFIX) ? state.localHosts : state.hosts).get(id);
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
    if (isUnknownCommand(e, cmd)) return [];
    throw e;
  });
}

/** Hosts per `list_hosts` page: one page's answer is parsed in well under a frame. */
export const HOST_PAGE = 5000;

// The host list page by page, so no one answer holds the page up; a short list is one page.
// A host saved between two pages may come twice: the first stays. Each page is sifted as it
// comes, so the end of a long list has no pass over all of it.
async function listAllHosts(): Promise<HostRow[]> {
  const hosts: HostRow[] = [];
  const seen = new Set<string>();
  let received = 0;
  for (;;) {
    const page = await api.listHosts(received, HOST_PAGE);
    received += page.length;
    for (const h of page) {
      if (seen.has(h.id)) continue;
      seen.add(h.id);
      hosts.push(h);
    }
    if (page.length < HOST_PAGE) break;
  }
  if (received <= HOST_PAGE) return hosts;
  // The last page was parsed in this task; the views' work on the list goes after a frame.
  await new Promise((r) => (typeof requestAnimationFrame === 'function' ? requestAnimationFrame(() => setTimeout(r, 0)) : setTimeout(r, 0)));
  return hosts;
}

// The six catalogue lists; notes and variables may fail alone, the first four may not.
async function fetchCatalogue() {
  const [hosts, groups, snippets, tunnels, notes, variables] = await Promise.all([
    listAllHosts(),
    api.listGroups(),
    untilBuilt('list_snippets', api.listSnippets()),
    untilBuilt('list_tunnels', api.listTunnels()),
    orEmpty(api.listNotes()),
    orEmpty(api.listVariables()),
  ]);
  return { hosts, groups, snippets, tunnels, notes, variables };
}

export type ItemKind = 'host' | 'note' | 'variable' | 'snippet';

const ITEM_KINDS: Record<ItemKind, { remove: (id: string) => Promise<unknown>; reload: () => Promise<void> }> = {
  host: { remove: (id) => api.deleteHost(id), reload: () => catalogueActions.load() },
  note: { remove: (id) => api.deleteNote(id), reload: () => catalogueActions.loadNotes() },
  variable: { remove: (id) => api.deleteVariable(id), reload: () => catalogueActions.loadNotes() },
  snippet: { remove: (id) => api.deleteSnippet(id), reload: () => catalogueActions.loadSnippets() },
};

/** The removal question's message: a team's item goes for every member of the team. */
export function goneForTeam(teamId: string | null, label: string): string {
  return teamId ? tr('«{0}» зникне в усіх учасників команди.', label) : label;
}

export const catalogueActions = {
  async load(): Promise<void> {
    const lists = await fetchCatalogue();
    set({ ...lists, hostsLoaded: true });
    localChanged();
  },
  async refreshQuiet(): Promise<void> {
    set(await fetchCatalogue());
  },
  async loadLocalShells(): Promise<void> {
    const shells = await orEmpty(api.localShells());
    set({ localHosts: shells.map(localPseudoHost), localShellsLoaded: true });
  },
  async refreshLogs(): Promise<void> {
    try {
      const status = await api.logsStatus();
      set({ logsEnabled: !!status.enabled });
    } catch {
      // the field stays as it was
    }
  },
  async loadTunnels(): Promise<void> {
    set({ tunnels: await api.listTunnels() });
    localChanged();
  },
  async refreshTunnelStatus(): Promise<void> {
    const list = await orEmpty(api.tunnelStatus());
    const byId: CatalogueState['tunnelStatus'] = {};
    for (const s of list) byId[String(s.tunnel_id)] = s;
    set({ tunnelStatus: byId });
  },
  async loadSnippets(): Promise<void> {
    set({ snippets: await api.listSnippets() });
    localChanged();
  },
  async loadNotes(): Promise<void> {
    const [notes, variables] = await Promise.all([api.listNotes(), api.listVariables()]);
    set({ notes, variables });
    localChanged();
  },
  /** Writes an item, then reads its kind's list again; answers what the back end saved. */
  async saveItem<T>(kind: ItemKind, write: () => Promise<T>): Promise<T> {
    const saved = await write();
    await ITEM_KINDS[kind].reload();
    return saved;
  },
  /** Asks first, removes, reads the kind's list again; answers whether it went. A failure is a toast. */
  async removeItem(kind: ItemKind, id: string, question: { title: string; message: string }): Promise<boolean> {
    const yes = await dialogActions.ask('confirm', { ...question, confirmLabel: tr('Видалити'), danger: true });
    if (!yes) return false;
    try {
      await ITEM_KINDS[kind].remove(id);
      await ITEM_KINDS[kind].reload();
      return true;
    } catch (e) {
      dialogActions.toast(errorText(e), 'error');
      return false;
    }
  },
  selectHost(id: string | null) {
    set({ selectedHostId: id });
  },
};
