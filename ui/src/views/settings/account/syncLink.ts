// What the account views need of sync: whether it is on, and forgetting its status on sign-out.
// Asked of the back end until the page keeps a sync status of its own.
import { api } from '../../../api/api';

/** A status that cannot be read counts as sync off: sign-out then keeps the local data. */
export async function syncEnabled(): Promise<boolean> {
  try {
    return (await api.vaultStatus()).enabled === true;
  } catch {
    return false;
  }
}

export function forgetSyncStatus(): void {
  // nothing is kept yet
}
