import { Terminal } from '@xterm/xterm';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { LISTING_TTL_MS, promptAllowsSuggestions, SuggestController, TAB_CHECK_MS, type SuggestProviders, type SuggestView } from './controller';
import type { FileEntry, HistoryEntry } from './types';

const HISTORY: HistoryEntry[] = [
  { cmd: 'ls -la /var/log', count: 3, ts: null },
  { cmd: 'ls -la /var/lib', count: 1, ts: null },
  { cmd: 'git status', count: 2, ts: null },
];

function deferred<T>() {
  let resolve!: (v: T) => void;
  const promise = new Promise<T>((r) => (resolve = r));
  return { promise, resolve };
}

function rig(providers: Partial<SuggestProviders> = {}, accept: (c: string) => Promise<boolean> = () => Promise.resolve(true)) {
  const term = new Terminal({ cols: 60, rows: 12, scrollback: 200, allowProposedApi: true });
  const frames: (() => void)[] = [];
  const written: string[] = [];
  const runs: [string, string][] = [];
  let view: SuggestView | null = null;
  const acceptSpy = vi.fn(accept);
  const c = new SuggestController(term, true, (d) => written.push(d), acceptSpy, { frame: (cb) => frames.push(cb), hasFocus: () => true });
  c.onView = (v) => (view = v);
  c.onRun = (command, prompt) => runs.push([command, prompt]);
  c.providers = { ...c.providers, ...providers };
  c.setServerHistory(HISTORY);
  const flush = () => {
    while (frames.length > 0) frames.shift()!();
  };
  const echo = (text: string) => new Promise<void>((r) => term.write(text, r)).then(flush);
  /** The user types `data`; the shell echoes `shown` (the same by default). */
  const type = async (data: string, shown = data) => {
    c.onInput(data);
    await echo(shown);
  };
  const key = (k: string, mods: KeyboardEventInit = {}) => c.handleKey(new KeyboardEvent('keydown', { key: k, ...mods }));
  return {
    term, c, written, runs, acceptSpy, flush, echo, type, key,
    get view() {
      return view;
    },
    rows: () => (view?.rows ?? []).map((r) => r.line),
  };
}

const settle = () => new Promise((r) => setTimeout(r, 0));

afterEach(() => {
  vi.useRealTimers();
});

describe('the prompt test', () => {
  it.each([
    ['$ ', true],
    ['user@web:~/src$ ', true],
    ['root@db:/# ', true],
    ['% ', true],
    ['', false],
    ['   ', false],
    ['> ', false],
    ['Name: ', false],
    ['[sudo] password for ann: ', false],
    ['Continue? ', false],
    ['[y/N]', false],
    ['postgres=# ', false],
    ['postgres=> ', false],
  ])('%j allows suggestions: %s', async (prompt, allowed) => {
    expect(promptAllowsSuggestions(prompt)).toBe(allowed);
    const r = rig();
    await r.echo(prompt);
    await r.type('ls');
    expect(r.view !== null).toBe(allowed);
  });
});

