// What the vault dialogs ask of the sync loop after a create, unlock or recover. The sync store
// puts its own status refresh and run in here when it starts; until then the status is only read.
import { api } from '../../api/api';

export interface VaultHooks {
  refreshStatus: () => Promise<unknown>;
  syncNow: () => Promise<unknown>;
}

export const vaultHooks: VaultHooks = {
  refreshStatus: () => api.vaultStatus(),
  syncNow: () => Promise.resolve(null),
};

export function setVaultHooks(hooks: Partial<VaultHooks>): void {
  Object.assign(vaultHooks, hooks);
}

/** Starts a run without waiting for it; its own failure is the sync loop's to report. */
export function startSync(): void {
  void vaultHooks.syncNow().catch(() => undefined);
}
