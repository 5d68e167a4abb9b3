// What the front end knows of the application lock and the ways to engage it (the idle lock is
// a job of the page, timers/idleLock.ts).
// Until `lock_status` has answered (or failed) the shell draws nothing.
import { useStore } from 'zustand';
import { createStore } from 'zustand/vanilla';
import { api } from '../api/api';
import type { LockStatus } from '../api/records';
import { catalogueActions } from './catalogue';
import { dialogStore } from './dialogs';

export interface LockState {
  /** The first `lock_status` has answered or failed. */
  known: boolean;
  status: LockStatus | null;
  /** The lock screen is shown. */
  locked: boolean;
}

export const lockStore = createStore<LockState>()(() => ({ known: false, status: null, locked: false }));

export function useLock<T>(selector: (s: LockState) => T): T {
  return useStore(lockStore, selector);
}

export async function refreshLock(): Promise<LockStatus | null> {
  try {
    const status = await api.lockStatus();
    lockStore.setState({ known: true, status, locked: !!status?.enabled && !!status?.locked });
    return status;
  } catch {
    lockStore.setState({ known: true, status: null, locked: false });
    return null;
  }
}

export async function engageLock(): Promise<void> {
  if (!lockStore.getState().status?.enabled) return;
  // Shown locked even when the back end refused: its flag then simply stays clear.
  await api.lockEngage().catch(() => undefined);
  lockStore.setState({ locked: true });
  dialogStore.setState({ paletteOpen: false, snippetPicker: false });
}

export async function afterUnlock(): Promise<void> {
  lockStore.setState({ locked: false });
  await refreshLock();
  await catalogueActions.load().catch(() => undefined);
}
