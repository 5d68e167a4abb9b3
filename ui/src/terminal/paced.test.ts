import { Terminal } from '@xterm/xterm';
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { installTerminalDom } from '../test/terminalDom';
import { BACKLOG_BYTES, CAPPED_FRAME_MS, capDrawing, FrameCap, PacedWriter, PIECE_BYTES } from './paced';

beforeAll(installTerminalDom);
beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

const bytes = (n: number, fill = 0x61) => new Uint8Array(n).fill(fill);

describe('FrameCap', () => {
  // Each case: capped or not, refreshes (at ms, start, end), what was drawn by the end.
  const cases: [string, boolean, [number, number, number][], [number, number][]][] = [
    ['uncapped, every request is passed on at once', false, [[0, 1, 1], [5, 3, 4], [10, 0, 0]], [[1, 1], [3, 4], [0, 0]]],
    [
      'capped, the requests of a frame are drawn together, at most once a frame',
      true,
      [[0, 5, 5], [10, 2, 3], [20, 7, 8], [30, 1, 1], [70, 9, 9]],
      [[5, 5], [1, 8], [9, 9]],
    ],
  ];
  it.each(cases)('%s', async (_name, capped, refreshes, drawn) => {
    const draws: [number, number][] = [];
    const cap = new FrameCap((s, e) => draws.push([s ?? -1, e ?? -1]), () => Date.now());
    cap.set(capped);
    let at = 0;
    for (const [ms, s, e] of refreshes) {
      await vi.advanceTimersByTimeAsync(ms - at);
      at = ms;
      cap.refresh(s, e, 10);
    }
    await vi.advanceTimersByTimeAsync(CAPPED_FRAME_MS * 3);
    expect(draws).toEqual(drawn);
  });

  it('runs other frame work asked for while capped once, at the next frame, with the rows it asks to draw', async () => {
    const log: string[] = [];
    const cap = new FrameCap((s, e) => log.push(`draw ${s}-${e}`), () => Date.now());
    cap.later('suggest', () => log.push('suggest now'));
    cap.set(true);
    cap.refresh(0, 0, 10);
    for (let i = 0; i < 3; i++) cap.later('highlight', () => (log.push('highlight'), cap.refresh(5, 6, 10)));
    await vi.advanceTimersByTimeAsync(CAPPED_FRAME_MS - 1);
    expect(log).toEqual(['suggest now', 'draw 0-0']);
    cap.later('suggest', () => log.push('suggest'));
    await vi.advanceTimersByTimeAsync(1);
    expect(log).toEqual(['suggest now', 'draw 0-0', 'highlight', 'draw 5-6', 'suggest']);
  });

  it('draws what it held as soon as the cap is lifted, and every request after at once', () => {
    const draws: [number, number][] = [];
    const cap = new FrameCap((s, e) => draws.push([s ?? -1, e ?? -1]), () => Date.now());
    cap.set(true);
    cap.refresh(2, 2, 10);
    cap.refresh(undefined, undefined, 10);
    expect(draws).toEqual([[2, 2]]);
    cap.set(false);
    cap.refresh(4, 4, 10);
    expect(draws).toEqual([[2, 2], [0, 9], [4, 4]]);
  });
});

// A widget that parses each write on a timer, as xterm.js does.
function slowWidget(msPerPiece = 2) {
  const pieces: (Uint8Array | string)[] = [];
  let holding = 0;
  let most = 0;
  const write = (data: Uint8Array | string, parsed: () => void) => {
    pieces.push(data);
    most = Math.max(most, ++holding);
    setTimeout(() => {
      holding--;
      parsed();
    }, msPerPiece);
  };
  return { pieces, write, most: () => most };
}

