import { act } from 'react';
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { tagFilterStore } from '../../hosts/listState';
import { initLanguage } from '../../i18n/tr';
import { catalogueActions, catalogueStore } from '../../stores/catalogue';
import { dialogStore } from '../../stores/dialogs';
import { tabActions } from '../../stores/tabStore';
import { resetStores, seedStores } from '../../test/stores';
import { fakeBackEnd } from '../../test/bridge';
import { groupRow, hostRow } from '../../test/hosts';
import { PromptHost } from '../dialogs/PromptHost';
import { fire, key, render, type Rendered } from '../../test/render';
import { hostCertStore } from '../../keys/hostCerts';
import { reachStore } from '../../hosts/reach';
import { teamsStore, emptyTeamsView } from '../../teams/teamsStore';
import { team, teamsViewOf } from '../../test/teams';
import { HostSidebar } from './HostSidebar';

beforeAll(() => initLanguage('uk'));

let view: Rendered;
let calls: [string, Record<string, unknown>][];

const hosts = [
  hostRow('a', { name: 'alpha', tags: ['production'] }),
  hostRow('b', { name: 'beta', tags: ['stage'] }),
  hostRow('c', { name: 'gamma' }),
  hostRow('w', { name: 'web', group_id: 'g', kind: 'telnet', port: 22, username: '' }),
];

function mount(list = hosts, groups = [groupRow('g', { name: 'Мережа' })]) {
  calls = [];
  const record = (cmd: string, value: unknown = null) => (args: Record<string, unknown>) => {
    calls.push([cmd, args]);
    return value;
  };
  fakeBackEnd({
    list_hosts: ({ offset, limit }) => list.slice(Number(offset), Number(offset) + Number(limit)),
    list_groups: () => groups,
    list_snippets: () => [],
    list_tunnels: () => [],
    list_notes: () => [],
    list_variables: () => [],
    reorder_hosts: record('reorder_hosts'),
    move_to_team: record('move_to_team'),
    save_host: record('save_host', hostRow('c')),
    save_group: record('save_group', groupRow('g')),
  });
  seedStores({ hosts: list, groups });
  view = render(
    <>
      <HostSidebar />
      <PromptHost />
    </>,
  );
}

const sidebar = () => view.container.querySelector('.host-sidebar') as HTMLElement;
const rowIds = () => [...view.container.querySelectorAll<HTMLElement>('[data-host-id]')].map((r) => r.dataset.hostId);
const row = (id: string) => view.container.querySelector<HTMLElement>(`[data-host-id="${id}"]`)!;
const pointer = (type: string, x: number, y: number) => new MouseEvent(type, { bubbles: true, cancelable: true, button: 0, clientX: x, clientY: y });
const settle = () => act(() => new Promise((r) => setTimeout(r, 0)));

function typeSearch(text: string) {
  const input = view.container.querySelector<HTMLInputElement>('.hs-search input')!;
  act(() => {
    Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!.call(input, text);
    input.dispatchEvent(new Event('input', { bubbles: true }));
  });
}

beforeEach(() => {
  resetStores();
  tagFilterStore.getState().clear();
  teamsStore.getState().set(emptyTeamsView());
});
afterEach(() => {
  view?.unmount();
  vi.restoreAllMocks();
});

