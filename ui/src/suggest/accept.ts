// The keystrokes that turn the typed line into a chosen suggestion, whole or one chunk at a time,
// and the grey continuation drawn after the cursor.
import type { ParsedLine, Suggestion } from './types';

export const DEL = '\x7f';
/** Ctrl-U: the shell clears the line. */
export const CLEAR_LINE = '\x15';

/** Where a chunk of a line ends: the word boundaries of matching, without the underscore. */
const CHUNK_SEPARATORS = new Set([' ', '\t', "'", '"', '/', '\\', '.', '-', ',', ':', ';', '=', '|', '&', '(', ')', '@']);

function chars(text: string): string[] {
  return Array.from(text);
}

export function acceptKeys(input: string, parsed: ParsedLine, row: Suggestion): string {
  const line = row.line;
  if (line.startsWith(input)) return line.slice(input.length);
  const start = parsed.current.start;
  const completesWord = row.kind !== 'history' && row.kind !== 'snippet';
  if (completesWord && line.slice(0, start) === input.slice(0, start)) {
    return DEL.repeat(chars(input.slice(start)).length) + line.slice(start);
  }
  return CLEAR_LINE + line;
}

/** The keys of the next chunk of `row`, or null when the row is to be accepted whole. */
export function chunkKeys(input: string, row: Suggestion): string | null {
  if (row.kind === 'snippet' && row.line.includes('{{')) return null;
  const typed = chars(input);
  const line = chars(row.line);
  let common = 0;
  while (common < typed.length && common < line.length && typed[common] === line[common]) common++;
  let end = common;
  while (end < line.length && CHUNK_SEPARATORS.has(line[end])) end++;
  while (end < line.length && !CHUNK_SEPARATORS.has(line[end])) end++;
  if (end < line.length) end++;
  if (end === common) return null;
  return DEL.repeat(typed.length - common) + line.slice(common, end).join('');
}

export function ghostText(input: string, first: Suggestion | undefined): string | null {
  if (!first || first.line.includes('{{') || !first.line.startsWith(input)) return null;
  const rest = first.line.slice(input.length);
  return rest === '' ? null : rest;
}
