// The rules that colour terminal output: the user's own rules (a word list or a regular
// expression) and the built-in ones for links, addresses and the words of errors, warnings and
// success, and the search of one line. Own rules run on a matcher whose time grows with the
// line, not with how the pattern backtracks. Earlier rules win: own rules over built-in ones,
// links over addresses, addresses over words.

import { LinearPattern } from './linearPattern';

export const HIGHLIGHT_COLORS = ['red', 'orange', 'yellow', 'green', 'cyan', 'blue', 'magenta'] as const;
export type HighlightColor = (typeof HIGHLIGHT_COLORS)[number];
export const HIGHLIGHT_KINDS = ['error', 'warn', 'ok', 'ip', 'url'] as const;
export type HighlightKind = (typeof HIGHLIGHT_KINDS)[number];

export interface OwnHighlightRule {
  id: string;
  pattern: string;
  regex: boolean;
  caseSensitive: boolean;
  color: HighlightColor;
  background: boolean;
  enabled: boolean;
}

/** Finds the leftmost match at or after `from`: from, to (UTF-16 units). */
export interface RuleMatcher {
  exec(line: string, from: number): [number, number] | null;
}

export interface ActiveRule {
  re: RuleMatcher;
  color: HighlightColor;
  background: boolean;
  /** The built-in kind, or null for an own rule. */
  kind: HighlightKind | null;
  /** A condition on the match in its line beyond the expression. */
  accept?: (line: string, start: number, end: number) => boolean;
}

export interface HighlightMatch {
  start: number;
  end: number;
  rule: ActiveRule;
}

export const PATTERN_LIMIT = 300;
export const OWN_RULE_LIMIT = 50;
/** A line is searched no further once more than this many matches are taken. */
export const LINE_MATCH_LIMIT = 200;

const WORD = /[A-Za-z0-9_]/;
const before = (line: string, start: number, not: RegExp) => start === 0 || !not.test(line[start - 1]);
const after = (line: string, end: number, not: RegExp) => end >= line.length || !not.test(line[end]);

const OCTET = '(?:25[0-5]|2[0-4]\\d|1\\d\\d|[1-9]?\\d)';

const BUILT_IN: readonly (Omit<ActiveRule, 'background' | 're'> & { source: RegExp })[] = [
  {
    kind: 'url',
    color: 'cyan',
    source: /https?:\/\/[^\s"'<>`]*[^\s"'<>`.,;:!?)\]]/gu,
    accept: (line, start) => before(line, start, WORD),
  },
  {
    kind: 'ip',
    color: 'magenta',
    // IPv6 and MAC addresses; times such as 14:02:11 and all-digit MACs stay plain.
    source: /(?:[0-9a-f]{0,4}:){2,7}[0-9a-f]{0,4}(?:\/\d{1,3})?/giu,
    accept: (line, start, end) => {
      const text = line.slice(start, end);
      return (
        before(line, start, /[A-Za-z0-9_:.]/) &&
        after(line, end, /[A-Za-z0-9_:]/) &&
        text.length >= 3 &&
        (text.includes('::') || /[a-f]/i.test(text))
      );
    },
  },
  {
    kind: 'ip',
    color: 'magenta',
    source: new RegExp(`${OCTET}(?:\\.${OCTET}){3}(?::\\d{1,5})?(?:\\/\\d{1,2})?`, 'gu'),
    accept: (line, start, end) => before(line, start, /[A-Za-z0-9_.]/) && after(line, end, /[A-Za-z0-9_.]/),
  },
  {
    kind: 'error',
    color: 'red',
    source: /\b(?:error|errors|failed|failure|fatal|denied|refused|critical|panic|unreachable)\b/giu,
  },
  { kind: 'warn', color: 'yellow', source: /\b(?:warn|warning|warnings|deprecated)\b/giu },
  // "OK" in capitals only; the other words in any case.
  { kind: 'ok', color: 'green', source: /\bOK(?![\w-])/gu },
  {
    kind: 'ok',
    color: 'green',
    source: /\b(?:success|successful|successfully|succeeded|passed|active \(running\))(?![\w-])/giu,
  },
];

// The characters with a meaning outside a class; "-" has none there and may not be escaped
// with the u flag.
const SPECIAL = /[.*+?^${}()|[\]\\/]/g;

/** A built-in rule's own expression, which is ours and known to be quick. */
function builtInMatcher(source: RegExp): RuleMatcher {
  const re = new RegExp(source.source, source.flags);
  return {
    exec(line, from) {
      re.lastIndex = from;
      const m = re.exec(line);
      return m === null ? null : [m.index, m.index + m[0].length];
    },
  };
}

/** The rule's matcher, which takes time in proportion to the line however the rule is
 * written, or the text saying why it cannot be used. */
export function compileHighlightRule(rule: Pick<OwnHighlightRule, 'pattern' | 'regex' | 'caseSensitive'>): RuleMatcher | string {
  const pattern = rule.pattern.trim();
  if (pattern === '') return 'Порожнє правило';
  if (pattern.length > PATTERN_LIMIT) return 'Задовге правило (до 300 символів)';
  const source = rule.regex
    ? pattern
    : pattern
        .split(',')
        .map((w) => w.trim())
        .filter((w) => w !== '')
        .map((w) => w.replace(SPECIAL, '\\$&'))
        .join('|');
  const re = LinearPattern.compile(source, rule.caseSensitive);
  if (typeof re === 'string') return re;
  return re.exec('', 0) !== null ? 'Правило збігається з порожнім рядком' : re;
}

function isOwnRule(v: unknown): v is OwnHighlightRule {
  const r = v as Partial<OwnHighlightRule> | null;
  return (
    typeof r === 'object' &&
    r !== null &&
    typeof r.pattern === 'string' &&
    r.enabled === true &&
    (HIGHLIGHT_COLORS as readonly unknown[]).includes(r.color)
  );
}

/** The rules in force: the usable own rules of the first 50, then the built-in kinds not off. */
export function buildHighlightRules(own: unknown, off: unknown): ActiveRule[] {
  const rules: ActiveRule[] = [];
  for (const r of Array.isArray(own) ? own.slice(0, OWN_RULE_LIMIT) : []) {
    if (!isOwnRule(r)) continue;
    const re = compileHighlightRule({ pattern: r.pattern, regex: r.regex === true, caseSensitive: r.caseSensitive === true });
    if (typeof re !== 'string') rules.push({ re, color: r.color, background: r.background === true, kind: null });
  }
  const offKinds = new Set(Array.isArray(off) ? off : []);
  for (const { source, ...b } of BUILT_IN) if (b.kind && !offKinds.has(b.kind)) rules.push({ ...b, re: builtInMatcher(source), background: false });
  return rules;
}

/** The matches in one line, first by position; a rule's match never overlaps an earlier rule's. */
export function findHighlights(line: string, rules: readonly ActiveRule[]): HighlightMatch[] {
  const taken: HighlightMatch[] = [];
  for (const rule of rules) {
    for (let from = 0; from <= line.length; ) {
      const m = rule.re.exec(line, from);
      if (m === null) break;
      const [start, end] = m;
      if (start === end) {
        from = start + 1;
        continue;
      }
      from = end;
      if (rule.accept && !rule.accept(line, start, end)) continue;
      if (taken.some((t) => start < t.end && t.start < end)) continue;
      taken.push({ start, end, rule });
      if (taken.length > LINE_MATCH_LIMIT) return taken.sort((a, b) => a.start - b.start);
    }
  }
  return taken.sort((a, b) => a.start - b.start);
}
