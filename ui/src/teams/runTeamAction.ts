// The one way the teams views run a team command: a failure is a red toast; a success is
// followed by a sync run, a fresh teams view and a quiet read of the host lists.
import { api } from '../api/api';
import { errorText } from '../api/errors';
import { catalogueActions } from '../stores/catalogue';
import { dialogActions } from '../stores/dialogs';
import { syncReplyHandle, teamsReload } from './teamsStore';

// There is no sync loop in the page yet: the runner asks for the run itself, one at a time.
let syncing: Promise<void> | null = null;

function syncOnce(): Promise<void> {
  syncing ??= api
    .syncNow()
    .then(syncReplyHandle)
    .catch(() => undefined)
    .finally(() => {
      syncing = null;
    });
  return syncing;
}

/** Runs a team command; answers whether it succeeded. */
export async function runTeamAction(command: () => Promise<unknown>): Promise<boolean> {
  try {
    await command();
  } catch (e) {
    dialogActions.toast(errorText(e), 'error');
    return false;
  }
  await syncOnce();
  await teamsReload();
  await catalogueActions.refreshQuiet().catch(() => undefined);
  return true;
}
