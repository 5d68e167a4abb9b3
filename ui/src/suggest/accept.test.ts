import { describe, expect, it } from 'vitest';
import { acceptKeys, chunkKeys, ghostText } from './accept';
import { parseCommandLine } from './parse';
import type { Suggestion, SuggestionKind } from './types';

const row = (kind: SuggestionKind, line: string): Suggestion => ({ kind, text: line, hits: [], line, note: '', score: 0 });
const DEL = '\x7f';

describe('acceptKeys', () => {
  it.each([
    ['history line continuing the input', 'ls -la /var/l', row('history', 'ls -la /var/log'), 'og'],
    ['folder found ignoring case', 'cat /etc/SS', row('dir', 'cat /etc/ssh/'), `${DEL.repeat(7)}/etc/ssh/`],
    ['a word of wide characters', 'cat тек', row('dir', 'cat Тека/'), `${DEL.repeat(3)}Тека/`],
    ['history not continuing the input', 'ls -la /var/l', row('history', 'ls /var/log'), '\x15ls /var/log'],
    ['a completion whose start differs', 'cat x', row('file', 'less xy '), '\x15less xy '],
    ['a snippet', 'dsk', row('snippet', 'df -h'), '\x15df -h'],
  ])('%s', (_, input, r, keys) => {
    expect(acceptKeys(input, parseCommandLine(input), r)).toBe(keys);
  });
});

describe('chunkKeys', () => {
  it.each([
    ['git ', 'git log --oneline -20', 'log '],
    ['git log ', 'git log --oneline -20', '--oneline '],
    ['git log --oneline ', 'git log --oneline -20', '-20'],
    ['ls /var/l', 'ls /var/log/nginx/', 'og/'],
    ['ls /var/log/', 'ls /var/log/nginx/', 'nginx/'],
    ['cat /etc/SS', 'cat /etc/ssh/', `${DEL.repeat(2)}ssh/`],
    ['run my_s', 'run my_script.sh', 'cript.'],
  ])('%j toward %j', (input, line, keys) => {
    expect(chunkKeys(input, row('history', line))).toBe(keys);
  });

  it('accepts whole when nothing is left to type or the snippet has fields', () => {
    expect(chunkKeys('git status', row('history', 'git status'))).toBeNull();
    expect(chunkKeys('ssh', row('snippet', 'ssh {{host}}'))).toBeNull();
  });
});

describe('ghostText', () => {
  it.each([
    ['ls -la /var/l', row('history', 'ls -la /var/log'), 'og'],
    ['cat /etc/SS', row('dir', 'cat /etc/ssh/'), null],
    ['ssh', row('snippet', 'ssh {{host}}'), null],
    ['same', row('history', 'same'), null],
    ['x', undefined, null],
  ])('%j', (input, first, ghost) => {
    expect(ghostText(input, first)).toBe(ghost);
  });
});
