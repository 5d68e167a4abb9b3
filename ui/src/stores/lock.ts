// What the front end knows of the application lock. The lock screen and its commands arrive
// with the application lock; until `lock_status` answers, the program counts as not locked.
import { useStore } from 'zustand';
import { createStore } from 'zustand/vanilla';
import { api } from '../api/api';

export interface LockState {
  known: boolean;
  locked: boolean;
}

export const lockStore = createStore<LockState>()(() => ({ known: false, locked: false }));

export function useLock<T>(selector: (s: LockState) => T): T {
  return useStore(lockStore, selector);
}

export async function refreshLock(): Promise<void> {
  try {
    const status = await api.lockStatus<{ locked?: boolean }>();
    lockStore.setState({ known: true, locked: !!status?.locked });
  } catch {
    lockStore.setState({ known: true, locked: false });
  }
}