describe('input states', () => {
  it('Enter runs the line, learns it only when accepted, and waits for the next line', async () => {
    const r = rig({}, (c) => Promise.resolve(c !== 'echo secret'));
    await r.echo('$ ');
    await r.type('uptime -p');
    expect(r.c.inputState).toBe('active');
    await r.type('\r', '\r\nup 3 days\r\n$ ');
    await settle();
    expect(r.runs).toEqual([['uptime -p', '$ ']]);
    expect(r.acceptSpy).toHaveBeenCalledWith('uptime -p');
    expect(r.c.inputState).toBe('await');
    await r.type('echo secret');
    await r.type('\r', '\r\nsecret\r\n$ ');
    await settle();
    // one character shows only history prefix matches; the learned line is one, marked fresh
    await r.type('u');
    expect(r.view?.ghost).toBe('ptime -p');
    await r.type('p');
    expect(r.view?.rows.map((x) => [x.line, x.fresh])).toEqual([['uptime -p', true]]);
    await r.type('\x15', '\r\x1b[K$ ');
    await r.type('ech');
    expect(r.rows()).not.toContain('echo secret');
  });

  it('an empty line is reported too, but never sent to the accept check', async () => {
    const r = rig();
    await r.echo('$ ');
    await r.type(' ');
    await r.type('\r', '\r\n$ ');
    expect(r.runs).toEqual([['', '$ ']]);
    expect(r.acceptSpy).not.toHaveBeenCalled();
  });

  it.each([
    ['\x03', 'await'],
    ['\x04', 'await'],
    ['\x0c', 'off'],
    ['\x12', 'off'],
    ['\x13', 'off'],
  ])('control %j resets to %s and hides', async (ctrl, state) => {
    const r = rig();
    await r.echo('$ ');
    await r.type('ls -la');
    expect(r.view).not.toBeNull();
    r.c.onInput(ctrl);
    r.flush();
    expect([r.c.inputState, r.view]).toEqual([state, null]);
    // "off" ignores typing until the next line
    await r.type('x');
    expect(r.c.inputState).toBe(state === 'off' ? 'off' : 'active');
  });

  it('browsing the shell history with Up hides everything until Down comes back', async () => {
    const r = rig();
    await r.echo('$ ');
    await r.type('ls -la');
    await r.type('\x1b[A', '');
    expect(r.view).toBeNull();
    await r.type('\x1bOB', '');
    expect(r.view).not.toBeNull();
  });

  it('a disabled engine, the alternate screen and a resize hide', async () => {
    const r = rig();
    await r.echo('$ ');
    await r.type('ls -la');
    r.c.setEnabled(false);
    r.flush();
    expect(r.view).toBeNull();
    r.c.setEnabled(true);
    r.flush();
    expect(r.view).not.toBeNull();
    await r.echo('\x1b[?1049h');
    expect(r.view).toBeNull();
    await r.echo('\x1b[?1049l');
    expect(r.view).not.toBeNull();
    r.term.resize(50, 12);
    r.flush();
    expect([r.c.inputState, r.view]).toEqual(['off', null]);
  });
});

describe('reading the input line', () => {
  it('follows a line wrapped over rows and refuses text after the cursor', async () => {
    const r = rig();
    await r.echo('$ ');
    r.c.setServerHistory([{ cmd: 'echo ' + 'a'.repeat(70) + ' done', count: 1, ts: null }]);
    await r.type('echo ' + 'a'.repeat(70));
    expect(r.view?.ghost).toBe(' done');
    expect(r.view?.anchor).toEqual({ row: 0, col: 2 });
    // the cursor moved left into the line: not at the end of the input
    await r.type('\x1b[D', '\x1b[D');
    expect(r.view).toBeNull();
  });

  it('re-anchors on a redrawn prompt and gives up on anything else', async () => {
    const r = rig();
    await r.echo('$ ');
    await r.type('ls -la /var/l');
    expect(r.view?.ghost).toBe('og');
    // the shell listed completions and drew the prompt and the line again
    await r.type('\t', '\r\nlog/  lib/\r\n$ ls -la /var/l');
    expect(r.view?.ghost).toBe('og');
    expect(r.view?.anchor).toEqual({ row: 2, col: 2 });
    // a line that does not start with the prompt seen last is not the command line
    await r.echo('\r\n> ls -la /var/l');
    expect(r.view).toBeNull();
  });
});