describe('PacedWriter', () => {
  it('hands the widget one piece at a time, in order, with other work between the pieces', async () => {
    const widget = slowWidget();
    const log: string[] = [];
    const writer = new PacedWriter(widget.write, (fn) => setTimeout(fn), () => undefined, () => Date.now());
    const big = new Uint8Array(5 * PIECE_BYTES + 100).map((_, i) => i % 251);
    writer.put('first');
    writer.put(big, () => log.push('big'));
    writer.put(bytes(10), () => log.push('small'));
    writer.put('last', () => log.push('last'));
    // Another tab's echo, queued while the first piece is parsed.
    setTimeout(() => log.push('echo'), 1);
    await vi.advanceTimersByTimeAsync(100);
    expect(widget.most()).toBe(1);
    expect(log).toEqual(['echo', 'big', 'small', 'last']);
    const sizes = widget.pieces.map((p) => (typeof p === 'string' ? p : p.byteLength));
    expect(sizes).toEqual(['first', PIECE_BYTES, PIECE_BYTES, PIECE_BYTES, PIECE_BYTES, PIECE_BYTES, 110, 'last']);
    const joined = widget.pieces.slice(1, -1) as Uint8Array[];
    expect(joined.every((p, i) => p.every((b, j) => b === (i * PIECE_BYTES + j < big.length ? (i * PIECE_BYTES + j) % 251 : 0x61)))).toBe(true);
    expect(writer.parseMs).toBe(8 * 2);
  });

  it('writes small output straight into the widget beside what it holds', () => {
    const widget = slowWidget();
    const writer = new PacedWriter(widget.write, (fn) => setTimeout(fn), () => undefined);
    writer.put(bytes(3));
    writer.put('text');
    writer.put(bytes(PIECE_BYTES));
    expect(widget.pieces.map((p) => p.length)).toEqual([3, 4]);
  });

  // Each case: the sizes put at once, whether the writer said it was behind, then caught up.
  const backlog: [string, number[], boolean[]][] = [
    ['an echo is never behind', [1], []],
    ['up to the backlog mark is not behind', [BACKLOG_BYTES], []],
    ['past the mark it is behind until all is parsed', [BACKLOG_BYTES, 1], [true, false]],
    ['a flood in many arrivals', Array(40).fill(16 * 1024), [true, false]],
  ];
  it.each(backlog)('%s', async (_name, sizes, said) => {
    const widget = slowWidget();
    const behind: boolean[] = [];
    const writer = new PacedWriter(widget.write, (fn) => setTimeout(fn), (b) => behind.push(b));
    for (const n of sizes) writer.put(bytes(n));
    await vi.advanceTimersByTimeAsync(1000);
    expect(behind).toEqual(said);
    expect(writer.backlog).toBe(0);
  });

  it('drops what waits once disposed', async () => {
    const widget = slowWidget();
    const parsed = vi.fn();
    const writer = new PacedWriter(widget.write, (fn) => setTimeout(fn), () => undefined);
    writer.put(bytes(3 * PIECE_BYTES), parsed);
    writer.dispose();
    writer.put(bytes(1), parsed);
    await vi.advanceTimersByTimeAsync(100);
    expect(widget.pieces).toHaveLength(1);
    expect(parsed).not.toHaveBeenCalled();
  });
});

describe('capDrawing on the widget', () => {
  // The widget parses each piece in 5 ms here: 40 pieces are a flood of 200 ms.
  const floods: [string, boolean, number, number][] = [
    ['uncapped, a frame every 16 ms', false, 8, 14],
    ['capped while behind, a frame every 66 ms', true, 1, 4],
  ];
  it.each(floods)('%s', async (_name, capped, least, most) => {
    const host = document.createElement('div');
    document.body.append(host);
    const term = new Terminal({ cols: 40, rows: 10 });
    term.open(host);
    const cap = capDrawing(term);
    expect(cap).not.toBeNull();
    // The frames the widget drew: its render service's row drawing.
    const service = (term as unknown as { _core: { _renderService: { _renderRows(s: number, e: number): void } } })._core._renderService;
    const frames = vi.spyOn(service, '_renderRows');
    const write = (d: Uint8Array | string, p: () => void) => term.write(d, () => setTimeout(p, 5));
    const writer = new PacedWriter(write, (fn) => setTimeout(fn), (b) => capped && cap?.set(b));
    const line = new TextEncoder().encode('0123456789 0123456789\r\n'.repeat(2800));
    for (let i = 0; i < 40; i++) writer.put(line.subarray(0, PIECE_BYTES));
    await vi.advanceTimersByTimeAsync(190);
    expect(writer.backlog).toBeGreaterThan(0);
    const during = frames.mock.calls.length;
    await vi.runAllTimersAsync();
    expect(writer.backlog).toBe(0);
    expect(cap?.isCapped).toBe(false);
    expect(during).toBeGreaterThanOrEqual(least);
    expect(during).toBeLessThanOrEqual(most);
    // Caught up, the last rows are drawn on the next frame.
    const after = frames.mock.calls.length;
    term.write('done');
    await vi.advanceTimersByTimeAsync(20);
    expect(frames.mock.calls.length).toBeGreaterThan(after);
    frames.mockRestore();
    term.dispose();
    host.remove();
  });
});
