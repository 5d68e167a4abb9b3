import { describe, expect, it } from 'vitest';
import { acceptKeys } from './accept';
import { buildCandidates } from './candidates';
import { listingFor } from './files';
import { parseCommandLine } from './parse';
import type { BookEntry, CandidateSources, FileEntry, SnippetLike, Suggestion } from './types';

const hist = (...cmds: string[]): BookEntry[] => cmds.map((cmd) => ({ cmd, count: 1, ts: null, fresh: false }));

/** The sources, with the listing made for the input's own folder. */
function sources(input: string, part: Partial<CandidateSources> & { files?: FileEntry[] } = {}): CandidateSources {
  const request = listingFor(parseCommandLine(input));
  return {
    book: part.book ?? [],
    snippets: part.snippets ?? [],
    commands: part.commands ?? [],
    listing: part.files && request ? { request, entries: part.files } : null,
  };
}

function build(input: string, part: Partial<CandidateSources> & { files?: FileEntry[] } = {}): Suggestion[] {
  return buildCandidates(input, parseCommandLine(input), sources(input, part));
}

const texts = (rows: Suggestion[]) => rows.map((r) => r.text);

const everything = {
  book: hist('gzip -d x.gz', 'git status', 'cat agit'),
  snippets: [{ id: 's', name: 'go build', command: 'go build ./...' }],
  commands: ['git', 'gzip', 'grep'],
  files: [{ name: 'gate', kind: 'file' as const }],
};

