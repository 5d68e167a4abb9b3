// The log viewer's left column: the logs that pass the filters, each with where it is kept, or
// the hits of a search grouped by log.
import type { LogSearchHit } from '../../api/records';
import { teamsView } from '../../hosts/sections';
import { tr } from '../../i18n/tr';
import { formatDate, formatDuration, formatSize, kindLabel, personLine, whoDescription } from '../../logs/format';
import type { LogEntry } from '../../logs/list';
import { groupHits, highlightPieces, hitSummary } from '../../logs/search';
import { CloudIcon, TeamIcon, UploadIcon } from '../dialogs/icons';
import { Spinner as ZSpinner } from '../dialogs/controls';

export interface Selection {
  id: string;
  line: number | null;
}

export function Spinner() {
  return <ZSpinner className="lv-spinner" progress />;
}

function CloudState({ row, fetching }: { row: LogEntry; fetching: boolean }) {
  if (row.cloudOnly)
    return (
      <span className="lv-item-cloud lv-item-cloud-only" data-cloud="only" title={tr('Лише в хмарі — завантажиться, коли відкриєте')}>
        {fetching && <ZSpinner progress />}
        {tr('у хмарі')}
      </span>
    );
  if (row.cloud === 'uploaded')
    return (
      <span className="lv-item-cloud" data-cloud="uploaded" title={tr('Є в хмарі')} aria-label={tr('Є в хмарі')}>
        <CloudIcon />
      </span>
    );
  if (row.cloud === 'pending')
    return (
      <span className="lv-item-cloud" data-cloud="pending" title={tr('Чекає вивантаження в хмару')} aria-label={tr('Чекає вивантаження в хмару')}>
        <UploadIcon />
      </span>
    );
  return null;
}

function LogItem({ row, selected, fetching, onSelect }: { row: LogEntry; selected: boolean; fetching: boolean; onSelect: () => void }) {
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
        <CloudState row={row} fetching={fetching} />
      </span>
      <span className="lv-item-meta">{`${formatDate(row.started)} · ${formatDuration(row.ended - row.started)} · ${formatSize(row.bytes)}`}</span>
      <span className="lv-item-who" title={whoDescription(row.who)}>
        {personLine(row.who)}
      </span>
    </button>
  );
}

export interface LogEntriesProps {
  shown: readonly LogEntry[];
  selectedId: string | null;
  /** The cloud-only log being downloaded. */
  fetchingId: string | null;
  recording: boolean;
  onSelect: (s: Selection) => void;
}

export function LogEntries({ shown, selectedId, fetchingId, recording, onSelect }: LogEntriesProps) {
  if (shown.length === 0)
    return <div className="lv-empty">{recording ? tr("Журналів ще немає — вони з'являться після нових підключень") : tr('Журналів немає')}</div>;
  return (
    <>
      {shown.map((row) => (
        <LogItem key={row.id} row={row} selected={row.id === selectedId} fetching={row.id === fetchingId} onSelect={() => onSelect({ id: row.id, line: null })} />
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
