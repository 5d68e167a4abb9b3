// The page decides when the vault syncs: this store holds the vault's status and the state of
// the last run, and the loop below calls `sync_now` on its timers and after local changes.
import { useStore } from 'zustand';
import { createStore } from 'zustand/vanilla';
import { api } from '../api/api';
import { errorText } from '../api/errors';
import { AUDIT_PENDING, listen } from '../api/ipc';
import type { SyncReport, VaultStatus } from '../api/records';
import { tr, UI_LOCALE } from '../i18n/tr';
import { catalogueActions, LOCAL_CHANGE_EVENT } from '../stores/catalogue';
import { dialogActions, type VaultDialog } from '../stores/dialogs';
import { applyRemoteSettings, subscribeSyncedChanges, SYNCED_SETTINGS, syncedSettingsSnapshot, type SyncedSettings } from '../stores/settings';
import { signInStore } from '../stores/signin';
import { syncReplyHandle, teamsStore } from '../teams/teamsStore';
import { startAccountJobs } from '../timers/accountJobs';
import { clock, listenOn, pendingRun, stopAll, type Stop } from '../timers/clock';
import { SYNC_AUDIT_MS, SYNC_DEBOUNCE_MS, SYNC_EVERY_MS, SYNC_FOCUS_MS } from '../timers/schedule';

export interface SyncState {
  /** The last `vault_status` reply; null when not signed in. */
  status: VaultStatus | null;
  /** A `sync_now` call is in flight. */
  syncing: boolean;
  /** The error of the last failed run; null after a successful one. */
  lastError: string | null;
  /** The warnings of the last successful run. */
  lastWarnings: string[];
  /** Opens a vault dialog; the slot itself is the dialog store's `vault`. */
  setDialog(dialog: VaultDialog | null): void;
}

export const syncStore = createStore<SyncState>()(() => ({
  status: null,
  syncing: false,
  lastError: null,
  lastWarnings: [],
  setDialog: (dialog) => dialogActions.setVaultDialog(dialog),
}));

export function useSync<T>(selector: (s: SyncState) => T): T {
  return useStore(syncStore, selector);
}

export const SYNCED_SETTING_KEYS = SYNCED_SETTINGS;
export { applyRemoteSettings };


const set = (patch: Partial<SyncState>) => syncStore.setState(patch);
const signedIn = () => signInStore.getState().account !== null;

/** The synced preferences as `sync_now` sends them. */
export function collectSyncedSettings(): SyncedSettings {
  return syncedSettingsSnapshot();
}

/** Reads the vault's status again; a failure keeps the one shown. */
export async function refreshSyncStatus(): Promise<void> {
  if (!signedIn()) {
    set({ status: null });
    return;
  }
  try {
    const status = await api.vaultStatus();
    // The account may have gone while the call ran.
    set({ status: signedIn() ? status : null });
  } catch {
    // the status shown stays
  }
}

/** One run, unless sync is off, the vault locked or a run under way (then null). */
export async function runSync(): Promise<SyncReport | null> {
  const { status, syncing } = syncStore.getState();
  if (!signedIn() || !status?.enabled || !status.unlocked || syncing) return null;
  set({ syncing: true });
  try {
    const report = await api.syncNow(collectSyncedSettings());
    if (report.vault_gone) {
      dialogActions.toast(tr('Сейф видалено на сервері — синхронізацію вимкнено'), 'error');
    } else {
      const before = JSON.stringify(teamsStore.getState().view);
      syncReplyHandle(report);
      const teamsChanged = JSON.stringify(teamsStore.getState().view) !== before;
      // Quietly: a reload that announced a local change would schedule the next run itself.
      if (report.pulled > 0 || teamsChanged) await catalogueActions.refreshQuiet().catch(() => undefined);
      if (report.remote_settings !== null && report.remote_settings !== undefined) applyRemoteSettings(report.remote_settings);
      if (report.conflicts > 0) dialogActions.toast(tr("Об'єднано зміни з іншого пристрою ({0})", report.conflicts));
    }
    set({ lastError: null, lastWarnings: Array.isArray(report.errors) ? report.errors : [] });
    return report;
  } catch (e) {
    set({ lastError: errorText(e) });
    return null;
  } finally {
    set({ syncing: false });
    await refreshSyncStatus();
  }
}

const pending = pendingRun();

/** A run `delay` ms from now, replacing a pending one; nothing while sync is off. */
export function scheduleSync(delay: number = SYNC_DEBOUNCE_MS): void {
  if (!syncStore.getState().status?.enabled) return;
  pending.schedule(delay, () => void runSync());
}

/** The loop of one signed-in account; answers its stop. */
export function startSyncLoop(): Stop {
  let stopped = false;
  void refreshSyncStatus().then(() => {
    const status = syncStore.getState().status;
    if (stopped || !status?.enabled) return;
    if (status.unlocked) void runSync();
    else syncStore.getState().setDialog({ kind: 'unlock' });
  });
  const stops = stopAll([
    clock.every(SYNC_EVERY_MS, () => void runSync()),
    listenOn(window, LOCAL_CHANGE_EVENT, () => scheduleSync()),
    subscribeSyncedChanges(() => scheduleSync()),
    listenOn(window, 'focus', () => scheduleSync(SYNC_FOCUS_MS)),
    listen(AUDIT_PENDING, () => scheduleSync(SYNC_AUDIT_MS)),
    pending.cancel,
  ]);
  return () => {
    stopped = true;
    stops();
    syncStore.setState({ status: null });
  };
}

/** Runs the loop whenever an account becomes signed in; answers the stop. */
export function syncFollowAccount(): Stop {
  return startAccountJobs([{ name: 'sync scheduler', start: startSyncLoop }]);
}

/** When the vault last synced, as the status line says it. */
export function lastSyncText(lastSync: number | null | undefined, nowMs: number = clock.now()): string {
  if (!lastSync) return tr('ще не синхронізовано');
  const t = Math.floor(nowMs / 1000) - lastSync;
  if (t < 60) return tr('щойно');
  if (t < 3600) return tr('{0} хв тому', Math.floor(t / 60));
  if (t < 86_400) return tr('{0} год тому', Math.floor(t / 3600));
  return new Date(lastSync * 1000).toLocaleDateString(UI_LOCALE);
}
