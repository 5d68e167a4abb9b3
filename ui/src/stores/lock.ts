// What the front end knows of the application lock, the ways to engage it and the idle timer.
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

export const IDLE_TICK_MS = 10_000;
const ACTIVITY = ['keydown', 'mousedown', 'mousemove', 'wheel', 'touchstart'] as const;

/** The page's clock for the idle lock: the test build moves it on instead of waiting. */
let clockShift = 0;
export const pageNow = (): number => Date.now() + clockShift;

/** When the last input happened, in the page's milliseconds. */
let lastActivity = Date.now();
let idleCheck: (() => Promise<void>) | null = null;

/**
 * Moves the page's clock on by `ms` and checks the idle lock at once, as the next tick would;
 * resolves once a lock it engaged has been answered.
 */
export async function moveClock(ms: number): Promise<void> {
  clockShift += ms;
  await idleCheck?.();
}

export function lastActivityAt(): number {
  return lastActivity;
}

/** Locks after `auto_minutes` without input, checked every tick; returns the stop. */
export function startIdleLock(target: Window = window, now: () => number = pageNow): () => void {
  lastActivity = now();
  const mark = () => {
    lastActivity = now();
  };
  const options = { capture: true, passive: true } as const;
  for (const type of ACTIVITY) target.addEventListener(type, mark, options);
  const check = async () => {
    const { status, locked } = lockStore.getState();
    if (!status?.enabled || locked || !status.auto_minutes) return;
    if (now() - lastActivity > status.auto_minutes * 60_000) await engageLock();
  };
  idleCheck = check;
  const timer = setInterval(() => void check(), IDLE_TICK_MS);
  return () => {
    clearInterval(timer);
    if (idleCheck === check) idleCheck = null;
    for (const type of ACTIVITY) target.removeEventListener(type, mark, options);
  };
}
