// The Ukrainian → English text table and the lookup of a text in it. Texts whose variable parts
// are already filled in (back-end messages) are recognised by patterns built from the rows with
// placeholders.
import { PLACEHOLDER_ROWS } from './placeholderRows';
import { PLAIN_ROWS } from './plainRows';

export type PlaceholderValue = string | number | null | undefined;

/** Every row of the table, exact Ukrainian text → English text. */
export const TEXT_TABLE: ReadonlyMap<string, string> = new Map([...PLAIN_ROWS, ...PLACEHOLDER_ROWS]);

const PLACEHOLDER = /\{(\d)\}/g;

/** Replaces every "{n}" by the text of the n-th value (absent or null gives an empty text), in
 * one pass from the left: text brought in by a value is not scanned again. */
export function fillPlaceholders(template: string, values: readonly PlaceholderValue[]): string {
  if (!template.includes('{')) return template;
  return template.replace(PLACEHOLDER, (_, digit: string) => {
    const value = values[Number(digit)];
    return value === null || value === undefined ? '' : String(value);
  });
}

interface TextPattern {
  key: string;
  english: string;
  /** The fixed text before the first placeholder and after the last: a cheap first test. */
  head: string;
  tail: string;
  /** Matches the whole text; each placeholder takes the shortest run that still lets the rest
   * match. Capture group i holds the value of "{i}" (a repeated placeholder captures once). */
  regex: RegExp;
  /** The number of characters of the key without its placeholders; longer is tried first. */
  fixedLength: number;
}

function escapeRegex(text: string): string {
  return text.replace(/[\\^$.*+?()[\]{}|/]/g, '\\$&');
}

function buildPattern(key: string, english: string): TextPattern {
  const segments = key.split(/\{(\d)\}/); // fixed, digit, fixed, digit, …, fixed
  let source = '^';
  const seen = new Set<string>();
  for (let i = 0; i < segments.length; i++) {
    if (i % 2 === 0) {
      source += escapeRegex(segments[i]);
    } else if (seen.has(segments[i])) {
      source += '[\\s\\S]*?';
    } else {
      seen.add(segments[i]);
      source += '([\\s\\S]*?)';
    }
  }
  source += '$';
  const fixed = segments.filter((_, i) => i % 2 === 0).join('');
  return {
    key,
    english,
    head: segments[0],
    tail: segments[segments.length - 1],
    regex: new RegExp(source, 'u'),
    fixedLength: [...fixed].length,
  };
}

/** One pattern per row with placeholders, longest fixed text first; rows of equal length keep
 * the table's order (the sort is stable). Built once. */
export const TEXT_PATTERNS: readonly TextPattern[] = PLACEHOLDER_ROWS.map(([key, english]) =>
  buildPattern(key, english),
).sort((a, b) => b.fixedLength - a.fixedLength);

const MAX_PATTERN_DEPTH = 1;

function translateAt(text: string, depth: number): string {
  const trimmed = text.trim();
  if (trimmed === '') return text;
  const exact = TEXT_TABLE.get(trimmed);
  const outer = (inner: string) => {
    if (trimmed.length === text.length) return inner;
    const start = text.length - text.trimStart().length;
    return text.slice(0, start) + inner + text.slice(start + trimmed.length);
  };
  if (exact !== undefined) return outer(exact);
  if (depth > MAX_PATTERN_DEPTH) return text;
  for (const pattern of TEXT_PATTERNS) {
    if (trimmed.length < pattern.head.length + pattern.tail.length) continue;
    if (!trimmed.startsWith(pattern.head) || !trimmed.endsWith(pattern.tail)) continue;
    const match = pattern.regex.exec(trimmed);
    if (match === null) continue;
    const runs = match.slice(1).map((run) => translateAt(run, depth + 1));
    return outer(fillPlaceholders(pattern.english, runs));
  }
  return text;
}

/** The English text of a Ukrainian text, or the text unchanged when the table knows nothing
 * that matches. Outer whitespace is kept. Filled-in messages are translated through at most
 * two levels of patterns; deeper parts only by exact rows. */
export function translateText(text: string): string {
  return translateAt(text, 0);
}
