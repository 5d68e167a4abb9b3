// Search over the logs without its view: a line cut into plain text and the matches the back
// end found in it, and the hits grouped by log.
import type { LogSearchHit } from '../api/records';
import { tr } from '../i18n/tr';

/** At most this many pieces (plain and marked) per line; the rest stays unmarked. */
export const MAX_PIECES = 200;
/** At most this many hits are drawn under one log. */
export const HITS_PER_LOG = 50;
/** The back end stops at this many hits. */
export const HIT_LIMIT = 500;

export interface Piece {
  text: string;
  mark: boolean;
}

/** A match the back end found in a line: from, to, in UTF-16 units. */
export type Mark = readonly [number, number];

/** The line cut left to right into plain text and the given marks; a mark that is out of the
 * line, empty, or before the end of the last one is passed over. */
export function highlightPieces(line: string, marks: readonly Mark[] | null | undefined): Piece[] {
  const pieces: Piece[] = [];
  let pos = 0;
  // One place is always kept for the unmarked rest.
  for (const m of Array.isArray(marks) ? marks : []) {
    if (pieces.length >= MAX_PIECES - 1) break;
    const [from, to] = Array.isArray(m) && typeof m[0] === 'number' && typeof m[1] === 'number' ? m : [NaN, NaN];
    if (!Number.isInteger(from) || !Number.isInteger(to) || from < pos || to <= from || to > line.length) continue;
    if (from > pos) {
      if (pieces.length >= MAX_PIECES - 2) break;
      pieces.push({ text: line.slice(pos, from), mark: false });
    }
    pieces.push({ text: line.slice(from, to), mark: true });
    pos = to;
  }
  if (pos < line.length || pieces.length === 0) pieces.push({ text: line.slice(pos), mark: false });
  return pieces;
}

/** The marks of one log's hits by line number. */
export function marksByLine(hits: readonly LogSearchHit[], id: string): Map<number, readonly Mark[]> {
  const byLine = new Map<number, readonly Mark[]>();
  for (const hit of hits) if (hit.id === id && Array.isArray(hit.marks)) byLine.set(hit.line, hit.marks);
  return byLine;
}

export interface HitGroup {
  id: string;
  host: string;
  started: number;
  hits: LogSearchHit[];
}

/** Hits by log, in the order the logs first appear, at most `HITS_PER_LOG` each; with `shown`
 * only the hits of those logs. */
export function groupHits(hits: readonly LogSearchHit[], shown: ReadonlySet<string> | null): HitGroup[] {
  const groups = new Map<string, HitGroup>();
  for (const hit of hits) {
    if (shown !== null && !shown.has(hit.id)) continue;
    let group = groups.get(hit.id);
    if (!group) groups.set(hit.id, (group = { id: hit.id, host: hit.host, started: hit.started, hits: [] }));
    if (group.hits.length < HITS_PER_LOG) group.hits.push(hit);
  }
  return [...groups.values()];
}

/** The line above the hits: the number the back end returned, or that it stopped early. */
export function hitSummary(count: number): string {
  if (count >= HIT_LIMIT) return tr('Понад 500 збігів — уточніть запит');
  if (count === 0) return tr('Нічого не знайдено');
  return tr('Збігів: {0}', count);
}
