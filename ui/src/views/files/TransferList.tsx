// The file manager's transfers: one row per copied entry with its progress, until dismissed.
import { tr } from '../../i18n/tr';
import { fileManagerActions, useFileManager, type TransferRow } from '../../stores/fileManager';
import { Button, Spinner } from '../dialogs/controls';
import { cancelTransfer } from './fileJobs';
import { formatSize, percent, shownName } from './fileManager';

function stateText(row: TransferRow): string {
  if (row.state === 'error') return tr('помилка');
  if (row.state === 'cancelled') return tr('скасовано');
  return `${formatSize(row.done)} / ${formatSize(row.total)}`;
}

export function TransferList() {
  const rows = useFileManager((s) => s.transfers);
  if (rows.length === 0) return null;
  return (
    <ul className="fm-transfers">
      {rows.map((row) => {
        const value = percent(row.done, row.total, row.state);
        const running = row.state === 'running';
        return (
          <li key={row.id} className={`fm-transfer fm-transfer-${row.state}`} data-transfer={row.id} data-name={row.name} data-state={row.state}>
            <span className="fm-spinner-slot">{running && <Spinner className="fm-spinner" />}</span>
            <span className="fm-transfer-name" title={shownName(row.name)}>
              {shownName(row.name)}
            </span>
            <span className="fm-bar" role="progressbar" aria-valuemin={0} aria-valuemax={100} aria-valuenow={value}>
              <span className="fm-bar-fill" style={{ width: `${value}%` }} />
            </span>
            <span className="fm-transfer-state" title={row.state === 'error' ? row.error : row.note}>
              {stateText(row)}
            </span>
            {row.note && <span className="fm-transfer-note">{row.note}</span>}
            {running ? (
              <Button size="sm" onClick={() => cancelTransfer(row.id)}>
                {tr('Скасувати')}
              </Button>
            ) : (
              <Button size="sm" variant="ghost" onClick={() => fileManagerActions.removeTransfer(row.id)}>
                {tr('Прибрати')}
              </Button>
            )}
          </li>
        );
      })}
    </ul>
  );
}
