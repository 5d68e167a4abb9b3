import { act, useCallback, useRef } from 'react';
import { createRoot } from 'react-dom/client';
import { describe, expect, it } from 'vitest';
import { MeasuredRow, useRowHeights } from './measuredRows';
import { useRowWindow } from './useRowWindow';

function List({ count }: { count: number }) {
  const ref = useRef<HTMLDivElement>(null);
  const w = useRowWindow(ref, count, 20, { overscan: 2 });
  const rows = [];
  for (let i = w.start; i < w.end; i++) rows.push(<div key={i} data-row={i} />);
  // Like a list that draws its box only once it has rows.
  if (count === 0) return null;
  return (
    <div ref={ref} data-scroller>
      <div style={{ height: w.before }} data-before={w.before} />
      {rows}
      <div style={{ height: w.after }} data-after={w.after} />
    </div>
  );
}

describe('useRowWindow', () => {
  it.each([
    ['from the first render', [30]],
    ['when its box is drawn after the first render', [0, 30]],
  ])('draws a short list whole and a long one only near where it is scrolled, %s', async (_, counts) => {
    (globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;
    const host = document.createElement('div');
    document.body.append(host);
    const root = createRoot(host);
    for (const count of counts) await act(async () => root.render(<List count={count} />));
    expect(host.querySelectorAll('[data-row]').length).toBe(30);

    await act(async () => root.render(<List count={100_000} />));
    const scroller = host.querySelector<HTMLElement>('[data-scroller]')!;
    Object.defineProperty(scroller, 'clientHeight', { configurable: true, value: 200 });
    await act(async () => {
      scroller.scrollTop = 20 * 5000;
      scroller.dispatchEvent(new Event('scroll'));
    });
    const drawn = [...host.querySelectorAll('[data-row]')].map((r) => Number(r.getAttribute('data-row')));
    expect(drawn[0]).toBe(4998);
    expect(drawn.at(-1)).toBe(5012);
    expect(Number(host.querySelector('[data-before]')!.getAttribute('data-before'))).toBe(4998 * 20);
    await act(async () => root.unmount());
    host.remove();
  });
});

function Measured({ count, tall }: { count: number; tall: ReadonlySet<number> }) {
  const ref = useRef<HTMLDivElement>(null);
  const { heights, onHeight } = useRowHeights();
  const size = useCallback((i: number) => heights.get(String(i)) ?? 20, [heights]);
  const w = useRowWindow(ref, count, size, { overscan: 0 });
  const rows = [];
  for (let i = w.start; i < w.end; i++)
    rows.push(
      <MeasuredRow key={i} rowKey={String(i)} onHeight={onHeight} data-row={i} data-px={tall.has(i) ? 100 : 20}>
        {i}
      </MeasuredRow>,
    );
  return (
    <div ref={ref} data-scroller>
      <div style={{ height: w.before }} data-before={w.before} />
      {rows}
    </div>
  );
}

describe('measured rows', () => {
  it('size a row by its drawn height once drawn, and by the guess before', async () => {
    (globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;
    const height = Object.getOwnPropertyDescriptor(HTMLElement.prototype, 'offsetHeight');
    Object.defineProperty(HTMLElement.prototype, 'offsetHeight', {
      configurable: true,
      get(this: HTMLElement) {
        return Number(this.dataset.px ?? 0);
      },
    });
    const host = document.createElement('div');
    document.body.append(host);
    const root = createRoot(host);
    // Rows 1 and 3 are opened: 100 px each once drawn.
    await act(async () => root.render(<Measured count={1000} tall={new Set([1, 3])} />));
    const scroller = host.querySelector<HTMLElement>('[data-scroller]')!;
    Object.defineProperty(scroller, 'clientHeight', { configurable: true, value: 100 });
    await act(async () => {
      scroller.scrollTop = 200;
      scroller.dispatchEvent(new Event('scroll'));
    });
    // 0: 20, 1: 100, 2: 20, 3: 100, then 20 each: row 3 starts at 140, row 4 at 240.
    expect(host.querySelector('[data-row]')!.getAttribute('data-row')).toBe('3');
    expect(host.querySelector('[data-before]')!.getAttribute('data-before')).toBe('140');
    await act(async () => root.unmount());
    host.remove();
    if (height) Object.defineProperty(HTMLElement.prototype, 'offsetHeight', height);
  });
});
