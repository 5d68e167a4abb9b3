// The log viewer's left column: the logs that pass the filters, or the hits of a search grouped
// by log.
import type { LogRow, LogSearchHit } from '../../api/records';
import { teamsView } from '../../hosts/sections';
import { tr } from '../../i18n/tr';
import { formatDate, formatDuration, formatSize, kindLabel, personLine, whoDescription } from '../../logs/format';
import { groupHits, highlightPieces, hitSummary } from '../../logs/search';
import { TeamIcon } from '../dialogs/icons';
import { Spinner as ZSpinner } from '../dialogs/controls';

export interface Selection {
  id: string;
  line: number | null;
}

export function Spinner() {
  return <ZSpinner className="lv-spinner" progress />;
}

function LogItem({ row, selected, onSelect }: { row: LogRow; selected: boolean; onSelect: () => void }) {
  const team = row.team_id ? (teamsView().find((t) => t.id === row.team_id)?.name ?? '?') : null;
  return (
    <button type="button" className={selected ? 'lv-item lv-item-on' : 'lv-item'} aria-pressed={selected} data-log-id={row.id} onClick={onSelect}>
      <span className="lv-item-head">
        <span className="lv-item-host">{row.host}</span>
        <span className="lv-item-kind">{kindLabel(row.kind)}</span>
        {team !== null && (
          <span className="lv-item-team" title={tr('Журнал команди «{0}»', team)}>
            <TeamIcon />
          </span>
        )}
      </span>
      <span className="lv-item-meta">{`${formatDate(row.started)} · ${formatDuration(row.ended - row.started)} · ${formatSize(row.bytes)}`}</span>
      <span className="lv-item-who" title={whoDescription(row.who)}>
        {personLine(row.who)}
      </span>
    </button>
  );
}

export interface LogEntriesProps {
  shown: readonly LogRow[];
  selectedId: string | null;
  recording: boolean;
  onSelect: (s: Selection) => void;
}

export function LogEntries({ shown, selectedId, recording, onSelect }: LogEntriesProps) {
  if (shown.length === 0)
    return <div className="lv-empty">{recording ? tr("Журналів ще немає — вони з'являться після нових підключень") : tr('Журналів немає')}</div>;
  return (
    <>
      {shown.map((row) => (
        <LogItem key={row.id} row={row} selected={row.id === selectedId} onSelect={() => onSelect({ id: row.id, line: null })} />
      ))}
    </>
  );
}

export interface SearchResultsProps {
  hits: readonly LogSearchHit[] | null;
  /** The query the hits answer. */
  query: string;
  error: string;
  /** The logs the person filter lets through, or null without one. */
  shownIds: ReadonlySet<string> | null;
  selection: Selection | null;
  onSelect: (s: Selection) => void;
}

export function SearchResults({ hits, query, error, shownIds, selection, onSelect }: SearchResultsProps) {
  if (error !== '')
    return (
      <div className="lv-search-error" role="alert">
        {error}
      </div>
    );
  if (hits === null) return <Spinner />;
  return (
    <>
      <div className="lv-summary" data-query={query}>
        {hitSummary(hits.length)}
      </div>
      {groupHits(hits, shownIds).map((group) => (
        <div key={group.id} className="lv-group" data-hit-log={group.id}>
          <div className="lv-group-head">{`${group.host} · ${formatDate(group.started)}`}</div>
          {group.hits.map((hit) => {
            const on = selection?.id === hit.id && selection.line === hit.line;
            return (
              <button
                key={hit.line}
                type="button"
                className={on ? 'lv-hit lv-item-on' : 'lv-hit'}
                data-hit-line={hit.line}
                onClick={() => onSelect({ id: hit.id, line: hit.line })}
              >
                <span className="lv-hit-line">{hit.line}</span>
                <span className="lv-hit-text">
                  {highlightPieces(hit.text, hit.marks).map((p, i) => (p.mark ? <mark key={i}>{p.text}</mark> : <span key={i}>{p.text}</span>))}
                </span>
              </button>
            );
          })}
        </div>
      ))}
    </>
  );
}
