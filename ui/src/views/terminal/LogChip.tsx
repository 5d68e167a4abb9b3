// The status bar's chip of a recorded session: shown while the tab is connected and sessions are
// logged; a click opens the logs of the tab's host.
import { tr } from '../../i18n/tr';
import { useCatalogue } from '../../stores/catalogue';
import { dialogActions } from '../../stores/dialogs';
import type { Tab } from '../../stores/tabs';

/** Whether the chip is shown: a connected terminal (not a files-only tab) while logs are on. */
export function logChipShown(tab: Pick<Tab, 'status' | 'filesOnly'>, logsEnabled: boolean): boolean {
  return logsEnabled && tab.status === 'connected' && !tab.filesOnly;
}

export function LogChip({ tab }: { tab: Tab }) {
  const logsEnabled = useCatalogue((s) => s.logsEnabled);
  if (!logChipShown(tab, logsEnabled)) return null;
  return (
    <button
      type="button"
      className="term-log-chip"
      data-log-chip
      title={tr('Сесія записується в журнал (лише на цьому ПК) — відкрити журнали')}
      onClick={() => dialogActions.openLogs(tab.hostId)}
    >
      <span className="term-log-dot" aria-hidden="true" />
      {tr('Запис')}
    </button>
  );
}
