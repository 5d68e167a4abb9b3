// The resource strip and its panel against the fake bridge, on a moved clock.
import { act } from 'react';
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import type { HostRow } from '../../api/records';
import { initLanguage } from '../../i18n/tr';
import { sampleReply } from '../../resources/testReply';
import { dialogStore } from '../../stores/dialogs';
import { settingsStore } from '../../stores/settings';
import { tabStore, useTabs } from '../../stores/tabStore';
import type { Tab } from '../../stores/tabs';
import { fakeBackEnd, type Responder } from '../../test/bridge';
import { hostRow } from '../../test/hosts';
import { fire, key, mouse, render, type Rendered } from '../../test/render';
import { resetStores } from '../../test/stores';
import { ResourceStrip } from './ResourceStrip';

beforeAll(() => initLanguage('uk'));

const GB = 1024 ** 3;
const host = hostRow('h', { name: 'web-1' });
const tabOf = (id: string, fields: Partial<Tab> = {}): Tab => ({
  id, hostId: 'h', status: 'connected', attempt: 0, sftpOpen: false, sessionId: `s-${id}`, ...fields,
});

// The bar's width as the strip's observer reports it.
let barWidth = 1200;
const observers = new Set<ResizeObserverCallback>();
class BarObserver {
  constructor(private cb: ResizeObserverCallback) {}
  observe(el: HTMLElement) {
    Object.defineProperty(el, 'clientWidth', { configurable: true, get: () => barWidth });
    observers.add(this.cb);
    this.cb([], this as unknown as ResizeObserver);
  }
  disconnect() {
    observers.delete(this.cb);
  }
}
const resizeBar = (width: number) => {
  barWidth = width;
  act(() => observers.forEach((cb) => cb([], {} as ResizeObserver)));
};

let calls: string[] = [];
function backEnd(respond: Responder) {
  calls = [];
  fakeBackEnd({
    session_resources: (args) => {
      calls.push(String(args.sessionId));
      return respond(args);
    },
  });
}
const answers = (...list: unknown[]) =>
  backEnd(() => {
    const next = list.length > 1 ? list.shift() : list[0];
    if (next instanceof Error) throw { kind: 'invalid', message: 'сервер не відповів' };
    return next;
  });

function Live({ id }: { id: string }) {
  const tab = useTabs((s) => s.tabs.find((t) => t.id === id)!);
  return (
    <div className="term-status-bar">
      <ResourceStrip tab={tab} host={host as HostRow} />
    </div>
  );
}

let view: Rendered | null = null;
function show(tabs: Tab[], fields: { activeTabId?: string; split?: string[] } = {}) {
  resetStores({ hosts: [host], tabs, activeTabId: tabs[0].id, ...fields });
  view = render(<Live id={tabs[0].id} />);
  return view.container;
}
const strip = () => view!.container.querySelector<HTMLElement>('[data-resource-strip]');
const item = (name: string) => view!.container.querySelector<HTMLElement>(`[data-res="${name}"]`);
const wait = (ms: number) => act(() => vi.advanceTimersByTimeAsync(ms));

beforeEach(() => {
  vi.useFakeTimers();
  vi.stubGlobal('ResizeObserver', BarObserver);
  barWidth = 1200;
  settingsStore.getState().set({ resourceMonitor: true });
});
afterEach(() => {
  view?.unmount();
  view = null;
  vi.unstubAllGlobals();
  vi.useRealTimers();
});

