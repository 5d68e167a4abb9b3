// What the vault dialogs ask of the sync loop after a create, unlock or recover: the status
// read again and a run. Tests put their own in.
import { refreshSyncStatus, runSync } from '../../sync/syncStore';

export interface VaultHooks {
  refreshStatus: () => Promise<unknown>;
  syncNow: () => Promise<unknown>;
}

export const vaultHooks: VaultHooks = {
  refreshStatus: refreshSyncStatus,
  syncNow: runSync,
};

export function setVaultHooks(hooks: Partial<VaultHooks>): void {
  Object.assign(vaultHooks, hooks);
}

/** Starts a run without waiting for it; its own failure is the sync loop's to report. */
export function startSync(): void {
  void vaultHooks.syncNow().catch(() => undefined);
}
