// Gathers the suggestions for a typed line from the history, the snippets, the remote command
// names, the listing of the folder being typed and the built-in table, then picks the few shown.
import { listingFor, offerableName, shellEscape } from './files';
import { historyWeight, matchPrepared, prepareQuery, type Match, type Query } from './match';
import { COMMAND_SPECS } from './specs';
import type { CandidateSources, ParsedLine, Suggestion, SuggestionKind } from './types';

/** At most this many rows are shown. */
export const VISIBLE_MAX = 5;

type CapGroup = 'history' | 'snippet' | 'cmd' | 'files' | 'spec';
const CAPS: Readonly<Record<CapGroup, number>> = { history: 3, snippet: 2, cmd: 3, files: 4, spec: 4 };
const GROUP: Readonly<Record<SuggestionKind, CapGroup>> = {
  history: 'history',
  snippet: 'snippet',
  cmd: 'cmd',
  dir: 'files',
  file: 'files',
  link: 'files',
  spec: 'spec',
};
const FILE_NOTES = { dir: 'тека', link: 'посилання', file: 'файл' } as const;

// Lower-case forms of the texts matched on every keystroke (history lines, file names), kept
// while they keep coming back. Cleared whole when it grows past the sources' sizes.
const lowerCache = new Map<string, string>();
const LOWER_CACHE_MAX = 20000;

function lowerOf(text: string): string {
  let lower = lowerCache.get(text);
  if (lower === undefined) {
    if (lowerCache.size >= LOWER_CACHE_MAX) lowerCache.clear();
    lower = text.toLowerCase();
    lowerCache.set(text, lower);
  }
  return lower;
}

function match(q: Query, text: string): Match | null {
  return matchPrepared(q, text, lowerOf(text));
}

export function buildCandidates(input: string, parsed: ParsedLine, sources: CandidateSources): Suggestion[] {
  if (input.trim() === '' || input.startsWith(' ')) return [];
  const found: Suggestion[] = [];
  const q = prepareQuery(input);
  const short = input.length < 2;

  sources.book.forEach((entry, index) => {
    if (entry.cmd === input) return;
    const m = match(q, entry.cmd);
    if (!m || (short && m.score < 4000)) return;
    found.push({
      kind: 'history',
      text: entry.cmd,
      hits: m.hits,
      line: entry.cmd,
      note: '',
      score: m.score + historyWeight(entry.count, index, entry.fresh),
      count: entry.count,
      ts: entry.ts,
      fresh: entry.fresh,
    });
  });
  if (short) return pick(input, found);

  for (const snippet of sources.snippets) {
    if (snippet.command.includes('\n') || snippet.command === input) continue;
    const byCommand = match(q, snippet.command);
    const byName = match(q, snippet.name);
    const best = byCommand && (!byName || byCommand.score >= byName.score) ? byCommand : byName;
    if (!best || best.score < 1000) continue;
    found.push({
      kind: 'snippet',
      text: snippet.command,
      hits: best === byCommand ? best.hits : [],
      line: snippet.command,
      note: snippet.name,
      score: best.score + 300,
      snippet,
    });
  }

  const word = parsed.current;
  const before = input.slice(0, word.start);
  if (parsed.commandPosition && word.raw !== '' && !word.raw.includes('/')) {
    const typed = word.raw;
    const hits = Array.from({ length: typed.length }, (_, i) => i);
    for (const name of sources.commands) {
      if (name === typed || !name.startsWith(typed)) continue;
      found.push({ kind: 'cmd', text: name, hits, line: `${before}${name} `, note: 'команда', score: 4300 - name.length });
    }
  }

  addFiles(parsed, sources, before, found);
  addSpecs(parsed, before, found);
  return pick(input, found);
}

function addFiles(parsed: ParsedLine, sources: CandidateSources, before: string, found: Suggestion[]): void {
  const listing = sources.listing;
  if (!listing) return;
  const req = listingFor(parsed);
  if (!req || req.folderRaw !== listing.request.folderRaw) return;
  const base = req.base;
  const showHidden = base.startsWith('.');
  const q = prepareQuery(base);
  for (const entry of listing.entries) {
    const name = entry.name;
    if (!offerableName(name)) continue;
    if (!showHidden && name.startsWith('.')) continue;
    if (req.foldersOnly && entry.kind === 'file') continue;
    if (entry.kind === 'file' && name === base) continue;
    const m = match(q, name);
    if (!m) continue;
    const dir = entry.kind === 'dir';
    const after = dir ? '/' : entry.kind === 'file' ? ' ' : '';
    found.push({
      kind: entry.kind,
      text: dir ? `${name}/` : name,
      hits: m.hits,
      line: `${before}${req.folderRaw}${shellEscape(name)}${after}`,
      note: FILE_NOTES[entry.kind],
      score: m.score + 400 + (dir ? 60 : 0),
    });
  }
}

function isOption(token: string): boolean {
  return token.startsWith('-');
}

function addSpecs(parsed: ParsedLine, before: string, found: Suggestion[]): void {
  const command = parsed.command;
  if (parsed.commandPosition || command === null) return;
  let key = command;
  let args = parsed.args;
  const sub = args.findIndex((a) => !isOption(a));
  if (sub >= 0 && COMMAND_SPECS.has(`${command} ${args[sub]}`)) {
    key = `${command} ${args[sub]}`;
    args = args.slice(sub + 1);
  }
  const rows = COMMAND_SPECS.get(key);
  if (!rows) return;
  const current = parsed.current.value;
  const wantsOption = isOption(current);
  const hasSubRows = rows.some((r) => !isOption(r.t));
  const subGiven = args.some((a) => !isOption(a));
  const given = new Set(args);
  const q = prepareQuery(current);
  for (const row of rows) {
    const offered = isOption(row.t) ? wantsOption || (current === '' && !hasSubRows) : !subGiven && !wantsOption;
    if (!offered || row.t === current || given.has(row.t.split(' ')[0])) continue;
    const m = match(q, row.t);
    if (!m || m.score < 1000) continue;
    found.push({ kind: 'spec', text: row.t, hits: m.hits, line: `${before}${row.t} `, note: row.d, score: m.score + 250 });
  }
}

/** Best first, one row per line, the per-kind caps first and then any place still free. */
function pick(input: string, found: Suggestion[]): Suggestion[] {
  const sorted = found.filter((s) => s.line !== input).sort((a, b) => b.score - a.score);
  const seen = new Set<string>();
  const distinct = sorted.filter((s) => !seen.has(s.line) && seen.add(s.line));
  const taken = new Set<Suggestion>();
  const used: Record<CapGroup, number> = { history: 0, snippet: 0, cmd: 0, files: 0, spec: 0 };
  for (const s of distinct) {
    if (taken.size >= VISIBLE_MAX) break;
    const group = GROUP[s.kind];
    if (used[group] >= CAPS[group]) continue;
    used[group]++;
    taken.add(s);
  }
  for (const s of distinct) {
    if (taken.size >= VISIBLE_MAX) break;
    taken.add(s);
  }
  return distinct.filter((s) => taken.has(s));
}
