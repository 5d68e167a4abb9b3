// What the page knows of updates: the release the last check found, the check and install under
// way, and the notice that announces a version once per computer. The back end holds the
// pending release; the page only mirrors what it answered.
import { useStore } from 'zustand';
import { createStore } from 'zustand/vanilla';
import { api } from '../api/api';
import { errorText } from '../api/errors';
import { settingsStore } from '../stores/settings';
import { signInStore } from '../stores/signin';
import type { UpdateInfo } from '../api/records';

export type { UpdateInfo } from '../api/records';

export type UpdateProgress = { kind: 'downloading'; downloaded: number; total: number | null } | { kind: 'installing' };

export interface UpdatesState {
  available: UpdateInfo | null;
  checking: boolean;
  /** End of the last successful check; a failed one leaves it, so the page never calls a
   * failure "up to date". */
  checkedAt: number | null;
  error: string | null;
  dialog: boolean;
  progress: UpdateProgress | null;
  toast: string | null;
  set(patch: Partial<UpdatesState>): void;
}

export const updatesStore = createStore<UpdatesState>()((set) => ({
  available: null,
  checking: false,
  checkedAt: null,
  error: null,
  dialog: false,
  progress: null,
  toast: null,
  set: (patch) => set(patch),
}));

export function useUpdates<T>(selector: (s: UpdatesState) => T): T {
  return useStore(updatesStore, selector);
}

/** The feed's address as the program hands it to the page; empty when the build has none. */
export function updateFeed(): string {
  const about = (globalThis as { __zarnAbout?: { updates?: unknown } }).__zarnAbout;
  return typeof about?.updates === 'string' ? about.updates : '';
}

/** The host the checks go to, for the settings' hint; empty without a feed. */
export function updateFeedHost(): string {
  try {
    return new URL(updateFeed()).hostname;
  } catch {
    return '';
  }
}

/** The preference when it is set; unset, only for a user signed in with Google. */
export function autoUpdateEnabled(): boolean {
  const pref = settingsStore.getState().autoUpdate;
  if (pref === true || pref === false) return pref;
  return signInStore.getState().account !== null;
}

export function markUpdateShown(version: string): void {
  settingsStore.getState().set({ updateToastShown: version });
}

/** Opens the install dialog, which takes the place of the notice. */
export function openUpdateDialog(): void {
  updatesStore.getState().set({ dialog: true, toast: null });
}

export function announceUpdate(version: string, manual: boolean): void {
  if (settingsStore.getState().updateToastShown === version) return;
  if (manual || updatesStore.getState().dialog) markUpdateShown(version);
  else updatesStore.getState().set({ toast: version });
}

/** One check; `now` is the page's clock, read when the check is answered. */
export async function checkForUpdates(manual: boolean, now: () => number): Promise<void> {
  const s = updatesStore.getState();
  if (s.checking || s.progress) return;
  s.set({ checking: true, error: null });
  try {
    const found = (await api.updateCheck()) ?? null;
    updatesStore.getState().set({ available: found, checkedAt: now(), checking: false });
    if (found) announceUpdate(found.version, manual);
  } catch (e) {
    updatesStore.getState().set({ checking: false, error: manual ? errorText(e) : null });
  }
}

export async function installUpdate(): Promise<void> {
  if (updatesStore.getState().progress) return;
  updatesStore.getState().set({ progress: { kind: 'downloading', downloaded: 0, total: null }, error: null });
  try {
    await api.updateInstall((message: UpdateProgress) => updatesStore.getState().set({ progress: message }));
  } catch (e) {
    // The back end gave up the release: a new check is needed before another install.
    updatesStore.getState().set({ progress: null, error: errorText(e), available: null });
  }
}

/** Round(downloaded / total × 100), at most 100; null without a known, non-zero total. */
export function downloadPercent(p: UpdateProgress | null): number | null {
  if (!p || p.kind !== 'downloading' || !p.total) return null;
  return Math.min(100, Math.round((p.downloaded / p.total) * 100));
}
