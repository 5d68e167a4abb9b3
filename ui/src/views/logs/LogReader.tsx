// The log viewer's reading pane: what the selected log is, who opened the session, saving it
// elsewhere, deleting it, and its text.
import type { LogText } from '../../api/records';
import { teamsView } from '../../hosts/sections';
import { tr } from '../../i18n/tr';
import { formatDate, formatDuration, formatSize, kindLabel, whoDescription } from '../../logs/format';
import { mayDelete, type LogEntry } from '../../logs/list';
import type { Mark } from '../../logs/search';
import { Button } from '../dialogs/controls';
import { Spinner } from './LogList';
import { LogTextView } from './LogTextView';

export interface LogReaderProps {
  row: LogEntry | null;
  /** The selected log's text once it is read. */
  text: LogText | null;
  focusLine: number | null;
  /** The search's matches in this log by line number, or null. */
  marks: ReadonlyMap<number, readonly Mark[]> | null;
  onExport: (row: LogEntry) => void;
  onDelete: (row: LogEntry) => void;
}

export function LogReader({ row, text, focusLine, marks, onExport, onDelete }: LogReaderProps) {
  if (row === null) return <div className="lv-empty">{tr('Оберіть журнал ліворуч')}</div>;
  if (text === null) return <Spinner />;
  const meta = `${kindLabel(row.kind)} · ${formatDate(row.started)} · ${formatDuration(row.ended - row.started)} · ${formatSize(row.bytes)}`;
  return (
    <>
      <div className="lv-reader-head">
        <div className="lv-reader-title">
          <div className="lv-reader-host">{row.host}</div>
          <div className="lv-reader-meta">
            {meta}
            {text.truncated && (
              <>
                {' · '}
                <span className="lv-warn">{tr('показано лише кінець — увесь журнал можна зберегти')}</span>
              </>
            )}
          </div>
          <div className="lv-reader-who">{`${tr('Хто:')} ${whoDescription(row.who)}`}</div>
        </div>
        <Button size="sm" onClick={() => onExport(row)}>
          {tr('Зберегти як…')}
        </Button>
        {mayDelete(row, teamsView()) ? (
          <Button variant="ghost" size="sm" title={tr('Видалити журнал')} onClick={() => onDelete(row)}>
            {tr('Видалити')}
          </Button>
        ) : (
          <span className="lv-admin-only" title={tr('Журнал команди може видалити лише власник або адмін команди')}>
            {tr('видаляє адмін')}
          </span>
        )}
      </div>
      {/* The hits number the whole log's lines: a tail read has other numbers. */}
      <LogTextView text={text.text} focusLine={text.truncated ? null : focusLine} marks={text.truncated ? null : marks} />
    </>
  );
}
