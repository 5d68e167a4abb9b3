// @vitest-environment jsdom
import { Terminal } from '@xterm/xterm';
import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import { installTerminalDom } from '../test/terminalDom';
import { buildHighlightRules } from './highlight';
import { OutputHighlighter, type HighlightPalette } from './outputHighlighter';

const palette: HighlightPalette = { red: '#f00001', orange: '#f00002', yellow: '#f00003', green: '#f00004', cyan: '#f00005', blue: '#f00006', magenta: '#f00007', bg: '#000000' };

beforeAll(() => installTerminalDom());

let term: Terminal;
let hl: OutputHighlighter | null = null;
afterEach(() => {
  hl?.dispose();
  term.dispose();
});

function open() {
  term = new Terminal({ cols: 60, rows: 10, allowProposedApi: true });
  const el = document.createElement('div');
  document.body.append(el);
  term.open(el);
  const painted = vi.spyOn(term, 'registerDecoration');
  return painted;
}
const write = (text: string) => new Promise<void>((r) => term.write(text, r));
const painted = (spy: ReturnType<typeof open>) =>
  spy.mock.calls.map(([o]) => `${o.x}+${o.width}:${o.foregroundColor}${o.backgroundColor ? '/' + o.backgroundColor : ''}`);

describe('OutputHighlighter', () => {
  it('paints matches of plain text by their cells, and leaves text the program coloured', async () => {
    const spy = open();
    hl = new OutputHighlighter(term, true, palette, buildHighlightRules([], []));
    await write('an error at 10.0.0.5:8080\r\n');
    await write('\x1b[34merror\x1b[0m and error\r\n');
    expect(painted(spy)).toEqual(['3+5:#f00001', '12+13:#f00007', '10+5:#f00001']);
  });

  it('paints output written after the cursor went up within one write, as after clear', async () => {
    const spy = open();
    await write('one\r\ntwo\r\nthree\r\n');
    hl = new OutputHighlighter(term, true, palette, buildHighlightRules([], []));
    await write('\x1b[H\x1b[2Jfailed here\r\n$ ');
    expect(painted(spy)).toEqual(['0+6:#f00001']);
  });

  it('paints nothing on the alternate screen, nor while off', async () => {
    const spy = open();
    hl = new OutputHighlighter(term, false, palette, buildHighlightRules([], []));
    await write('error\r\n');
    await write('\x1b[?1049herror on the alternate screen\r\n');
    hl.setEnabled(true);
    await write('error again\r\n');
    expect(spy).not.toHaveBeenCalled();
  });

  // Scrolling back to the rows a flood passed is checked in the real window (tabs.e2e.mjs):
  // the widget's view does not scroll without a layout.
  it('paints the screen a flood ends on, not every row it passed', async () => {
    const spy = open();
    hl = new OutputHighlighter(term, true, palette, buildHighlightRules([], []));
    let flood = '';
    for (let i = 0; i < 300; i++) flood += `line ${i} failed\r\n`;
    await write(flood);
    const rows = [...new Set(spy.mock.calls.map(([o]) => o.marker.line))].sort((a, b) => a - b);
    // The screen is 10 rows: the last nine lines and the cursor's empty row.
    expect(rows).toEqual([291, 292, 293, 294, 295, 296, 297, 298, 299]);
  });
});
