import type { Terminal } from '@xterm/xterm';
import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import { initLanguage } from '../i18n/tr';
import { fire, mouse, render, type Rendered } from '../test/render';
import type { SuggestView } from './controller';
import { listPlace, SuggestList, type Grid } from './SuggestList';
import type { Suggestion } from './types';

beforeAll(() => initLanguage('uk'));

let shown: Rendered | null = null;
afterEach(() => {
  shown?.unmount();
  shown = null;
});

const grid = (fields: Partial<Grid> = {}): Grid => ({ left: 6, top: 4, width: 800, height: 408, cellW: 10, cellH: 17, areaW: 806, areaH: 440, ...fields });
const row = (line: string, fields: Partial<Suggestion> = {}): Suggestion => ({ kind: 'history', text: line, hits: [], line, note: '', score: 5000, ...fields });
const viewOf = (fields: Partial<SuggestView> = {}): SuggestView => ({
  rows: [row('ls -la /var/log'), row('ls -la /var/lib')],
  selected: -1,
  ghost: 'og',
  anchor: { row: 10, col: 4 },
  cursor: { row: 10, col: 17 },
  ...fields,
});

describe('where the list goes', () => {
  // two rows and the footer: 72 px
  it.each<[string, Partial<SuggestView>, Partial<Grid>, Record<string, number>]>([
    ['above, with room over the anchor', {}, {}, { bottom: 440 - (4 + 170), left: 6 + 40 - 30, width: 560 }],
    ['below, without room above', { anchor: { row: 2, col: 4 }, cursor: { row: 2, col: 17 } }, {}, { top: 4 + 3 * 17, left: 16, width: 560 }],
    ['above when neither side has room', { anchor: { row: 2, col: 4 }, cursor: { row: 3, col: 0 } }, { areaH: 120 }, { bottom: 120 - (4 + 34), left: 16, width: 560 }],
    ['kept 8 px inside on the left', { anchor: { row: 10, col: 0 } }, {}, { bottom: 266, left: 8, width: 560 }],
    ['kept 8 px inside on the right, narrower in a small area', { anchor: { row: 10, col: 70 } }, { areaW: 500 }, { bottom: 266, left: 8, width: 484 }],
    ['kept 8 px inside on the right', { anchor: { row: 10, col: 78 } }, {}, { bottom: 266, left: 806 - 560 - 8, width: 560 }],
  ])('%s', (_, view, g, place) => {
    expect(listPlace(viewOf(view), grid(g))).toEqual(place);
  });
});

function fakeTerm(): { term: Terminal; area: HTMLElement } {
  const area = document.createElement('div');
  const element = document.createElement('div');
  const screen = document.createElement('div');
  screen.className = 'xterm-screen';
  element.appendChild(screen);
  area.appendChild(element);
  const box = (left: number, top: number, width: number, height: number) => () => ({ left, top, width, height, right: left + width, bottom: top + height, x: left, y: top, toJSON: () => null }) as DOMRect;
  area.getBoundingClientRect = box(100, 50, 806, 440);
  screen.getBoundingClientRect = box(106, 54, 800, 408);
  const term = { element, cols: 80, rows: 24, options: { fontFamily: 'Mono', fontSize: 13, theme: { foreground: '#c0caf5' } } };
  return { term: term as unknown as Terminal, area };
}

describe('the list', () => {
  const rows = [
    row('ls -la /var/log', { hits: [0, 1, 7, 8], fresh: true, count: 3 }),
    row('cat /etc/hosts ', { kind: 'file', text: 'hosts', note: 'файл' }),
    row('systemctl status ', { kind: 'spec', text: 'status', note: 'стан служби' }),
    row('uptime', { kind: 'snippet', text: 'uptime', note: 'Час роботи' }),
  ];

  it('shows rows with matched characters, their notes and the footer of no selection', () => {
    const { term, area } = fakeTerm();
    shown = render(<SuggestList view={viewOf({ rows })} term={term} area={area} accept={vi.fn()} turnOff={vi.fn()} />);
    const c = shown.container;
    expect([...c.querySelectorAll('.suggest-row')].map((r) => [r.querySelector('.suggest-text')!.textContent, r.querySelector('.suggest-note')!.textContent])).toEqual([
      ['ls -la /var/log', 'щойно · 3×'],
      ['hosts', 'файл'],
      ['status', 'стан служби'],
      ['uptime', 'Час роботи'],
    ]);
    expect([...c.querySelectorAll('.suggest-row b')].map((b) => b.textContent)).toEqual(['ls', '/v']);
    expect(c.querySelector('.suggest-keys')!.textContent).toBe('↓ вибрати · → перша · Esc сховати · Tab — shell');
    // the ghost sits at the cursor, clipped to the rest of its row
    const ghost = c.querySelector<HTMLElement>('[data-suggest-ghost]')!;
    expect([ghost.textContent, ghost.style.left, ghost.style.top, ghost.style.width]).toEqual(['og', '176px', '174px', '630px']);
  });

  it('with a selection: its footer; clicks accept without taking the focus, and "Вимкнути" turns off', () => {
    const { term, area } = fakeTerm();
    const accept = vi.fn();
    const turnOff = vi.fn();
    shown = render(<SuggestList view={viewOf({ rows, selected: 1 })} term={term} area={area} accept={accept} turnOff={turnOff} />);
    const c = shown.container;
    expect(c.querySelector('.suggest-selected')!.getAttribute('data-suggest-row')).toBe('cat /etc/hosts ');
    expect(c.querySelector('.suggest-keys')!.textContent).toBe('↑↓ вибір · Tab — до розділювача · Enter вставити · Esc назад');
    const down = mouse('mousedown');
    fire(c.querySelector('.suggest-list')!, down);
    expect(down.defaultPrevented).toBe(true);
    fire(c.querySelectorAll('.suggest-row')[2], mouse('click'));
    expect(accept).toHaveBeenCalledWith(rows[2]);
    const off = c.querySelector<HTMLButtonElement>('[data-suggest-off]')!;
    expect(off.title).toBe('Вимкнути підказки в цій вкладці (увімкнути — «Підказки» під терміналом)');
    fire(off, mouse('click'));
    expect(turnOff).toHaveBeenCalledTimes(1);
  });
});
