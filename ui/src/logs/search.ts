// Search over the logs without its view: the pattern that marks matches in the shown text, a
// line cut into plain and marked pieces, and the hits grouped by log.
import type { LogSearchHit } from '../api/records';
import { tr } from '../i18n/tr';

/** At most this many pieces (plain and marked) per line; the rest stays unmarked. */
export const MAX_PIECES = 200;
/** At most this many hits are drawn under one log. */
export const HITS_PER_LOG = 50;
/** The back end stops at this many hits. */
export const HIT_LIMIT = 500;

const SPECIAL = /[.*+?^${}()|[\]\\]/g;

/** The pattern that marks the query's matches, or null for an empty query and for one the
 * browser's engine refuses. */
export function highlightPattern(query: string, regex: boolean, caseSensitive: boolean): RegExp | null {
  if (query === '') return null;
  const source = regex ? query : query.replace(SPECIAL, '\\$&');
  try {
    return new RegExp(source, caseSensitive ? 'gu' : 'giu');
  } catch {
    return null;
  }
}

export interface Piece {
  text: string;
  mark: boolean;
}

/** The line cut left to right into plain text and matches; empty matches are skipped. */
export function highlightPieces(line: string, pattern: RegExp | null): Piece[] {
  if (pattern === null) return [{ text: line, mark: false }];
  const re = new RegExp(pattern.source, pattern.flags.includes('g') ? pattern.flags : `${pattern.flags}g`);
  const pieces: Piece[] = [];
  let pos = 0;
  // One place is always kept for the unmarked rest.
  while (pieces.length < MAX_PIECES - 1) {
    const m = re.exec(line);
    if (m === null) break;
    if (m[0] === '') {
      re.lastIndex = m.index + ((line.codePointAt(m.index) ?? 0) > 0xffff ? 2 : 1);
      continue;
    }
    if (m.index > pos) {
      if (pieces.length >= MAX_PIECES - 2) break;
      pieces.push({ text: line.slice(pos, m.index), mark: false });
    }
    pieces.push({ text: m[0], mark: true });
    pos = m.index + m[0].length;
  }
  if (pos < line.length || pieces.length === 0) pieces.push({ text: line.slice(pos), mark: false });
  return pieces;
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