describe('the resource strip', () => {
  it.each<[string, () => void, string, string, string]>([
    ['while the first answer is on its way', () => backEnd(() => new Promise(() => {})), 'loading', 'Ресурси…', ''],
    ['a server without /proc', () => answers(null), 'nodata', 'Ресурси: немає даних (не Linux)', 'Монітор ресурсів читає /proc — він є лише на Linux'],
    ['a failure before any figures', () => answers(new Error()), 'error', 'Ресурси: сервер не відповідає', ''],
  ])('says so %s', async (_, answer, status, text, title) => {
    answer();
    show([tabOf('a')]);
    await wait(0);
    expect([strip()?.dataset.status, strip()?.textContent, strip()?.title]).toEqual([status, text, title]);
    expect(strip()?.querySelector('button')).toBeNull();
  });

  it('shows the figures, with the processor share from the second answer on', async () => {
    answers(
      sampleReply({ cpu_total: 1000, cpu_idle: 700, net_rx: 0, net_tx: 0, uptime: 3 * 86400 + 4 * 3600, mem_available: 0.6 * GB }),
      sampleReply({ cpu_total: 1100, cpu_idle: 710, net_rx: 2048, net_tx: 512, uptime: 3 * 86400 + 4 * 3600 + 1, mem_available: 0.6 * GB }),
    );
    show([tabOf('a')]);
    await wait(0);
    expect(calls).toEqual(['s-a']);
    expect(strip()?.dataset.status).toBe('ok');
    expect([item('cpu')?.textContent, item('net')?.textContent]).toEqual(['…', '……']);
    expect([item('mem')?.textContent, item('mem')?.className]).toEqual(['3,4 ГБ/4,0 ГБ', 'res-item res-warn']);
    expect([item('disk')?.textContent, item('disk')?.title]).toEqual(['40%', 'Диск /: зайнято 40 ГБ з 100 ГБ']);
    expect([item('load')?.textContent, item('load')?.title]).toEqual(['0,50', 'Навантаження за 1 хвилину (ядер: 4)']);
    expect([item('uptime')?.textContent, item('uptime')?.title]).toEqual(['3 д 4 год', 'Сервер працює без перезавантаження']);
    await wait(1000);
    expect([item('cpu')?.textContent, item('cpu')?.className]).toEqual(['90%', 'res-item res-bad']);
    expect(item('net')?.textContent).toBe('2,0 КБ/с512 Б/с');
    const button = strip()!.querySelector('button')!;
    expect([button.title, button.getAttribute('aria-label')]).toEqual(['Ресурси сервера — подробиці', 'Ресурси сервера']);
  });

  it('names a disk other than the root by its mount point', async () => {
    answers(sampleReply({ disks: [{ mount: '/mnt/my disk', total: 100, used: 95 }] }));
    show([tabOf('a')]);
    await wait(0);
    expect([item('disk')?.textContent, item('disk')?.className]).toEqual(['/mnt/my disk 95%', 'res-item res-bad']);
  });

  it('drops items as the bar narrows', async () => {
    answers(sampleReply());
    show([tabOf('a')]);
    await wait(0);
    const shown = () => [...view!.container.querySelectorAll<HTMLElement>('[data-res]')].map((e) => e.dataset.res);
    const seen = [1200, 699, 599, 449, 329, 700].map((w) => {
      resizeBar(w);
      return shown().join(' ');
    });
    expect(seen).toEqual([
      'cpu mem disk net load uptime',
      'cpu mem disk net load',
      'cpu mem disk net',
      'cpu mem disk',
      'cpu mem',
      'cpu mem disk net load uptime',
    ]);
  });

  it('keeps the last figures at half strength while the server does not answer', async () => {
    answers(sampleReply(), new Error());
    show([tabOf('a')]);
    await wait(1000);
    expect(strip()?.dataset.status).toBe('stale');
    const button = strip()!.querySelector('button')!;
    expect([button.className, button.title, item('mem')?.textContent]).toEqual([
      'res-strip res-stale',
      'Сервер не відповідає — показано останні значення',
      '1,0 ГБ/4,0 ГБ',
    ]);
  });

  it.each<[string, Partial<Tab>, boolean]>([
    ['the monitor is off', {}, false],
    ['the tab is connecting', { status: 'connecting', sessionId: undefined }, true],
    ['the tab has closed', { status: 'closed' }, true],
    ['a files-only tab', { filesOnly: true }, true],
  ])('is empty and asks nothing when %s', async (_, fields, monitor) => {
    answers(sampleReply());
    settingsStore.getState().set({ resourceMonitor: monitor });
    show([tabOf('a', fields)]);
    await wait(10_000);
    expect([strip(), calls]).toEqual([null, []]);
  });

  it('polls only while the tab is on screen, and starts again when it comes back', async () => {
    answers(sampleReply());
    show([tabOf('a'), tabOf('b')], { activeTabId: 'b' });
    await wait(10_000);
    expect(calls).toEqual([]);
    // A split that shows the active tab shows this one too.
    act(() => tabStore.setState({ split: ['a', 'b'] }));
    await wait(0);
    expect(calls).toEqual(['s-a']);
    act(() => tabStore.setState({ split: [] }));
    await wait(10_000);
    expect(calls).toEqual(['s-a']);
    act(() => tabStore.setState({ activeTabId: 'a' }));
    await wait(0);
    expect(calls).toEqual(['s-a', 's-a']);
  });

  it('polls each pane of a four-pane split, and none of them while the window is hidden', async () => {
    let hidden = false;
    Object.defineProperty(document, 'hidden', { configurable: true, get: () => hidden });
    answers(sampleReply());
    const tabs = ['a', 'b', 'c', 'd'].map((id) => tabOf(id));
    resetStores({ hosts: [host], tabs, activeTabId: 'c', split: ['a', 'b', 'c', 'd'] });
    view = render(
      <>
        {tabs.map((t) => (
          <Live key={t.id} id={t.id} />
        ))}
      </>,
    );
    await wait(0);
    const all = ['s-a', 's-b', 's-c', 's-d'];
    expect([...calls].sort()).toEqual(all);
    hidden = true;
    await wait(30_000);
    expect(calls).toHaveLength(4);
    // The hidden wait of 3 s ends 1 s after the window showed again.
    hidden = false;
    await wait(1000);
    expect([...calls.slice(4)].sort()).toEqual(all);
    delete (document as { hidden?: boolean }).hidden;
  });

  it('asks again after a null answer only once the setting was switched', async () => {
    answers(null);
    show([tabOf('a')]);
    await wait(60_000);
    expect(calls).toEqual(['s-a']);
    act(() => settingsStore.getState().set({ resourceMonitor: false }));
    expect(strip()).toBeNull();
    act(() => settingsStore.getState().set({ resourceMonitor: true }));
    await wait(0);
    expect(calls).toEqual(['s-a', 's-a']);
  });

  it('starts from nothing for a new session', async () => {
    let hold = false;
    backEnd(() => (hold ? new Promise(() => {}) : sampleReply()));
    show([tabOf('a')]);
    await wait(0);
    expect(strip()?.dataset.status).toBe('ok');
    hold = true;
    act(() => tabStore.setState({ tabs: [tabOf('a', { sessionId: 's-new' })] }));
    await wait(0);
    expect([strip()?.dataset.status, strip()?.textContent, calls.at(-1)]).toEqual(['loading', 'Ресурси…', 's-new']);
  });
});

