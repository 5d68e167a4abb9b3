// The open reminders to change secrets that a departed team member saw: the store, its refresh
// (run by the reminders job, timers/catalogueJobs.ts), and the texts and groups the views show.
import { useStore } from 'zustand';
import { createStore } from 'zustand/vanilla';
import { api } from '../api/api';
import type { SecretReminderRow } from '../api/records';
import { tr } from '../i18n/tr';

interface RemindersState {
  items: SecretReminderRow[];
  dialog: boolean;
  setDialog(open: boolean): void;
}

export const remindersStore = createStore<RemindersState>()((set) => ({
  items: [],
  dialog: false,
  setDialog: (open) => set({ dialog: open }),
}));

export function useReminders<T>(selector: (s: RemindersState) => T): T {
  return useStore(remindersStore, selector);
}

/** Replaces the list; a failure keeps the old one. An empty list also closes the dialog. */
export async function refreshReminders(): Promise<void> {
  let items: SecretReminderRow[];
  try {
    items = await api.secretReminders();
  } catch {
    return;
  }
  remindersStore.setState(items.length === 0 ? { items, dialog: false } : { items });
}

/** Closes every kind of the host's reminders for that member, then refreshes. */
export async function dismissReminders(item: Pick<SecretReminderRow, 'team_id' | 'email' | 'host_id'>): Promise<void> {
  await api.secretReminderDismiss(item.team_id, item.email, item.host_id, null).catch(() => undefined);
  await refreshReminders();
}

const KIND_LABELS: Record<string, string> = {
  password: 'пароль',
  passphrase: 'фраза ключа',
  key: 'приватний ключ',
  proxy: 'пароль проксі',
};

export function kindLabel(kind: string): string {
  return KIND_LABELS[kind] ? tr(KIND_LABELS[kind]) : kind;
}

/** The banner's two lines. */
export function bannerLines(items: readonly SecretReminderRow[]): [string, string] {
  const hosts = new Set(items.map((i) => i.host_id));
  const emails = new Set(items.map((i) => i.email));
  const first =
    hosts.size === 1 ? tr('Змініть пароль на «{0}»', items[0].host_name) : tr('Змініть паролі на {0} серверах', hosts.size);
  const second =
    emails.size === 1 ? tr('{0} більше не в команді, а їх бачив(-ла)', items[0].email) : tr('Учасників вилучено з команди: {0}', emails.size);
  return [first, second];
}

/** The title of a host row's key icon, or null when the host has no reminder. */
export function hostReminderTitle(items: readonly SecretReminderRow[], hostId: string): string | null {
  const mine = items.filter((i) => i.host_id === hostId);
  if (mine.length === 0) return null;
  return tr('Змініть: {0} — їх бачив {1}, якого вилучено з команди', mine.map((i) => kindLabel(i.kind)).join(', '), mine[0].email);
}

export interface ReminderHost {
  hostId: string;
  hostName: string;
  kinds: string[];
}

export interface ReminderGroup {
  teamId: string;
  email: string;
  hosts: ReminderHost[];
}

/** Groups by (team, e-mail), then hosts, each in the order of its first item. */
export function reminderGroups(items: readonly SecretReminderRow[]): ReminderGroup[] {
  const groups: ReminderGroup[] = [];
  for (const item of items) {
    let group = groups.find((g) => g.teamId === item.team_id && g.email === item.email);
    if (!group) groups.push((group = { teamId: item.team_id, email: item.email, hosts: [] }));
    let host = group.hosts.find((h) => h.hostId === item.host_id);
    if (!host) group.hosts.push((host = { hostId: item.host_id, hostName: item.host_name, kinds: [] }));
    host.kinds.push(item.kind);
  }
  return groups;
}
