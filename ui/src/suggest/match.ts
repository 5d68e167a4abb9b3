// Scores how well a typed query fits a candidate text (prefix, word start, substring, fuzzy) and
// how much a history entry's use and recency add to it.

export interface Match {
  score: number;
  hits: number[];
}

/** Characters after which a new word starts for matching. */
const BOUNDARY = new Set([' ', '\t', '\n', "'", '"', '/', '\\', '.', '-', ',', ':', ';', '=', '|', '&', '(', ')', '@', '_']);

export function isBoundary(ch: string | undefined): boolean {
  return ch !== undefined && BOUNDARY.has(ch);
}

function atBoundary(text: string, pos: number): boolean {
  return pos === 0 || BOUNDARY.has(text[pos - 1]);
}

function run(from: number, length: number): number[] {
  const hits = new Array<number>(length);
  for (let i = 0; i < length; i++) hits[i] = from + i;
  return hits;
}

/** A query prepared once for matching against many texts. */
export interface Query {
  text: string;
  lower: string;
  /** The non-space characters of the lower-cased query, each with whether a space preceded it. */
  fuzzy: { ch: string; afterSpace: boolean }[];
}

export function prepareQuery(query: string): Query {
  const lower = query.toLowerCase();
  const fuzzy: Query['fuzzy'] = [];
  let afterSpace = false;
  for (const ch of lower) {
    if (ch === ' ') {
      afterSpace = true;
      continue;
    }
    fuzzy.push({ ch, afterSpace });
    afterSpace = false;
  }
  return { text: query, lower, fuzzy };
}

/** `matchQuery` with the query prepared and the text's lower-case form given by the caller. */
export function matchPrepared(q: Query, text: string, lower: string): Match | null {
  const query = q.text;
  if (query === '') return { score: 5000, hits: [] };
  if (text.startsWith(query)) return { score: 5000, hits: run(0, query.length) };
  if (lower.length !== text.length) return null;
  const ql = q.lower;
  if (lower.startsWith(ql)) return { score: 4000, hits: run(0, ql.length) };
  const first = lower.indexOf(ql, 1);
  if (first > 0) {
    for (let at = first; at > 0; at = lower.indexOf(ql, at + 1)) {
      if (BOUNDARY.has(lower[at - 1])) return { score: 3000 - Math.min(at, 200), hits: run(at, ql.length) };
    }
  }
  if (q.fuzzy.length < 2) return null;
  if (query.length >= 3 && first > 0) return { score: 2000 - Math.min(first, 200), hits: run(first, ql.length) };
  return fuzzyMatch(q, lower);
}

function fuzzyMatch(q: Query, lower: string): Match | null {
  const hits: number[] = [];
  let points = 0;
  let prev = -1;
  for (let k = 0; k < q.fuzzy.length; k++) {
    const { ch, afterSpace } = q.fuzzy[k];
    const needsBoundary = k === 0 || afterSpace;
    let pos = lower.indexOf(ch, prev + 1);
    while (pos >= 0 && needsBoundary && !atBoundary(lower, pos)) pos = lower.indexOf(ch, pos + 1);
    if (pos < 0) return null;
    points += 1;
    if (atBoundary(lower, pos)) points += 2;
    if (hits.length > 0 && pos === prev + 1) points += 2;
    hits.push(pos);
    prev = pos;
  }
  if (hits.length < 2) return null;
  const ratio = points / (5 * hits.length);
  if (ratio < 0.4) return null;
  return { score: 1000 + Math.round(800 * ratio), hits };
}

export function matchQuery(query: string, text: string): Match | null {
  return matchPrepared(prepareQuery(query), text, text.toLowerCase());
}

/** What a merged-history entry at `index` adds to its match score. */
export function historyWeight(count: number, index: number, fresh: boolean): number {
  return Math.min(350, 110 * Math.log2(1 + count)) + 350 / (1 + index / 25) + (fresh ? 350 : 0);
}