describe('buildCandidates', () => {
  it.each(['', '   ', ' git', ' '])('nothing for %j', (input) => {
    expect(build(input, everything)).toEqual([]);
  });

  it('one character offers only history prefix matches', () => {
    const rows = build('g', everything);
    expect(rows.map((r) => [r.kind, r.text])).toEqual([
      ['history', 'gzip -d x.gz'],
      ['history', 'git status'],
    ]);
    expect(rows.every((r) => r.score >= 4000)).toBe(true);
  });

  it('offers remote commands in command position', () => {
    const rows = build('gr', { commands: ['grep', 'groups', 'gr', 'egrep'] });
    expect(rows.map((r) => [r.kind, r.line, r.note, r.score])).toEqual([
      ['cmd', 'grep ', 'команда', 4296],
      ['cmd', 'groups ', 'команда', 4294],
    ]);
  });

  it('offers sub-commands after "systemctl "', () => {
    const rows = build('systemctl ');
    expect(rows.every((r) => r.kind === 'spec' && !r.text.startsWith('-'))).toBe(true);
    expect(texts(rows)).toEqual(['status', 'restart', 'start', 'stop', 'reload']);
    expect(rows[0]).toMatchObject({ line: 'systemctl status ', note: 'стан служби', score: 5250 });
  });

  it('offers nothing of the table after "systemctl restart "', () => {
    expect(build('systemctl restart ')).toEqual([]);
  });

  it('offers the options of ls after "ls ", which has no sub-commands', () => {
    expect(texts(build('ls '))).toEqual(['-la', '-lh', '-lt', '-lS', '-R']);
  });

  it('offers the "docker compose" rows after "docker compose "', () => {
    const rows = build('docker compose ');
    expect(texts(rows)).toEqual(['up -d', 'down', 'ps', 'logs -f', 'pull']);
    expect(rows[0]).toMatchObject({ line: 'docker compose up -d ', note: 'запустити у фоні' });
  });

  it.each([
    ['journalctl -u nginx -', ['-f', '-n 100', '-b', '-p err']],
    ['tail -', ['-f', '-n 100', '-F']],
    ['tar -', ['-xzf', '-czf', '-tzf', '-xJf']],
  ])('options for %j', (input, expected) => {
    const got = texts(build(input));
    for (const t of expected) expect(got).toContain(t);
    expect(got).not.toContain('-u');
  });

  it('skips a row already given and a row equal to the word', () => {
    expect(texts(build('grep -v -'))).not.toContain('-v');
    expect(texts(build('grep -v'))).not.toContain('-v');
  });

  it('offers files of the folder with the base name matched', () => {
    const files: FileEntry[] = [
      { name: 'nginx', kind: 'dir' },
      { name: 'netplan', kind: 'dir' },
      { name: 'ngrok.yml', kind: 'file' },
      { name: 'hosts', kind: 'file' },
    ];
    const rows = build('sudo -u www-data vim /etc/ng', { files });
    expect(rows.map((r) => [r.kind, r.text, r.line, r.note])).toEqual([
      ['dir', 'nginx/', 'sudo -u www-data vim /etc/nginx/', 'тека'],
      ['file', 'ngrok.yml', 'sudo -u www-data vim /etc/ngrok.yml ', 'файл'],
    ]);
    expect(rows[0]).toMatchObject({ score: 5460, hits: [0, 1] });
  });

  it('offers only folders and links for cd', () => {
    const files: FileEntry[] = [
      { name: 'projects', kind: 'dir' },
      { name: 'prod', kind: 'link' },
      { name: 'profile.txt', kind: 'file' },
    ];
    expect(build('cd pro', { files }).map((r) => [r.kind, r.line, r.note])).toEqual([
      ['dir', 'cd projects/', 'тека'],
      ['link', 'cd prod', 'посилання'],
    ]);
  });

  it('does not offer a file named exactly as typed', () => {
    const files: FileEntry[] = [
      { name: 'pro', kind: 'file' },
      { name: 'pro.bak', kind: 'file' },
    ];
    expect(texts(build('cat pro', { files }))).toEqual(['pro.bak']);
  });

  it('shows hidden names only when the base starts with "."', () => {
    const files: FileEntry[] = [
      { name: '.bashrc', kind: 'file' },
      { name: 'bin', kind: 'dir' },
    ];
    expect(texts(build('cat ', { files }))).toEqual(['bin/']);
    expect(texts(build('cat .', { files }))).toEqual(['.bashrc']);
  });

  it('never offers a name a server made of control characters', () => {
    const files: FileEntry[] = [
      { name: 'a\x1b[201~;rm -rf ~\x0f', kind: 'file' },
      { name: 'a\x9b2J', kind: 'file' },
      { name: 'a\x7fb', kind: 'file' },
      { name: 'a\rb', kind: 'dir' },
      { name: 'a b$c', kind: 'file' },
    ];
    expect(build('cat a', { files }).map((r) => r.line)).toEqual(['cat a\\ b\\$c ']);
  });

  it('uses a listing only for the folder being typed', () => {
    const input = 'cat /var/lo';
    const other = listingFor(parseCommandLine('cat /etc/lo'));
    if (!other) throw new Error('no request');
    const rows = buildCandidates(input, parseCommandLine(input), {
      book: [], snippets: [], commands: [], listing: { request: other, entries: [{ name: 'log', kind: 'dir' }] },
    });
    expect(rows).toEqual([]);
  });

  it('matches snippets by command or name, with positions only for the command', () => {
    const snippets: SnippetLike[] = [
      { id: '1', name: 'restart web', command: 'systemctl restart nginx' },
      { id: '2', name: 'disk', command: 'df -h' },
      { id: '3', name: 'two lines', command: 'df -h\nfree' },
    ];
    const rows = build('disk', { snippets });
    expect(rows.map((r) => [r.kind, r.text, r.note, r.hits, r.score])).toEqual([['snippet', 'df -h', 'disk', [], 5300]]);
    expect(build('systemctl re', { snippets })[0]).toMatchObject({ kind: 'snippet', hits: [...Array(12).keys()], score: 5300 });
  });

  it('keeps the per-kind caps, then fills free places, then shows in score order', () => {
    const book = hist('ls -a', 'ls -b', 'ls -c', 'ls -d', 'ls -e', 'ls -f');
    const rows = build('ls -', { book });
    // history first up to its cap of three, then the best spec rows
    expect(rows.map((r) => r.kind)).toEqual(['history', 'history', 'history', 'spec', 'spec']);
    expect(rows.map((r) => r.score)).toEqual([...rows.map((r) => r.score)].sort((a, b) => b - a));
    // with nothing else to show, history fills the free places
    const onlyHistory = build('uname -', { book: hist('uname -a', 'uname -b', 'uname -c', 'uname -d', 'uname -e', 'uname -f') });
    expect(texts(onlyHistory)).toEqual(['uname -a', 'uname -b', 'uname -c', 'uname -d', 'uname -e']);
  });

  it('drops the line equal to the input and repeated lines', () => {
    const rows = build('uname -', { book: hist('uname -', 'uname -a', 'uname -a') });
    expect(rows.map((r) => r.line)).toEqual(['uname -a']);
  });

  it('gives a fresh history line its bonus', () => {
    const book: BookEntry[] = [
      { cmd: 'uptime -p', count: 1, ts: null, fresh: false },
      { cmd: 'uptime -s', count: 2, ts: null, fresh: true },
    ];
    const rows = build('upt', { book });
    expect(rows[0]).toMatchObject({ text: 'uptime -s', fresh: true, count: 2 });
    expect(rows[0].score - rows[1].score).toBeGreaterThan(350);
  });

  it.each([
    ['ls -la /var/l', { book: hist('ls -la /var/log') }, 'ls -la /var/log', 'og'],
    ['cat /etc/SS', { files: [{ name: 'ssh', kind: 'dir' as const }] }, 'cat /etc/ssh/', `${'\x7f'.repeat(7)}/etc/ssh/`],
    ['cat my\\ f', { files: [{ name: 'my file (1).txt', kind: 'file' as const }] }, 'cat my\\ file\\ \\(1\\).txt ', 'ile\\ \\(1\\).txt '],
  ])('accepting the first row for %j', (input, part, line, keys) => {
    const [first] = build(input, part);
    expect(first.line).toBe(line);
    expect(acceptKeys(input, parseCommandLine(input), first)).toBe(keys);
  });
});
