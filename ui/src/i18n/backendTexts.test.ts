/// <reference types="vite/client" />
// Every text the back end answers with has its English row, so the English window shows none
// in Ukrainian. A back-end text is a string literal of src/ with a Cyrillic letter (neighbouring
// literals taken as one): either a whole message, whose trimmed text, "{}" counted as "{0}",
// "{1}", …, is a row of the table, or a piece of one, joined with "+" or beginning or ending in
// a space or a separator where the rest is added, which stands in a row, at that row's start or
// end on a side where nothing is joined. Not texts: the words a password, a table's header or a
// service's refusal is compared with (the word lists' literals without a space), what is
// written into a session log, and a file's content (a literal with a line break inside, or the
// audit export's labels), which keep their own language.
import { describe, expect, it } from 'vitest';
import { TEXT_TABLE, translateText } from './textTable';

const sources = import.meta.glob('../../../src/**/*.{cpp,hpp}', { query: '?raw', import: 'default', eager: true });

const WORD_LISTS = ['src/vault/password_strength.cpp', 'src/import/host_table.cpp', 'src/vault/teams/audit_upload.cpp'];
const LOG_TEXTS = ['src/logs/session_log.cpp', 'src/logs/detail/log_body.hpp', 'src/logs/log_redact.hpp', 'src/logs/log_who.cpp'];
// The audit export writes its labels into the file in the language the page asks for, with its
// own English beside each.
const FILE_TEXTS = ['src/vault/teams/audit_export.cpp'];
// Words a service's refusal is recognised by: looked for in its text, never shown.
const SERVICE_WORDS = new Set(['src/commands/logs.cpp власник або адмін']);

interface Literal {
  file: string;
  line: number;
  text: string;
  left: boolean;
  right: boolean;
}

/** The string literals of a C++ file, neighbouring literals as one, each with whether a "+"
 * stands before and after it. Comments, character literals and raw strings are skipped. */
function literals(file: string, code: string): Literal[] {
  const out: Literal[] = [];
  let line = 1;
  let prev = '';
  let pending: Literal | null = null;
  const done = (next: string) => {
    if (pending !== null) out.push({ ...pending, right: next === '+' });
    pending = null;
  };
  const skipTo = (from: number, to: number) => {
    for (let k = from; k < to; k++) if (code[k] === '\n') line++;
    return to;
  };
  for (let i = 0; i < code.length; ) {
    const c = code[i];
    if (/\s/.test(c)) {
      i = skipTo(i, i + 1);
    } else if (code.startsWith('//', i)) {
      i = code.indexOf('\n', i) < 0 ? code.length : code.indexOf('\n', i);
    } else if (code.startsWith('/*', i)) {
      i = skipTo(i, code.indexOf('*/', i + 2) + 2);
    } else if (c === '"' && code[i - 1] === 'R') {
      const open = code.indexOf('(', i);
      const close = ')' + code.slice(i + 1, open) + '"';
      i = skipTo(i, code.indexOf(close, open) + close.length);
      prev = 'R';
    } else if (c === "'" && !/\b[0-9][0-9A-Za-z']*$/.test(code.slice(Math.max(0, i - 24), i))) {
      for (i++; code[i] !== "'"; i += code[i] === '\\' ? 2 : 1);
      i++;
      prev = "'";
    } else if (c === '"') {
      const from = line;
      let text = '';
      for (i++; code[i] !== '"'; i++) {
        if (code[i] === '\\') text += { n: '\n', t: '\t' }[code[++i]] ?? code[i];
        else text += code[i];
      }
      i = skipTo(i, i + 1);
      if (pending !== null && prev === '"') {
        pending.text += text;
      } else {
        done('');
        pending = { file, line: from, text, left: prev === '+', right: false };
      }
      prev = '"';
    } else {
      const plus = c === '+' && code[i + 1] !== '=';
      done(plus ? '+' : c);
      prev = plus || code.startsWith('+=', i) ? '+' : c;
      i += plus ? 1 : code.startsWith('+=', i) ? 2 : 1;
    }
  }
  done('');
  return out;
}

const OPEN_END = /[\s:(«"'=—-]$/u;
const OPEN_START = /^[\s:;,.)»"'—-]/u;

function covered(literal: Literal, keys: readonly string[]): boolean {
  let n = 0;
  const text = literal.text.replace(/\{[^{}]*\}/g, () => `{${n++}}`);
  const left = literal.left || OPEN_START.test(text);
  const right = literal.right || OPEN_END.test(text);
  if (TEXT_TABLE.has(text.trim())) return true;
  if (!left && !right) return false;
  const piece = text.trim();
  return keys.some((key) => {
    for (let at = key.indexOf(piece); at >= 0; at = key.indexOf(piece, at + 1)) {
      if ((left || at === 0) && (right || at + piece.length === key.length)) return true;
    }
    return false;
  });
}

function backEndTexts(): Literal[] {
  const all = Object.entries(sources).flatMap(([path, code]) => literals(path.replace(/^(\.\.\/)+/, ''), code as string));
  return all.filter(
    (l) =>
      /[\u0400-\u04ff]/u.test(l.text) &&
      !LOG_TEXTS.includes(l.file) &&
      !FILE_TEXTS.includes(l.file) &&
      !SERVICE_WORDS.has(`${l.file} ${l.text}`) &&
      !(WORD_LISTS.includes(l.file) && !/\s/.test(l.text)) &&
      !l.text.trim().includes('\n'),
  );
}

describe('the back end in English', () => {
  it('has a row for every text it answers with', () => {
    const texts = backEndTexts();
    expect(texts.length).toBeGreaterThan(400);
    const keys = [...TEXT_TABLE.keys()];
    const missing = texts.filter((l) => !covered(l, keys)).map((l) => `${l.file}:${l.line} ${JSON.stringify(l.text)}`);
    expect(missing).toEqual([]);
  });

  // Messages as the back end puts them together from its pieces.
  it.each([
    ['Не знайдено: нотатку', 'Not found: note'],
    ['Не вдалося відкрити /dev/ttyS9: це не serial-порт', "Couldn't open /dev/ttyS9: it is not a serial port"],
    ['Сервер не відкрив порт 8080: З\'єднання закрито', "The server didn't open port 8080: Connection closed"],
    ['Проксі 127.0.0.1:1080 недоступний (Некоректна адреса хоста)', 'Proxy 127.0.0.1:1080 is unreachable (Invalid host address)'],
    ['Не вдалося прочитати сертифікат: файл не є текстом UTF-8', "Couldn't read the certificate: the file is not UTF-8 text"],
    ['Tailscale не підключено (стан: Stopped)', 'Tailscale is not connected (state: Stopped)'],
    ['Не вдалося прочитати відповідь Tailscale: вивід довший за 16 МіБ', "Couldn't read Tailscale's answer: the output is longer than 16 MiB"],
  ])('words %j in English', (text, english) => {
    expect(translateText(text)).toBe(english);
  });
});
