import { describe, expect, it } from 'vitest';
import { SuggestionBook } from './book';

describe('SuggestionBook', () => {
  it('puts the tab’s lines first with the server’s count plus one, then the rest of the server’s', () => {
    const book = new SuggestionBook();
    book.setServer([
      { cmd: 'ls -la', count: 4, ts: 1700000000 },
      { cmd: 'htop', count: 1, ts: null },
    ]);
    book.learn('uptime');
    book.learn('ls -la');
    expect(book.merged()).toEqual([
      { cmd: 'ls -la', count: 5, ts: 1700000000, fresh: true },
      { cmd: 'uptime', count: 1, ts: null, fresh: true },
      { cmd: 'htop', count: 1, ts: null, fresh: false },
    ]);
  });

  it('keeps the merged list until a list changes', () => {
    const book = new SuggestionBook();
    book.setServer([{ cmd: 'a', count: 1, ts: null }]);
    const first = book.merged();
    expect(book.merged()).toBe(first);
    book.learn('b');
    const second = book.merged();
    expect(second).not.toBe(first);
    book.clearServer();
    expect(book.merged()).toEqual([{ cmd: 'b', count: 1, ts: null, fresh: true }]);
  });

  it('moves a line learned again to the front without a copy', () => {
    const book = new SuggestionBook();
    ['a', 'b', 'a'].forEach((c) => book.learn(c));
    expect(book.merged().map((e) => e.cmd)).toEqual(['a', 'b']);
  });

  it('forgets the oldest of 501 lines', () => {
    const book = new SuggestionBook();
    for (let i = 0; i < 501; i++) book.learn(`cmd ${i}`);
    const cmds = book.merged().map((e) => e.cmd);
    expect(cmds).toHaveLength(500);
    expect(cmds[0]).toBe('cmd 500');
    expect(cmds).not.toContain('cmd 0');
    expect(cmds).toContain('cmd 1');
  });
});