describe('the resource panel', () => {
  const panel = () => view!.container.querySelector<HTMLElement>('[data-resource-panel]');
  const row = (name: string) => panel()?.querySelector<HTMLElement>(`[data-res-row="${name}"] .res-row-body`)?.textContent;

  it('opens from the strip with every figure, and closes by Escape, a press outside or the strip', async () => {
    answers(
      sampleReply({
        swap_total: 2 * GB, swap_free: 1.5 * GB, load: [0.5, 1.25, null], uptime: 125,
        disks: [{ mount: '/', total: 100 * GB, used: 40 * GB }, { mount: '/data', total: 10 * GB, used: 9.5 * GB }],
      }),
    );
    show([tabOf('a')]);
    await wait(0);
    const button = strip()!.querySelector('button')!;
    fire(button, mouse('click'));
    expect(button.getAttribute('aria-expanded')).toBe('true');
    expect(panel()?.querySelector('.res-panel-head')?.textContent).toBe('Ресурси сервера · web-1');
    expect(panel()?.querySelector('.res-panel-note')?.textContent).toBe('Оновлюється кожні 3 секунди, поки вкладку видно.');
    expect(row('cpu')).toBe('…ядер: 4навантаження 0,50 / 1,25 / — (1 / 5 / 15 хв)');
    expect(row('mem')).toBe('1,0 ГБ / 4,0 ГБ25%swap: 512 МБ / 2,0 ГБ');
    expect([...panel()!.querySelectorAll<HTMLElement>('[data-res-disk]')].map((d) => d.textContent)).toEqual([
      '/40 ГБ / 100 ГБ40%',
      '/data9,5 ГБ / 10 ГБ95%',
    ]);
    expect(panel()!.querySelector<HTMLElement>('[data-res-disk="/data"] .res-bar-fill')?.style.width).toBe('95%');
    expect(row('net')).toBe('↓ …  ↑ …');
    expect(row('uptime')).toBe('2 хв');
    expect(panel()?.querySelector('.res-panel-foot')?.textContent).toBe("З /proc і df через це ж SSH-з'єднання — на сервері нічого не встановлено.Вимкнути");

    fire(panel()!, mouse('mousedown'));
    expect(panel()).not.toBeNull();
    fire(window, key('Escape'));
    expect(panel()).toBeNull();
    fire(button, mouse('click'));
    fire(document.body, mouse('mousedown'));
    expect(panel()).toBeNull();
    fire(button, mouse('click'));
    fire(button, mouse('click'));
    expect(panel()).toBeNull();

    // "Вимкнути" turns the monitor off everywhere and says where it comes back on.
    fire(button, mouse('click'));
    fire(panel()!.querySelector('.res-panel-off')!, mouse('click'));
    expect(settingsStore.getState().resourceMonitor).toBe(false);
    expect(dialogStore.getState().toasts.map((t) => t.text)).toContain("Монітор ресурсів вимкнено. Увімкнути — Налаштування → Термінал → З'єднання");
    settingsStore.getState().set({ resourceMonitor: true });
  });

  it('has no swap line without swap, a dash without disks, a 2% sliver for an empty one, and the stale note', async () => {
    answers(sampleReply({ mem_available: 4 * GB, disks: [] }), new Error());
    show([tabOf('a')]);
    await wait(0);
    fire(strip()!.querySelector('button')!, mouse('click'));
    expect([row('mem'), row('disks')]).toEqual(['0 Б / 4,0 ГБ0%', '—']);
    expect(panel()!.querySelector<HTMLElement>('[data-res-row="mem"] .res-bar-fill')?.style.width).toBe('2%');
    await wait(1000);
    expect(panel()?.querySelector('.res-panel-note')?.textContent).toBe('Сервер не відповідає — показано останні значення.');
  });
});