describe('the host list', () => {
  it('shows the empty card without hosts, and the personal hosts before each group', () => {
    mount([], []);
    expect(sidebar().textContent).toContain('Поки немає хостів');
    view.unmount();
    mount();
    expect(rowIds()).toEqual(['a', 'b', 'c', 'w']);
    expect(row('w').textContent).toContain('telnet w.example:22');
    expect(row('a').textContent).toContain('root@a.example');
    expect(row('a').textContent).not.toContain(':22');
  });

  it('narrows by "#word" tag prefixes and by the tag bar, and says when nothing matches', () => {
    mount();
    typeSearch('#pro');
    expect(rowIds()).toEqual(['a']);
    // the group without a match is hidden while searching
    expect(sidebar().textContent).not.toContain('Мережа');
    typeSearch('nothing-like-this');
    expect(sidebar().textContent).toContain('Нічого не знайдено');
    typeSearch('');
    const stage = [...view.container.querySelectorAll<HTMLButtonElement>('.hs-tag')].find((b) => b.textContent?.startsWith('#stage'))!;
    fire(stage, new MouseEvent('click', { bubbles: true }));
    expect(rowIds()).toEqual(['b']);
    const reset = [...view.container.querySelectorAll<HTMLButtonElement>('.hs-tag')].find((b) => b.textContent === 'Скинути')!;
    fire(reset, new MouseEvent('click', { bubbles: true }));
    expect(rowIds()).toEqual(['a', 'b', 'c', 'w']);
  });

  it('selects the first row for ArrowUp with no selection, walks with the arrows and opens with Enter', () => {
    mount();
    const open = vi.spyOn(tabActions, 'openHostTab').mockImplementation(() => 'tab');
    fire(sidebar(), key('ArrowUp'));
    expect(catalogueStore.getState().selectedHostId).toBe('a');
    fire(sidebar(), key('ArrowDown'));
    fire(sidebar(), key('ArrowDown'));
    fire(sidebar(), key('ArrowDown'));
    fire(sidebar(), key('ArrowDown'));
    expect(catalogueStore.getState().selectedHostId).toBe('w');
    expect(row('w').className).toContain('host-row-selected');
    fire(sidebar(), key('Enter'));
    expect(open).toHaveBeenCalledWith('w');
    // keys typed into the search field stay there
    fire(view.container.querySelector('.hs-search input')!, key('ArrowUp'));
    expect(catalogueStore.getState().selectedHostId).toBe('w');
  });

  it('skips the rows of a collapsed group', () => {
    mount();
    fire(view.container.querySelector('.hs-chevron')!, new MouseEvent('click', { bubbles: true }));
    expect(rowIds()).toEqual(['a', 'b', 'c']);
    catalogueActions.selectHost('c');
    fire(sidebar(), key('ArrowDown'));
    expect(catalogueStore.getState().selectedHostId).toBe('c');
  });

  it('asks for a name on a double click of a group and saves it', async () => {
    mount();
    fire(view.container.querySelector('.hs-group-head')!, new MouseEvent('dblclick', { bubbles: true }));
    await settle();
    const input = document.querySelector<HTMLInputElement>('.z-dialog input')!;
    expect(input.value).toBe('Мережа');
    act(() => {
      Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!.call(input, 'LAN');
      input.dispatchEvent(new Event('input', { bubbles: true }));
    });
    fire(input, key('Enter'));
    await settle();
    expect(calls).toEqual([['save_group', { id: 'g', name: 'LAN' }]]);
  });
});

describe('dragging rows', () => {
  it('below 6 px a press is a click: it selects and moves nothing', async () => {
    mount();
    fire(row('c'), pointer('pointerdown', 50, 100));
    fire(window, pointer('pointermove', 53, 104));
    fire(window, pointer('pointerup', 53, 104));
    fire(row('c'), new MouseEvent('click', { bubbles: true }));
    await settle();
    expect(catalogueStore.getState().selectedHostId).toBe('c');
    expect(calls).toEqual([]);
    expect(row('c').className).not.toContain('host-row-dragged');
  });

  it('a drop on the upper half of a row puts the host before it, and the release click selects nothing', async () => {
    mount();
    const target = row('a');
    vi.spyOn(target, 'getBoundingClientRect').mockReturnValue({ top: 100, height: 40, left: 0, width: 268, right: 268, bottom: 140, x: 0, y: 100, toJSON: () => ({}) });
    document.elementFromPoint = () => target;
    fire(row('c'), pointer('pointerdown', 50, 300));
    fire(window, pointer('pointermove', 50, 200));
    fire(window, pointer('pointermove', 50, 110));
    expect(row('c').className).toContain('host-row-dragged');
    expect(target.className).toContain('host-row-drop-before');
    expect(document.querySelector('.drag-chip')?.textContent).toBe('gamma');
    fire(window, pointer('pointerup', 50, 110));
    fire(row('c'), new MouseEvent('click', { bubbles: true }));
    await settle();
    expect(calls).toEqual([['reorder_hosts', { ids: ['c', 'a', 'b'] }]]);
    expect(catalogueStore.getState().selectedHostId).toBeNull();
    expect(document.querySelector('.drag-chip')).toBeNull();
  });
});

