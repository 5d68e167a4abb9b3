import { Terminal } from '@xterm/xterm';
import { describe, expect, it } from 'vitest';
import { cursorLogicalLine, errorLine, infoLine, recentOutput, resetModesSequence } from './statusLines';

const write = (term: Terminal, text: string) => new Promise<void>((r) => term.write(text, r));

describe('status lines and the mode reset', () => {
  it('writes whole lines in 24-bit colour', () => {
    expect(infoLine('Сесію завершено')).toBe('\x1b[38;2;115;122;162mСесію завершено\x1b[0m\r\n');
    expect(errorLine('x')).toBe('\x1b[38;2;247;118;142mx\x1b[0m\r\n');
  });

  it.each([
    ['jump\x1b]52;c;eA==\x07', 'jump]52;c;eA=='],
    ['web\u009d0;t\u009c\x7f', 'web0;t'],
    ['a\rb\r\nc\nd\te', 'ab\r\nc\r\nd\te'],
  ])('writes %j with no control character but tab and line ends', (text, shown) => {
    expect(infoLine(text)).toBe(`\x1b[38;2;115;122;162m${shown}\x1b[0m\r\n`);
    expect(errorLine(text)).toBe(`\x1b[38;2;247;118;142m${shown}\x1b[0m\r\n`);
  });

  it('leaves the alternate screen only when it is active', async () => {
    const tail = '\x1b[!p\x1b[?1000l\x1b[?1002l\x1b[?1003l\x1b[?1006l\x1b[?1016l\x1b[0 q';
    expect(resetModesSequence(false)).toBe(tail);
    expect(resetModesSequence(true)).toBe(`\x1b[?1049l${tail}`);
    // what a dead full-screen program left behind is gone afterwards
    const term = new Terminal({ cols: 20, rows: 4 });
    await write(term, '\x1b[?1049h\x1b[?1002h\x1b[?1006h\x1b[6 q');
    expect(term.buffer.active.type).toBe('alternate');
    await write(term, resetModesSequence(term.buffer.active.type === 'alternate'));
    expect([term.buffer.active.type, term.modes.mouseTrackingMode]).toEqual(['normal', 'none']);
    term.dispose();
  });
});

describe('reading the buffer', () => {
  it('recentOutput: the cursor line and the lines before it, trailing blanks cut', async () => {
    const term = new Terminal({ cols: 20, rows: 5, scrollback: 100 });
    await write(term, 'one   \r\ntwo\r\nthree\r\n$ ls  ');
    expect(recentOutput(term.buffer.active, 2)).toBe('two\nthree\n$ ls');
    expect(recentOutput(term.buffer.active, 10)).toBe('one\ntwo\nthree\n$ ls');
    await write(term, '\r\n\r\n');
    expect(recentOutput(term.buffer.active, 2)).toBe('$ ls');
    expect(recentOutput(term.buffer.active, 1)).toBe('');
    term.dispose();
  });

  it('cursorLogicalLine joins the rows a long command wraps over', async () => {
    const term = new Terminal({ cols: 10, rows: 5 });
    await write(term, 'out\r\n$ rm -rf /var/lib/data  ');
    expect(cursorLogicalLine(term.buffer.active)).toBe('$ rm -rf /var/lib/data');
    await write(term, '\x1b[2A');
    expect(cursorLogicalLine(term.buffer.active)).toBe('$ rm -rf /var/lib/data');
    term.dispose();
  });
});
