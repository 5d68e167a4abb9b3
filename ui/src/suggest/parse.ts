// Splits the command line being typed into words the way a POSIX shell would for completion:
// quotes, backslashes and command separators, then finds the real command behind wrappers such
// as sudo and behind NAME=value assignments.
import type { ParsedLine, Word } from './types';

/** Commands that run another command given after their own options. */
const WRAPPERS: ReadonlySet<string> = new Set([
  'sudo', 'doas', 'env', 'time', 'nohup', 'nice', 'watch', 'exec', 'command', 'builtin',
]);
/** Wrapper options whose value is the next word (sudo -u user, nice -n 5, watch -n 2 …). */
const OPTIONS_WITH_VALUE: ReadonlySet<string> = new Set(['-u', '-g', '-n', '-C', '-D']);

const ASSIGNMENT = /^[A-Za-z_][A-Za-z0-9_]*=/;

function isSpace(ch: string): boolean {
  return ch === ' ' || ch === '\t' || ch === '\n' || ch === '\r' || ch === '\v' || ch === '\f';
}

function emptyWord(start: number): Word {
  return { raw: '', value: '', start, quoted: false, unterminated: false };
}

export function parseCommandLine(input: string): ParsedLine {
  let words: Word[] = [];
  let word: Word | null = null;
  let quote = '';
  for (let i = 0; i < input.length; i++) {
    const ch = input[i];
    if (quote && word) {
      word.raw += ch;
      if (ch === quote) quote = '';
      else word.value += ch;
      continue;
    }
    if (isSpace(ch)) {
      if (word) words.push(word);
      word = null;
      continue;
    }
    if (ch === '|' || ch === ';' || ch === '&') {
      words = [];
      word = null;
      continue;
    }
    word ??= emptyWord(i);
    if (ch === '\\' && i + 1 < input.length) {
      word.raw += ch + input[i + 1];
      word.value += input[i + 1];
      i++;
    } else if (ch === '"' || ch === "'") {
      quote = ch;
      word.quoted = true;
      word.raw += ch;
    } else {
      word.raw += ch;
      word.value += ch;
    }
  }
  const current = word ?? emptyWord(input.length);
  current.unterminated = quote !== '';
  return resolveCommand(words, current);
}

/** Skips wrappers (with their options) and assignments in the complete words. */
function resolveCommand(words: readonly Word[], current: Word): ParsedLine {
  let i = 0;
  // The current word is the value of a wrapper option (sudo -u ww): neither a command nor its
  // argument.
  let awaitingValue = false;
  while (i < words.length) {
    const value = words[i].value;
    if (WRAPPERS.has(value)) {
      i++;
      while (i < words.length && words[i].value.startsWith('-')) {
        const takesValue = OPTIONS_WITH_VALUE.has(words[i].value);
        i++;
        if (takesValue) {
          if (i < words.length) i++;
          else awaitingValue = true;
        }
      }
    } else if (ASSIGNMENT.test(value)) {
      i++;
    } else {
      break;
    }
  }
  if (i >= words.length) {
    return { current, command: null, args: [], commandPosition: !awaitingValue };
  }
  return {
    current,
    command: words[i].value,
    args: words.slice(i + 1).map((w) => w.value),
    commandPosition: false,
  };
}