describe('a long list', () => {
  // 10,000 hosts: the first half ungrouped, the rest in two groups; every 1000th one tagged.
  const many = Array.from({ length: 10_000 }, (_, i) =>
    hostRow(`h${i}`, { name: `node-${i}`, group_id: i < 5000 ? null : i < 7500 ? 'g1' : 'g2', tags: i % 1000 === 0 ? ['rack'] : [] }),
  );
  const groups = [groupRow('g1', { name: 'Перша' }), groupRow('g2', { name: 'Друга' })];
  const scroller = () => view.container.querySelector<HTMLElement>('.hs-list')!;

  it('draws only the rows near the viewport, whatever the search, the tag filter or the folded groups', () => {
    mount(many, groups);
    const cases: [string, () => void, (ids: (string | undefined)[]) => void][] = [
      ['unfiltered', () => undefined, (ids) => expect(ids.slice(0, 3)).toEqual(['h0', 'h1', 'h2'])],
      ['one name', () => typeSearch('node-9999'), (ids) => expect(ids).toEqual(['h9999'])],
      ['a tag word', () => typeSearch('#ra'), (ids) => expect(ids).toEqual(Array.from({ length: 10 }, (_, i) => `h${i * 1000}`))],
      ['cleared', () => typeSearch(''), (ids) => expect(ids[0]).toBe('h0')],
    ];
    for (const [, step, check] of cases) {
      step();
      const ids = rowIds();
      expect(ids.length).toBeLessThan(60);
      check(ids);
    }
    // Near the end of the ungrouped hosts, fold both groups: the list ends with their headers.
    const scrollTo = (y: number) => {
      scroller().scrollTop = y;
      act(() => void scroller().dispatchEvent(new Event('scroll')));
    };
    scrollTo(4990 * 44);
    for (const name of ['Перша', 'Друга']) {
      const head = [...view.container.querySelectorAll('.hs-group-head')].find((h) => h.textContent?.includes(name))!;
      fire(head.querySelector('.hs-chevron')!, new MouseEvent('click', { bubbles: true }));
    }
    scrollTo(10_000 * 64);
    expect(rowIds().at(-1)).toBe('h4999');
    expect([...view.container.querySelectorAll('.hs-group-name')].map((n) => n.textContent)).toEqual(['Перша', 'Друга']);
  });

  it('scrolls the selected row into view on the arrow keys', () => {
    mount(many, groups);
    Object.defineProperty(scroller(), 'clientHeight', { configurable: true, value: 440 });
    catalogueActions.selectHost('h4998');
    act(() => void scroller().dispatchEvent(new Event('scroll')));
    expect(rowIds()).toContain('h4998');
    fire(sidebar(), key('ArrowDown'));
    fire(sidebar(), key('ArrowDown'));
    // past the last ungrouped host the walk enters the first group
    expect(catalogueStore.getState().selectedHostId).toBe('h5000');
    expect(row('h5000').className).toContain('host-row-selected');
    const top = scroller().scrollTop;
    expect(top).toBeGreaterThan(4990 * 44);
    fire(sidebar(), key('ArrowUp'));
    expect(scroller().scrollTop).toBe(top);
  });
});

describe('the host menu', () => {
  it('opens at the pointer, kept inside the window, and offers connect, tunnels and edit', () => {
    mount();
    fire(row('a'), new MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: window.innerWidth - 5, clientY: 10 }));
    expect(catalogueStore.getState().selectedHostId).toBe('a');
    const menu = document.querySelector<HTMLElement>('.host-menu')!;
    expect(menu.style.left).toBe(`${window.innerWidth - 270}px`);
    expect([...menu.querySelectorAll('button')].map((b) => b.textContent)).toEqual(['Підключитиподвійний клік', 'Тунелі', 'Редагувати']);
    fire(menu.querySelectorAll('button')[2], new MouseEvent('click', { bubbles: true }));
    expect(document.querySelector('.host-menu')).toBeNull();
    expect(dialogStore.getState().hostDialog).toMatchObject({ open: true, host: { id: 'a' } });
  });

  it('closes on Escape', () => {
    mount();
    fire(row('b'), new MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: 20, clientY: 20 }));
    expect(document.querySelector('.host-menu')).not.toBeNull();
    fire(window, key('Escape'));
    expect(document.querySelector('.host-menu')).toBeNull();
  });
});

describe('the certificate badge', () => {
  afterEach(() => hostCertStore.setState({ byHost: {} }));

  it('warns on a host whose certificate is not "ok", titled with the state, and follows the store', () => {
    const day = 86400;
    const now = Math.floor(Date.now() / 1000);
    hostCertStore.setState({
      byHost: { a: { state: 'expired', valid_before: now - 2 * day - 60 }, b: { state: 'ok', valid_before: null }, c: { state: 'not_yet', valid_before: null } },
    });
    mount();
    const badge = (id: string) => row(id).querySelector<HTMLElement>('.hr-cert');
    expect(badge('a')?.title).toBe('Сертифікат прострочено (минув 2 дн. тому) — отримайте новий');
    expect(badge('b')).toBeNull();
    expect(badge('c')?.title).toBe("Сертифікат ще не дійсний — перевірте годинник комп'ютера");
    expect(badge('w')).toBeNull();
    act(() => hostCertStore.setState({ byHost: { b: { state: 'soon', valid_before: now + 3 * day + 60 } } }));
    expect(badge('a')).toBeNull();
    expect(badge('b')?.title).toMatch(/^Сертифікат скоро закінчиться: .* \(ще 3 дн\.\)$/);
  });
});

