// Workspaces: named sets of tabs saved from the open ones and opened again with one click. They
// are a synced preference, so every list read here is sanitised first.
import { tr } from '../i18n/tr';
import { dialogActions } from './dialogs';
import { existingHostIds, hostOfCatalogue, prepareOpenedTabs, snapshotTabs, tabsFromSnapshot } from './sessionRestore';
import { MAX_WORKSPACES, sanitizeWorkspaces, settingsStore, WORKSPACE_NAME_MAX, type Workspace, type WorkspaceTab } from './settings';
import { tabStore } from './tabStore';
import type { Tab } from './tabs';

const sameName = (a: string, b: string) => a.trim().toLowerCase() === b.trim().toLowerCase();

function cutName(name: string): string {
  return Array.from(name.trim()).slice(0, WORKSPACE_NAME_MAX).join('');
}

/** The open tabs as a workspace (the first 20 of them); null when there is no tab. */
export function workspaceFromTabs(tabs: readonly Tab[], activeTabId: string | null, split: readonly string[], id: string, name: string): Workspace | null {
  const snapshot = snapshotTabs(tabs, activeTabId, split);
  if (!snapshot) return null;
  const entries = snapshot.tabs.map(({ hostId, sftp, container, agent }) => {
    const tab: WorkspaceTab = { hostId };
    if (sftp) tab.sftp = true;
    if (container) tab.container = container;
    if (agent) tab.agent = true;
    return tab;
  });
  return { id, name: cutName(name), tabs: entries, active: snapshot.active, split: snapshot.split };
}

/** The list with `ws` in it: in place of the entry with its id or name (whose id stays), else
 * appended with only the newest 30 kept. */
export function upsertWorkspace(list: readonly Workspace[], ws: Workspace): Workspace[] {
  const i = list.findIndex((w) => w.id === ws.id || sameName(w.name, ws.name));
  if (i >= 0) return list.map((w, k) => (k === i ? { ...ws, id: w.id } : w));
  return [...list, ws].slice(-MAX_WORKSPACES);
}

export function storedWorkspaces(): Workspace[] {
  return sanitizeWorkspaces(settingsStore.getState().workspaces);
}

function storeWorkspaces(list: Workspace[]): void {
  settingsStore.getState().set({ workspaces: list });
}

/** Saves the open tabs: as `replace` when given, else under a name the user types. */
export async function saveWorkspace(replace?: Workspace): Promise<void> {
  if (tabStore.getState().tabs.length === 0) return;
  let name = replace?.name;
  if (replace === undefined) {
    const typed = await dialogActions.ask('input', {
      title: tr('Зберегти вкладки як робочий простір'),
      label: tr('Назва'),
      initial: '',
      confirmLabel: tr('Зберегти'),
    });
    if (!typed?.trim()) return;
    name = typed;
    const clash = storedWorkspaces().find((w) => sameName(w.name, typed));
    if (clash) {
      const yes = await dialogActions.ask('confirm', {
        title: tr('Замінити «{0}»?', clash.name),
        message: tr('Робочий простір з такою назвою вже є. Замінити його поточними вкладками?'),
        confirmLabel: tr('Замінити'),
      });
      if (!yes) return;
    }
  }
  // The tabs as they are once the user has answered.
  const { tabs, activeTabId, split } = tabStore.getState();
  const ws = workspaceFromTabs(tabs, activeTabId, split, replace?.id ?? crypto.randomUUID(), name ?? '');
  if (!ws) return;
  storeWorkspaces(upsertWorkspace(storedWorkspaces(), ws));
  dialogActions.toast(tr('Робочий простір «{0}»: вкладок — {1}', ws.name, ws.tabs.length));
}

export async function renameWorkspace(ws: Workspace): Promise<void> {
  const typed = await dialogActions.ask('input', {
    title: tr('Перейменувати робочий простір'),
    label: tr('Назва'),
    initial: ws.name,
    confirmLabel: tr('Зберегти'),
  });
  if (!typed?.trim()) return;
  storeWorkspaces(storedWorkspaces().map((w) => (w.id === ws.id ? { ...w, name: cutName(typed) } : w)));
}

export async function deleteWorkspace(ws: Workspace): Promise<void> {
  const yes = await dialogActions.ask('confirm', {
    title: tr('Видалити «{0}»?', ws.name),
    message: tr('Видаляється лише збережений набір вкладок — хости й відкриті вкладки лишаються.'),
    confirmLabel: tr('Видалити'),
    danger: true,
  });
  if (yes) storeWorkspaces(storedWorkspaces().filter((w) => w.id !== ws.id));
}

/** Opens the workspace's tabs whose hosts still exist after the open ones, with its layout. */
export function openWorkspace(ws: Workspace): void {
  const restored = tabsFromSnapshot(ws, existingHostIds(), () => crypto.randomUUID());
  if (!restored) {
    dialogActions.toast(tr('Хостів цього простору вже немає'), 'error');
    return;
  }
  const open = tabStore.getState().tabs;
  const added = prepareOpenedTabs(open, restored.tabs, hostOfCatalogue, true);
  tabStore.setState({ tabs: [...open, ...added], activeTabId: restored.active, split: restored.split, broadcast: false });
  dialogActions.setPalette(false);
  if (added.length < ws.tabs.length) dialogActions.toast(tr('Відкрито {0} з {1}: решти хостів уже немає', added.length, ws.tabs.length));
}