describe('keys', () => {
  const start = async () => {
    const r = rig();
    await r.echo('$ ');
    await r.type('ls -la /var/l');
    expect(r.rows()).toEqual(['ls -la /var/log', 'ls -la /var/lib']);
    return r;
  };

  it.each([
    ['Right accepts the first row', [['ArrowRight']], true, ['og'], -1],
    ['Down selects the first row', [['ArrowDown']], true, [], 0],
    ['Down Down Enter accepts the second row', [['ArrowDown'], ['ArrowDown'], ['Enter']], true, ['ib'], -1],
    ['Down Up clears the selection', [['ArrowDown'], ['ArrowUp']], true, [], -1],
    ['Down Escape clears the selection', [['ArrowDown'], ['Escape']], true, [], -1],
    ['Down then a letter passes it and clears', [['ArrowDown'], ['x']], false, [], -1],
    ['Down Right accepts the selected row', [['ArrowDown'], ['ArrowDown'], ['ArrowRight']], true, ['ib'], -1],
    ['Ctrl+Right types the ghost to the next chunk', [['ArrowRight', { ctrlKey: true }]], true, ['og'], -1],
    ['Alt+Right passes', [['ArrowRight', { altKey: true }]], false, [], -1],
    ['Tab without a selection goes to the shell', [['Tab']], false, [], -1],
    ['Enter without a selection goes to the shell', [['Enter']], false, [], -1],
  ] as [string, [string, KeyboardEventInit?][], boolean, string[], number][])('%s', async (_, keys, lastTaken, written, selected) => {
    const r = await start();
    let taken = false;
    for (const [k, mods] of keys) taken = r.key(k, mods);
    expect(taken).toBe(lastTaken);
    expect(r.written).toEqual(written);
    expect(r.view?.selected ?? -1).toBe(selected);
  });

  it('Tab on a selected row types one chunk at a time', async () => {
    const r = rig();
    await r.echo('$ ');
    r.c.setServerHistory([{ cmd: 'git log --oneline -20', count: 1, ts: null }]);
    await r.type('git l');
    r.key('ArrowDown');
    expect(r.key('Tab')).toBe(true);
    expect(r.written).toEqual(['og ']);
  });

  it('Escape hides until the input changes', async () => {
    const r = await start();
    expect(r.key('Escape')).toBe(true);
    expect(r.view).toBeNull();
    r.c.onInput('x');
    r.flush();
    expect(r.view).toBeNull();
    await r.echo('o');
    expect(r.rows()).toEqual(['ls -la /var/log']);
  });

  it('with nothing on offer every key passes', async () => {
    const r = rig();
    await r.echo('$ ');
    await r.type('zzzq');
    expect(r.view).toBeNull();
    expect(['ArrowRight', 'ArrowDown', 'Escape', 'Tab'].map((k) => r.key(k))).toEqual([false, false, false, false]);
  });
});

describe('the Tab check', () => {
  it('selects the first row 250 ms after a Tab the shell did nothing with', async () => {
    const r = rig();
    await r.echo('$ ');
    await r.type('ls -la /var/l');
    vi.useFakeTimers();
    r.c.onInput('\t');
    r.flush();
    vi.advanceTimersByTime(TAB_CHECK_MS - 1);
    expect(r.view?.selected).toBe(-1);
    vi.advanceTimersByTime(1);
    expect(r.view?.selected).toBe(0);
  });

  it.each([
    ['the shell completed the word', 'og/'],
    ['the shell listed below the line', '\x1b7\r\n\r\nlog/ lib/\x1b8'],
  ])('does nothing when %s', async (_, answer) => {
    const r = rig();
    await r.echo('$ ');
    await r.type('ls -la /var/l');
    vi.useFakeTimers();
    r.c.onInput('\t');
    const written = new Promise<void>((done) => r.term.write(answer, done));
    await vi.advanceTimersByTimeAsync(TAB_CHECK_MS + 10);
    await written;
    r.flush();
    expect(r.view?.selected ?? -1).toBe(-1);
  });
});