describe('the reachability badge', () => {
  afterEach(() => reachStore.setState({ byHost: {} }));

  it('shows the time or "недоступний" with its tooltip line, not for a connected host or an old address', () => {
    const at = new Date(2025, 0, 2, 14, 30).getTime();
    const list = [...hosts, hostRow('s', { name: 'serial', kind: 'serial', hostname: '/dev/ttyUSB0' }), hostRow('d', { name: 'delta' })];
    reachStore.setState({
      byHost: {
        a: { ms: 12, error: null, at, addr: 'a.example:22' },
        b: { ms: 400, error: null, at, addr: 'b.example:22' },
        c: { ms: null, error: 'порт 22 закритий', at, addr: 'c.example:22' },
        w: { ms: null, error: null, at, addr: 'w.example:22' },
        s: { ms: 5, error: null, at, addr: '/dev/ttyUSB0:22' },
        d: { ms: 9, error: null, at, addr: 'd.example:2222' },
      },
    });
    mount(list);
    act(() => tabActions.updateTab(tabActions.openTab('b'), { status: 'connected' }));
    const shown = (id: string) => {
      const badge = row(id).querySelector('.hr-reach');
      return [badge?.textContent ?? null, badge?.className.replace('hr-reach ', '') ?? null, row(id).title.split('\n').slice(1)];
    };
    expect(['a', 'b', 'c', 'w', 's', 'd'].map(shown)).toEqual([
      ['12 мс', 'hr-reach-fast', ['Доступний: порт 22 відповів за 12 мс (перевірено о 14:30)']],
      [null, null, []],
      ['недоступний', 'hr-reach-down', ['Недоступний: порт 22 закритий (перевірено о 14:30)']],
      ['недоступний', 'hr-reach-down', ['Недоступний: не відповідає (перевірено о 14:30)']],
      [null, null, []],
      [null, null, []],
    ]);
    expect(row('a').title.split('\n')[0]).toBe('Подвійний клік — підключитися');
  });
});

describe('team sections', () => {
  const head = () => view.container.querySelector<HTMLElement>('.hs-team-head')!;
  const chip = () => head().querySelector<HTMLElement>('.hs-expiry');

  it('shows a team of the view with its tools; a drop of a host on it asks to share and moves the host there', async () => {
    teamsStore.getState().set(teamsViewOf([team('T', { name: 'Ops', role: 'owner' })]));
    mount();
    expect(head().textContent).toContain('Ops');
    expect([...head().querySelectorAll('.hs-tool')].map((b) => b.getAttribute('aria-label'))).toEqual(['Новий хост у команді', 'Нова група в команді']);
    document.elementFromPoint = () => head();
    fire(row('c'), pointer('pointerdown', 50, 300));
    fire(window, pointer('pointermove', 50, 200));
    expect(head().className).toContain('hs-section-over');
    fire(window, pointer('pointerup', 50, 200));
    await settle();
    const question = dialogStore.getState().prompts[0];
    expect(question).toMatchObject({ type: 'confirm', title: 'Поділитися з командою «Ops»?', dontAskKey: 'zarn-team-share-ok' });
    await act(async () => (question.resolve as (v: unknown) => void)(true));
    await settle();
    expect(calls.map(([c]) => c)).toEqual(['move_to_team', 'save_host']);
    expect(calls[0][1]).toEqual({ kind: 'host', id: 'c', teamId: 'T' });
  });

  it('marks the user\'s own access end amber, red in its last hour, and counts down every minute', () => {
    vi.useFakeTimers({ now: 1_700_000_000_000 });
    try {
      const now = 1_700_000_000;
      teamsStore.getState().set(teamsViewOf([team('T', { name: 'Ops', expires_at: now + 3660 })]));
      mount();
      expect([chip()?.textContent, chip()?.className]).toEqual(['1 год', 'hs-expiry hs-expiry-amber']);
      expect(chip()?.title).toMatch(/^Тимчасовий доступ: до /);
      act(() => void vi.advanceTimersByTime(120_000));
      expect([chip()?.textContent, chip()?.className]).toEqual(['59 хв', 'hs-expiry hs-expiry-red']);
    } finally {
      vi.useRealTimers();
    }
  });

  it('has no chip for a team without an access end, and no team section for a team whose key is missing', () => {
    teamsStore.getState().set(teamsViewOf([team('T', { name: 'Ops' }), team('K', { name: 'Later', has_key: false })]));
    mount();
    expect([...view.container.querySelectorAll('.hs-team-head')].map((h) => h.querySelector('span')?.textContent)).toEqual(['Ops']);
    expect(chip()).toBeNull();
  });
});
