// The sync state in the sidebar's header: a spinner while a run is under way, a check (green, or
// red after a failed run) while unlocked, a lock while the vault is locked; hidden while sync is off.
import { tr } from '../../i18n/tr';
import { settingsStore } from '../../stores/settings';
import { syncStore, useSync } from '../../sync/syncStore';
import { Spinner } from '../dialogs/controls';
import { CheckIcon, LockIcon } from '../settings/SyncSection';

const openSettings = () => settingsStore.getState().setOpen(true);

export function SyncIndicator() {
  const status = useSync((s) => s.status);
  const syncing = useSync((s) => s.syncing);
  const lastError = useSync((s) => s.lastError);
  if (!status?.enabled) return null;
  let label: string;
  let tone: string;
  let icon;
  let onClick = openSettings;
  if (syncing) {
    [label, tone, icon] = [tr('Синхронізація…'), 'busy', <Spinner key="s" className="sync-spin" />];
  } else if (!status.unlocked) {
    [label, tone, icon] = [tr('Сейф заблоковано — натисніть, щоб розблокувати'), 'locked', <LockIcon key="l" />];
    onClick = () => syncStore.getState().setDialog({ kind: 'unlock' });
  } else if (lastError) {
    [label, tone, icon] = [tr('Помилка синхронізації: {0}', lastError), 'error', <CheckIcon key="c" />];
  } else {
    [label, tone, icon] = [tr('Синхронізовано'), 'ok', <CheckIcon key="c" />];
  }
  return (
    <button type="button" className={`hs-tool sync-indicator sync-${tone}`} title={label} aria-label={label} onClick={onClick}>
      {icon}
    </button>
  );
}