describe('folder listings', () => {
  const entries = (...names: string[]): FileEntry[] => names.map((name) => ({ name, kind: 'file' }));

  it('are cached for 20 s, old entries serving while a new listing is asked for', async () => {
    vi.useFakeTimers({ toFake: ['Date'] });
    const listDir = vi.fn((path: string) => Promise.resolve(path === '/etc' ? entries('hosts', 'hostname') : []));
    const r = rig({ listDir });
    await r.echo('$ ');
    await r.type('cat /etc/ho');
    await settle();
    r.flush();
    expect(listDir).toHaveBeenCalledTimes(1);
    expect(r.rows()).toEqual(['cat /etc/hosts ', 'cat /etc/hostname ']);
    await r.type('s');
    expect(listDir).toHaveBeenCalledTimes(1);
    vi.setSystemTime(Date.now() + LISTING_TTL_MS);
    const next = deferred<FileEntry[]>();
    listDir.mockReturnValueOnce(next.promise);
    await r.type('\x7f', '\b \b');
    expect(listDir).toHaveBeenCalledTimes(2);
    expect(r.rows()).toEqual(['cat /etc/hosts ', 'cat /etc/hostname ']);
    next.resolve(entries('hosts', 'hostname', 'host.conf'));
    await settle();
    r.flush();
    expect(r.rows()).toContain('cat /etc/host.conf ');
  });

  it('ignore a reply that arrives after Enter cleared them', async () => {
    const first = deferred<FileEntry[]>();
    const listDir = vi.fn((_path: string) => first.promise);
    const r = rig({ listDir });
    await r.echo('$ ');
    await r.type('cat /srv/a');
    await r.type('\r', '\r\n$ ');
    first.resolve(entries('alpha'));
    await settle();
    listDir.mockImplementation(() => new Promise<FileEntry[]>(() => undefined));
    await r.type('cat /srv/a');
    await settle();
    r.flush();
    expect(listDir).toHaveBeenCalledTimes(2);
    expect(r.rows()).not.toContain('cat /srv/alpha ');
  });

  it('keep the first 2000 entries and never offer a name with a control character', async () => {
    const many = Array.from({ length: 2500 }, (_, i) => `${i < 2000 ? 'a' : 'z'}${String(i).padStart(4, '0')}`);
    const listDir = (path: string) => Promise.resolve(path === '/big' ? entries(...many) : entries('good.txt', 'evil\x1b[2J.txt', 'nul\x7f.txt'));
    const r = rig({ listDir });
    await r.echo('$ ');
    await r.type('cat /big/a19');
    await settle();
    r.flush();
    expect(r.rows().length).toBeGreaterThan(0);
    await r.type('\x15', '\r\x1b[K$ ');
    await r.type('cat /big/z2');
    await settle();
    r.flush();
    expect(r.rows()).toEqual([]);
    await r.type('\x15', '\r\x1b[K$ ');
    await r.type('cat /d/');
    await settle();
    r.flush();
    expect(r.rows()).toEqual(['cat /d/good.txt ']);
  });

  it('ask for the working directory once per command line, and wait for it', async () => {
    const cwd = deferred<string | null>();
    const cwdSpy = vi.fn(() => cwd.promise);
    const listDir = vi.fn((path: string) => Promise.resolve(path === '/home/ann' ? entries('notes.md', 'todo.md') : []));
    const r = rig({ cwd: cwdSpy, listDir });
    await r.echo('$ ');
    await r.type('cat no');
    expect(r.view).toBeNull();
    cwd.resolve('/home/ann');
    await settle();
    r.flush();
    await settle();
    r.flush();
    expect(r.rows()).toEqual(['cat notes.md ']);
    await r.type('t');
    expect(cwdSpy).toHaveBeenCalledTimes(1);
    await r.type('\r', '\r\n$ ');
    cwdSpy.mockResolvedValue('/tmp');
    await r.type('cat x');
    expect(cwdSpy).toHaveBeenCalledTimes(2);
  });
});

describe('the last command', () => {
  it('is its line and its output up to the prompt, a long stretch cut in the middle', async () => {
    const r = rig();
    expect(r.c.lastRunText()).toBeNull();
    await r.echo('$ ');
    await r.type('seq 3');
    await r.type('\r', '\r\n1\r\n2   \r\n3\r\n$ ');
    expect(r.c.lastRunText()).toBe('$ seq 3\n1\n2\n3');
    await r.type('seq 100');
    const out = Array.from({ length: 100 }, (_, i) => `${i + 1}`).join('\r\n');
    await r.type('\r', `\r\n${out}\r\n$ `);
    const text = r.c.lastRunText(10)!.split('\n');
    expect(text).toEqual(['$ seq 100', '…', '93', '94', '95', '96', '97', '98', '99', '100']);
  });
});
