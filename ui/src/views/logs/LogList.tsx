// The log viewer's left column: the logs that pass the filters, each with where it is kept, or
// the hits of a search grouped by log. Both are windowed: thousands of logs or hits put only the
// rows in view in the DOM.
import { useMemo, type RefObject } from 'react';
import type { LogSearchHit } from '../../api/records';
import { teamsView } from '../../hosts/sections';
import { tr } from '../../i18n/tr';
import { formatDate, formatDuration, formatSize, kindLabel, personLine, whoDescription } from '../../logs/format';
import type { LogEntry } from '../../logs/list';
import { groupHits, highlightPieces, hitSummary, type HitGroup } from '../../logs/search';
import { CloudIcon, TeamIcon, UploadIcon } from '../dialogs/icons';
import { Spinner as ZSpinner } from '../dialogs/controls';
import { useRowWindow } from '../lists/useRowWindow';

// Row heights the stylesheet gives these rows (logs.css), gaps included.
const ITEM_ROW = 64;
const SUMMARY_ROW = 26;
const GROUP_HEAD_ROW = 24;
const GROUP_GAP = 6;
const HIT_ROW = 23;
// Hit rows are small: a log's 50 hits are drawn at once from the top.
const HIT_OVERSCAN = 40;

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
  /** The column that scrolls the list. */
  scrollRef: RefObject<HTMLElement | null>;
  shown: readonly LogEntry[];
  selectedId: string | null;
  /** The cloud-only log being downloaded. */
  fetchingId: string | null;
  recording: boolean;
  onSelect: (s: Selection) => void;
}

export function LogEntries({ scrollRef, shown, selectedId, fetchingId, recording, onSelect }: LogEntriesProps) {
  const win = useRowWindow(scrollRef, shown.length, ITEM_ROW);
  if (shown.length === 0)
    return <div className="lv-empty">{recording ? tr("Журналів ще немає — вони з'являться після нових підключень") : tr('Журналів немає')}</div>;
  return (
    <div className="lv-rows" style={{ paddingTop: win.before, paddingBottom: win.after }}>
      {shown.slice(win.start, win.end).map((row) => (
        <LogItem key={row.id} row={row} selected={row.id === selectedId} fetching={row.id === fetchingId} onSelect={() => onSelect({ id: row.id, line: null })} />
      ))}
    </div>
  );
}

export interface SearchResultsProps {
  /** The column that scrolls the list. */
  scrollRef: RefObject<HTMLElement | null>;
  hits: readonly LogSearchHit[] | null;
  /** The query the hits answer. */
  query: string;
  error: string;
  /** The logs the person filter lets through, or null without one. */
  shownIds: ReadonlySet<string> | null;
  selection: Selection | null;
  onSelect: (s: Selection) => void;
}

/** A row of the hits: a group's head, or one hit of the group; the summary is row 0. */
type HitRow = { group: HitGroup; first: boolean; hit: LogSearchHit | null };

function hitRows(groups: readonly HitGroup[]): HitRow[] {
  const rows: HitRow[] = [];
  groups.forEach((group, i) => {
    rows.push({ group, first: i === 0, hit: null });
    for (const hit of group.hits) rows.push({ group, first: false, hit });
  });
  return rows;
}

export function SearchResults({ scrollRef, hits, query, error, shownIds, selection, onSelect }: SearchResultsProps) {
  const rows = useMemo(() => (hits === null ? [] : hitRows(groupHits(hits, shownIds))), [hits, shownIds]);
  const size = useMemo(
    () => (i: number) => (i === 0 ? SUMMARY_ROW : rows[i - 1].hit !== null ? HIT_ROW : rows[i - 1].first ? GROUP_HEAD_ROW : GROUP_HEAD_ROW + GROUP_GAP),
    [rows],
  );
  const win = useRowWindow(scrollRef, rows.length + 1, size, { overscan: HIT_OVERSCAN });
  if (error !== '')
    return (
      <div className="lv-search-error" role="alert">
        {error}
      </div>
    );
  if (hits === null) return <Spinner />;
  // The drawn rows stay inside their group's box, so each group is one element however it is cut.
  const drawn: HitRow[][] = [];
  for (const row of rows.slice(Math.max(0, win.start - 1), win.end - 1)) {
    const last = drawn.at(-1);
    if (last && last[0].group === row.group) last.push(row);
    else drawn.push([row]);
  }
  return (
    <div className="lv-rows" style={{ paddingTop: win.before, paddingBottom: win.after }}>
      {win.start === 0 && (
        <div className="lv-summary" data-query={query}>
          {hitSummary(hits.length)}
        </div>
      )}
      {drawn.map((part) => {
        const group = part[0].group;
        return (
          <div key={group.id} className="lv-group" data-hit-log={group.id}>
            {part.map(({ hit, first }) => {
              if (hit === null)
                return (
                  <div key="head" className={first ? 'lv-group-head' : 'lv-group-head lv-group-next'}>
                    {`${group.host} · ${formatDate(group.started)}`}
                  </div>
                );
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
        );
      })}
    </div>
  );
}
