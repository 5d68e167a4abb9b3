// The log viewer on the fake bridge: the host it opens for, the debounced search and its hits,
// reading a log at a line as plain text in virtual rows, the service's logs beside the local ones
// (a cloud-only one downloaded when opened), saving a copy, deleting, and turning recording on.
import { act } from 'react';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import type { CloudLogRow, LogRow, LogSearchHit, LogText } from '../../api/records';
import { initLanguage } from '../../i18n/tr';
import { catalogueStore } from '../../stores/catalogue';
import { dialogActions, dialogStore, type ConfirmPrompt } from '../../stores/dialogs';
import { fakeBackEnd, type Responder } from '../../test/bridge';
import { hostRow } from '../../test/hosts';
import { fire, mouse, render, type Rendered } from '../../test/render';
import { resetStores } from '../../test/stores';
import { team as teamOf, teamsViewOf } from '../../test/teams';
import { emptyTeamsView, teamsStore } from '../../teams/teamsStore';
import { LogViewerHost, SEARCH_QUIET_MS } from './LogViewer';

beforeAll(() => initLanguage('uk'));

// The text view is 360 px high, room for 20 rows.
const VIEW_HEIGHT = 360;
beforeAll(() => {
  Object.defineProperty(HTMLElement.prototype, 'clientHeight', {
    configurable: true,
    get(this: HTMLElement) {
      return this.classList.contains('lv-text') ? VIEW_HEIGHT : 0;
    },
  });
});
afterAll(() => {
  delete (HTMLElement.prototype as { clientHeight?: number }).clientHeight;
});

const log = (id: string, hostId: string, started: number, fields: Partial<LogRow> = {}): LogRow => ({
  id, host: hostId === 'h-db' ? 'db' : 'web', host_id: hostId, kind: 'ssh', started, ended: started + 125, bytes: 2048, who: null, cloud: null, team_id: null, ...fields,
});
const numbered = (n: number, prefix = 'line') => Array.from({ length: n }, (_, i) => `${prefix} ${i + 1}`).join('\n');

let logs: LogRow[];
let texts: Record<string, LogText>;
let hits: (args: Record<string, unknown>) => LogSearchHit[];
let calls: [string, Record<string, unknown>][];
let enabled: boolean;
let view: Rendered;

function backEnd(more: Record<string, Responder> = {}) {
  calls = [];
  const responders: Record<string, Responder> = {
    logs_list: () => logs,
    logs_read: (args) => texts[String(args.id)] ?? Promise.reject({ kind: 'invalid', message: 'Журнал не знайдено (видалено?)' }),
    logs_search: (args) => hits(args),
    logs_delete: (args) => {
      logs = logs.filter((l) => l.id !== args.id);
      return null;
    },
    logs_delete_all: () => {
      const n = logs.length;
      logs = [];
      return n;
    },
    logs_status: () => ({ enabled, days: 90, count: logs.length, bytes: 3 * 1024 * 1024 }),
    logs_set: (args) => {
      enabled = args.enabled === true;
      return null;
    },
    logs_open_folder: () => null,
    ...more,
  };
  fakeBackEnd(Object.fromEntries(Object.entries(responders).map(([cmd, r]) => [cmd, (args: Record<string, unknown>) => (calls.push([cmd, args]), r(args))])));
}

const settle = () =>
  act(async () => {
    for (let i = 0; i < 100; i++) await Promise.resolve();
  });
const q = <T extends Element = HTMLElement>(sel: string) => document.querySelector<T>(sel);
const all = (sel: string) => [...document.querySelectorAll<HTMLElement>(sel)];
const click = (el: Element) => fire(el, mouse('click'));
const button = (text: string) => [...document.querySelectorAll('button')].find((b) => b.textContent === text || b.title === text)!;
const listed = () => all('[data-log-id]').map((el) => el.dataset.logId);
const rows = () => all('.lv-row').map((r) => r.textContent);
const called = (cmd: string) => calls.filter(([c]) => c === cmd).map(([, a]) => a);

function setValue(el: HTMLInputElement | HTMLSelectElement, value: string) {
  act(() => {
    const proto = el instanceof HTMLSelectElement ? HTMLSelectElement.prototype : HTMLInputElement.prototype;
    Object.getOwnPropertyDescriptor(proto, 'value')!.set!.call(el, value);
    el.dispatchEvent(new Event(el instanceof HTMLSelectElement ? 'change' : 'input', { bubbles: true }));
  });
}
const typeQuery = (text: string) => setValue(q<HTMLInputElement>('.lv-search')!, text);
const hostSelect = () => all('.lv-choice').find((c) => c.textContent!.startsWith('Хост'))!.querySelector('select')!;
async function searchFor(text: string) {
  typeQuery(text);
  act(() => vi.advanceTimersByTime(SEARCH_QUIET_MS));
  await settle();
}
function answer(yes: boolean) {
  const prompt = dialogStore.getState().prompts[0] as ConfirmPrompt;
  act(() => {
    prompt.resolve(yes);
    dialogActions.resolvePrompt();
  });
  return prompt;
}

async function open(hostId: string | null) {
  act(() => dialogActions.openLogs(hostId));
  await settle();
}

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
  enabled = true;
  logs = [log('300-a', 'h-web', 300), log('200-b', 'h-db', 200), log('100-c', 'h-web', 100)];
  texts = { '300-a': { text: numbered(3, 'web'), truncated: false }, '200-b': { text: 'db 1', truncated: false }, '100-c': { text: 'old', truncated: false } };
  hits = () => [];
  resetStores({ hosts: [hostRow('h-web', { name: 'web' }), hostRow('h-db', { name: 'db' })], logsEnabled: true });
  backEnd();
  view = render(<LogViewerHost />);
});
afterEach(() => {
  teamsStore.getState().set(emptyTeamsView());
  view.unmount();
  vi.useRealTimers();
});

describe('the list', () => {
  it("opened for a host shows that host's logs, reads the newest, and all hosts clear the filter and the selection", async () => {
    await open('h-web');
    expect(q('.z-dialog h2')!.textContent).toBe('Журнали сесій');
    expect(listed()).toEqual(['300-a', '100-c']);
    expect(called('logs_read')).toEqual([{ id: '300-a' }]);
    expect(q('.lv-reader-host')!.textContent).toBe('web');
    expect(q('.lv-reader-meta')!.textContent).toMatch(/^SSH · .+ · 2 хв · 2,0 КБ$/);
    expect(rows()).toEqual(['web 1', 'web 2', 'web 3']);

    click(q('[data-log-id="100-c"]')!);
    await settle();
    expect(rows()).toEqual(['old']);
    setValue(hostSelect(), '');
    await settle();
    expect(listed()).toEqual(['300-a', '200-b', '100-c']);
    expect(q('[aria-pressed="true"][data-log-id]')!.dataset.logId).toBe('300-a');
    expect(rows()).toEqual(['web 1', 'web 2', 'web 3']);
  });

  it('keeps a host it was opened for as a choice when it has no logs', async () => {
    await open('h-new');
    expect([...hostSelect().options].map((o) => [o.value, o.textContent])).toEqual([
      ['', 'Усі хости'],
      ['h-db', 'db'],
      ['h-new', 'h-new'],
      ['h-web', 'web'],
    ]);
    expect(q('.lv-empty')!.textContent).toBe("Журналів ще немає — вони з'являться після нових підключень");
  });

  it('offers the person filter once the logs name more than one person', async () => {
    logs = [log('2', 'h-web', 2, { who: { email: 'anna@example.com', name: 'Anna', os_user: 'anna', pc: 'lap' } }), log('1', 'h-web', 1, { who: { os_user: 'root', pc: 'desk' } })];
    texts = { '2': { text: 'a', truncated: false }, '1': { text: 'b', truncated: false } };
    await open(null);
    const people = all('.lv-choice').find((c) => c.textContent!.startsWith('Хто'))!.querySelector('select')!;
    expect([...people.options].map((o) => o.textContent)).toEqual(['Усі люди', 'гість · desk', 'Anna']);
    expect(all('.lv-item-who').map((w) => [w.textContent, w.title])).toEqual([
      ['Anna · lap', 'Anna <anna@example.com> · ПК lap (anna)'],
      ['гість · desk', 'гість · ПК desk (root)'],
    ]);
    setValue(people, 'guest:desk');
    await settle();
    expect(listed()).toEqual(['1']);
    expect(rows()).toEqual(['b']);
  });
});

describe('the search', () => {
  const hit = (id: string, line: number, text: string, marks: [number, number][] = []): LogSearchHit => ({ id, host: id === '200-b' ? 'db' : 'web', started: Number(id.slice(0, 3)), line, text, marks });

  it('marks where the back end found its matches and runs no pattern of its own', async () => {
    // Each line matches only at its end: an engine that backtracks takes seconds over each.
    const line = `${'a'.repeat(24)}!a`;
    texts['300-a'] = { text: Array.from({ length: 60 }, () => line).join('\n'), truncated: false };
    hits = () => Array.from({ length: 60 }, (_, i) => hit('300-a', i + 1, line, [[25, 26]]));
    await open('h-web');
    click(button('.*'));
    const started = performance.now();
    await searchFor('(a+)+$');
    click(q('[data-hit-line="2"]')!);
    await settle();
    // Generous for a loaded machine: drawing these takes milliseconds.
    expect(performance.now() - started).toBeLessThan(500);
    expect(all('.lv-hit mark').map((m) => m.textContent)).toEqual(Array(50).fill('a'));
    expect(q('.lv-row-focus')!.innerHTML).toBe(`<span>${'a'.repeat(24)}!</span><mark>a</mark>`);
  });

  it('runs once the typing has been quiet, with the host filter, and shows the hits by log', async () => {
    hits = (args) =>
      args.caseSensitive ? [hit('300-a', 2, 'web 2 error', [[6, 11]])] : [hit('300-a', 2, 'web 2 error', [[6, 11]]), hit('100-c', 7, 'ERROR again', [[0, 5]]), hit('300-a', 9, 'no Error', [[3, 8]])];
    await open('h-web');
    typeQuery('er');
    act(() => vi.advanceTimersByTime(SEARCH_QUIET_MS - 1));
    typeQuery('error');
    act(() => vi.advanceTimersByTime(SEARCH_QUIET_MS - 1));
    await settle();
    expect(called('logs_search')).toEqual([]);
    expect(q('.lv-spinner')).not.toBeNull();
    act(() => vi.advanceTimersByTime(1));
    await settle();
    expect(called('logs_search')).toEqual([{ query: 'error', regex: false, caseSensitive: false, hostId: 'h-web' }]);
    expect(q('.lv-summary')!.textContent).toBe('Збігів: 3');
    expect(all('[data-hit-log]').map((g) => [g.dataset.hitLog, [...g.querySelectorAll('[data-hit-line]')].map((h) => (h as HTMLElement).dataset.hitLine)])).toEqual([
      ['300-a', ['2', '9']],
      ['100-c', ['7']],
    ]);
    expect(all('.lv-hit mark').map((m) => m.textContent)).toEqual(['error', 'Error', 'ERROR']);

    click(button('Aa'));
    act(() => vi.advanceTimersByTime(SEARCH_QUIET_MS));
    await settle();
    expect(called('logs_search').at(-1)).toMatchObject({ caseSensitive: true });
    expect(all('.lv-hit mark').map((m) => m.textContent)).toEqual(['error']);
  });

  it.each<[number, string]>([
    [499, 'Збігів: 499'],
    [500, 'Понад 500 збігів — уточніть запит'],
    [0, 'Нічого не знайдено'],
  ])('%i hits read "%s"', async (count, summary) => {
    hits = () => Array.from({ length: count }, (_, i) => hit('300-a', i + 1, 'x'));
    await open(null);
    await searchFor('x');
    expect(q('.lv-summary')!.textContent).toBe(summary);
    expect(all('[data-hit-line]')).toHaveLength(Math.min(count, 50));
  });

  it("shows the back end's pattern error in red, marks nothing, and drops the error with the query", async () => {
    hits = (args) => (args.query === '(' ? Promise.reject({ kind: 'invalid', message: 'Помилка у виразі' }) : [hit('300-a', 1, 'web (1', [[4, 5]])]) as LogSearchHit[];
    await open(null);
    click(button('.*'));
    await searchFor('(');
    expect(q('.lv-search-error')!.textContent).toBe('Помилка у виразі');
    expect(q('.lv-search')!.classList.contains('lv-search-bad')).toBe(true);
    expect(all('.lv-text mark')).toEqual([]);
    typeQuery('\\(');
    expect(q('.lv-search-error')).toBeNull();
    act(() => vi.advanceTimersByTime(SEARCH_QUIET_MS));
    await settle();
    expect(all('.lv-hit mark').map((m) => m.textContent)).toEqual(['(']);
  });

  it.each<[string, string, string[]]>([
    ['one log', 'Видалити журнал', ['100-c']],
    ['all logs', 'Видалити всі журнали', []],
  ])('drops the search hits of %s once deleted', async (_, label, left) => {
    hits = () => [hit('300-a', 2, 'web 2', [[0, 3]]), hit('100-c', 1, 'web old', [[0, 3]])];
    await open(null);
    await searchFor('web');
    click(q('[data-hit-log="300-a"] [data-hit-line="2"]')!);
    await settle();
    click(button(label));
    answer(true);
    await settle();
    expect(all('[data-hit-log]').map((g) => g.dataset.hitLog)).toEqual(left);
  });

  it('opens a hit at its line, a third of the view below the top, and a truncated log at its end without a line', async () => {
    texts['300-a'] = { text: numbered(5000), truncated: false };
    texts['100-c'] = { text: numbered(5000, 'tail'), truncated: true };
    hits = () => [hit('300-a', 2500, 'line 2500', [[0, 9]]), hit('100-c', 40, 'tail 40', [[0, 7]])];
    await open(null);
    await searchFor('line 2500');
    click(q('[data-hit-log="300-a"] [data-hit-line="2500"]')!);
    await settle();
    const text = q('.lv-text')!;
    expect(text.scrollTop).toBe(2499 * 18 - VIEW_HEIGHT / 3);
    expect(q('.lv-row-focus')!.textContent).toBe('line 2500');
    expect(q('.lv-row-focus mark')!.textContent).toBe('line 2500');

    click(q('[data-hit-log="100-c"] [data-hit-line="40"]')!);
    await settle();
    expect(q('.lv-text')!.scrollTop).toBe(5000 * 18 - VIEW_HEIGHT);
    expect(q('.lv-row-focus')).toBeNull();
    expect(q('.lv-warn')!.textContent).toBe('показано лише кінець — увесь журнал можна зберегти');
    expect(rows().at(-1)).toBe('tail 5000');
  });
});

describe('long lists', () => {
  const many = (n: number) => Array.from({ length: n }, (_, i) => log(`${String(100000 + n - i)}-l`, 'h-web', 100000 + n - i));
  // 5,000 logs, or 500 hits of ten logs (at most 50 shown of each).
  it.each<[string, () => Promise<void>, string, number, string]>([
    [
      'the logs',
      async () => {
        logs = many(5000);
        await open(null);
      },
      '[data-log-id]',
      5000,
      '100001-l',
    ],
    [
      'the hits',
      async () => {
        logs = many(10);
        texts['100001-l'] = { text: numbered(120), truncated: false };
        hits = () => logs.flatMap((l) => Array.from({ length: 60 }, (_, i) => ({ id: l.id, host: 'web', started: l.started, line: i + 1, text: `line ${i + 1}`, marks: [[0, 4]] as [number, number][] })));
        await open(null);
        await searchFor('line');
      },
      '[data-hit-line]',
      500,
      '100001-l:50',
    ],
  ])('puts only the rows in view of %s in the DOM, and the last one opens once scrolled to', async (_, load, rowSel, total, last) => {
    await load();
    const box = q('.lv-list')!;
    Object.defineProperty(box, 'clientHeight', { configurable: true, value: 400 });
    act(() => box.dispatchEvent(new Event('scroll')));
    const drawn = all(rowSel).length;
    expect(drawn).toBeGreaterThan(5);
    expect(drawn).toBeLessThan(total / 5);
    const lastRow = () => {
      const [id, line] = last.split(':');
      return line === undefined ? q(`[data-log-id="${id}"]`) : q(`[data-hit-log="${id}"] [data-hit-line="${line}"]`);
    };
    expect(lastRow()).toBeNull();
    act(() => {
      box.scrollTop = 1e7;
      box.dispatchEvent(new Event('scroll'));
    });
    expect(all(rowSel).length).toBeLessThan(total / 5);
    click(lastRow()!);
    await settle();
    expect(called('logs_read').at(-1)).toEqual({ id: '100001-l' });
    expect(q('.lv-item-on')).toBe(lastRow());
  });
});

describe('the text', () => {
  it('draws a 4 MiB log as the rows in view and 30 on each side, and moves them with the scroll', async () => {
    const line = `[12:00:00] ${'x'.repeat(40)}`;
    const count = Math.floor((4 * 1024 * 1024) / (line.length + 1));
    texts['300-a'] = { text: Array.from({ length: count }, (_, i) => `${i + 1} ${line}`).join('\n'), truncated: false };
    await open('h-web');
    const text = q('.lv-text')!;
    expect(q('.lv-text-inner')!.style.height).toBe(`${count * 18}px`);
    expect(all('.lv-row')).toHaveLength(20 + 30);
    expect(rows().at(-1)!.startsWith(`${count} `)).toBe(true);
    act(() => {
      text.scrollTop = 1000 * 18;
      text.dispatchEvent(new Event('scroll'));
    });
    expect(all('.lv-row')).toHaveLength(30 + 20 + 30);
    expect(rows()[0]!.startsWith('971 ')).toBe(true);
  });

  it('shows markup in a log as text', async () => {
    texts['300-a'] = { text: '<img src=x onerror="window.__hit=1"><b>bold</b>', truncated: false };
    await open('h-web');
    expect(q('.lv-text img, .lv-text b')).toBeNull();
    expect(rows()).toEqual(['<img src=x onerror="window.__hit=1"><b>bold</b>']);
  });
});

describe('changes', () => {
  it('deletes the selected log after asking, then reads the list again and selects the next', async () => {
    logs[0] = { ...logs[0], cloud: 'uploaded' };
    await open('h-web');
    click(button('Видалити журнал'));
    const prompt = answer(true);
    expect(prompt).toMatchObject({
      title: 'Видалити журнал?',
      note: 'Журнал буде видалено з цього ПК і з хмари — на всіх пристроях. Відновити не можна.',
      confirmLabel: 'Видалити',
      danger: true,
    });
    expect(prompt.message).toMatch(/^web · /);
    await settle();
    expect(called('logs_delete')).toEqual([{ id: '300-a' }]);
    expect(listed()).toEqual(['100-c']);
    expect(called('logs_read').map((a) => a.id)).toEqual(['300-a', '100-c']);
    expect(rows()).toEqual(['old']);
  });

  it.each<[string, Responder, [string, Record<string, unknown>][], [string, string][]]>([
    ['writes the log where the user chose', () => null, [['logs_export', { id: '300-a', path: '/home/u/web.log' }]], [['Журнал збережено', 'ok']]],
    [
      'shows why the log could not be written',
      () => Promise.reject({ kind: 'invalid', message: 'Не вдалося зберегти: No such file or directory' }),
      [['logs_export', { id: '300-a', path: '/home/u/web.log' }]],
      [['Не вдалося зберегти: No such file or directory', 'error']],
    ],
  ])('saves a copy: %s', async (_, exported, sent, toasts) => {
    backEnd({ 'plugin:dialog|save': () => '/home/u/web.log', logs_export: exported });
    await open('h-web');
    click(button('Зберегти як…'));
    await settle();
    expect(calls).toEqual([
      ['logs_list', {}],
      ['logs_read', { id: '300-a' }],
      ['plugin:dialog|save', { options: { title: 'Зберегти як…', defaultPath: 'web 1970-01-01 00-05.log', filters: [{ name: 'Журнал', extensions: ['log', 'txt'] }] } }],
      ...sent,
    ]);
    expect(dialogStore.getState().toasts.map((t) => [t.text, t.tone])).toEqual(toasts);
  });

  it('does nothing when the save dialog is cancelled', async () => {
    backEnd({ 'plugin:dialog|save': () => null, logs_export: () => null });
    await open('h-web');
    click(button('Зберегти як…'));
    await settle();
    expect(calls.map(([c]) => c)).toEqual(['logs_list', 'logs_read', 'plugin:dialog|save']);
    expect(dialogStore.getState().toasts).toEqual([]);
  });

  it('shows a team log it may not delete as the admin’s', async () => {
    logs = [log('1', 'h-web', 1, { team_id: 't1', cloud: 'pending' })];
    texts = { '1': { text: 'a', truncated: false } };
    await open(null);
    expect(q('.lv-admin-only')!.textContent).toBe('видаляє адмін');
    expect(q('.lv-item-team')!.title).toBe('Журнал команди «?»');
    expect([...document.querySelectorAll('button')].some((b) => b.title === 'Видалити журнал')).toBe(false);
  });

  it.each<[string, LogRow['cloud'], string]>([
    ['local logs', null, 'Буде видалено 3 журналів з цього ПК. Відновити їх не можна.'],
    ['logs with cloud copies', 'pending', 'Буде видалено 3 журналів з цього ПК разом із їхніми копіями в хмарі (журнали команди — лише якщо ви власник чи адмін). Відновити їх не можна.'],
  ])('deletes all %s after asking', async (_, cloud, message) => {
    logs[1] = { ...logs[1], cloud };
    await open(null);
    click(button('Видалити всі журнали'));
    expect(answer(true)).toMatchObject({ title: 'Видалити всі журнали?', message, confirmLabel: 'Видалити всі', danger: true });
    await settle();
    expect(called('logs_delete_all')).toHaveLength(1);
    expect(q('.lv-empty')!.textContent).toBe("Журналів ще немає — вони з'являться після нових підключень");
    expect(q('.lv-reader .lv-empty')!.textContent).toBe('Оберіть журнал ліворуч');
    expect([...document.querySelectorAll('button')].some((b) => b.textContent === 'Видалити всі журнали')).toBe(false);
  });

  it('keeps the logs when the question is declined', async () => {
    await open(null);
    click(button('Видалити всі журнали'));
    answer(false);
    await settle();
    expect(called('logs_delete_all')).toEqual([]);
    expect(listed()).toHaveLength(3);
  });

  it('turns recording on from the banner with the stored days', async () => {
    enabled = false;
    act(() => resetStores({ logsEnabled: false }));
    await open(null);
    expect(q('.lv-banner')!.textContent).toContain('Запис журналів вимкнено — нові сесії не записуються.');
    click(button('Увімкнути'));
    await settle();
    expect(called('logs_set')).toEqual([{ enabled: true, days: 90 }]);
    expect(catalogueStore.getState().logsEnabled).toBe(true);
    expect(dialogStore.getState().toasts.map((t) => t.text)).toEqual(['Запис увімкнено — для нових підключень']);
    expect(q('.lv-banner')).toBeNull();
  });

  it('shows the log settings under its toolbar button, and the banner goes once they turn recording on', async () => {
    enabled = false;
    act(() => resetStores({ logsEnabled: false }));
    await open(null);
    expect(q('[data-log-settings]')).toBeNull();
    click(button('Налаштування'));
    await settle();
    const toggle = q<HTMLInputElement>('[data-log-settings] input[type="checkbox"]')!;
    expect(toggle.checked).toBe(false);
    click(toggle);
    await settle();
    expect(called('logs_set')).toEqual([{ enabled: true, days: 90 }]);
    expect(q('.lv-banner')).toBeNull();
    click(button('Налаштування'));
    expect(q('[data-log-settings]')).toBeNull();
  });

  it('opens the logs folder, and shows a failure as a toast', async () => {
    await open(null);
    click(button('Відкрити теку журналів'));
    await settle();
    backEnd({ logs_open_folder: () => Promise.reject({ kind: 'invalid', message: 'Не вдалося відкрити теку: немає xdg-open' }) });
    click(button('Відкрити теку журналів'));
    await settle();
    expect(dialogStore.getState().toasts.map((t) => [t.text, t.tone])).toEqual([['Не вдалося відкрити теку: немає xdg-open', 'error']]);
  });

  it('reads the list again when a session ends, and shows a failed list as an empty one with the error', async () => {
    await open(null);
    logs = [log('400-d', 'h-db', 400), ...logs];
    texts['400-d'] = { text: 'new', truncated: false };
    act(() => window.dispatchEvent(new Event('zarn-local-change')));
    await settle();
    expect(listed()).toEqual(['400-d', '300-a', '200-b', '100-c']);

    act(() => dialogActions.closeLogs());
    backEnd({ logs_list: () => Promise.reject({ kind: 'invalid', message: 'Zarn заблоковано' }) });
    await open(null);
    expect(listed()).toEqual([]);
    expect(dialogStore.getState().toasts.map((t) => t.text)).toEqual(['Zarn заблоковано']);
  });
});

const remote = (id: string, hostId: string, started: number, fields: Partial<CloudLogRow> = {}): CloudLogRow => ({
  ...log(id, hostId, started),
  author: 'me@x.test', mine: true, can_delete: true, local: logs.some((l) => l.id === id), size: 900, uploaded_at: started + 200, ...fields,
});

describe('the cloud', () => {
  let cloud: CloudLogRow[];
  let available: boolean;
  let fetched: (args: Record<string, unknown>) => unknown;
  const cloudBackEnd = (more: Record<string, Responder> = {}) =>
    backEnd({
      logs_cloud_status: () => ({ enabled: true, available, pending: 0, error: '' }),
      logs_cloud_list: () => ({ logs: cloud.map((r) => ({ ...r, local: logs.some((l) => l.id === r.id) })), keep_days: 90, unreadable: 0 }),
      logs_cloud_fetch: (args) => fetched(args),
      ...more,
    });
  const stateOf = (id: string) => {
    const el = q(`[data-log-id="${id}"] [data-cloud]`);
    return el === null ? null : [el.dataset.cloud, el.title, el.textContent];
  };

  beforeEach(() => {
    available = true;
    logs = [log('300-a', 'h-web', 300, { cloud: 'uploaded' }), log('100-c', 'h-web', 100, { cloud: 'pending' }), log('50-d', 'h-db', 50)];
    texts = { '300-a': { text: 'web', truncated: false }, '100-c': { text: 'old', truncated: false }, '50-d': { text: 'db', truncated: false } };
    cloud = [remote('300-a', 'h-web', 300), remote('400-x', 'h-db', 400, { mine: false }), remote('100-z', 'h-web', 100)];
    // A fetched log is a local, uploaded one from then on.
    fetched = (args) => {
      const row = cloud.find((r) => r.id === args.id)!;
      logs = [...logs, log(row.id, row.host_id, row.started, { cloud: 'uploaded' })];
      texts[row.id] = { text: `fetched ${row.id}`, truncated: false };
      return null;
    };
    cloudBackEnd();
  });

  it("lists the service's logs among the local ones by start, each with where it is kept, and reads the first local one", async () => {
    await open(null);
    expect(listed()).toEqual(['400-x', '300-a', '100-z', '100-c', '50-d']);
    expect(['400-x', '300-a', '100-z', '100-c', '50-d'].map(stateOf)).toEqual([
      ['only', 'Лише в хмарі — завантажиться, коли відкриєте', 'у хмарі'],
      ['uploaded', 'Є в хмарі', ''],
      ['only', 'Лише в хмарі — завантажиться, коли відкриєте', 'у хмарі'],
      ['pending', 'Чекає вивантаження в хмару', ''],
      null,
    ]);
    expect(called('logs_read')).toEqual([{ id: '300-a' }]);
    expect(called('logs_cloud_fetch')).toEqual([]);
  });

  it.each<[string, () => void, number]>([
    ['without sync', () => (available = false), 0],
    ['when the status fails', () => cloudBackEnd({ logs_cloud_status: () => Promise.reject({ kind: 'invalid', message: 'Zarn заблоковано' }) }), 0],
    ['when the list fails', () => cloudBackEnd({ logs_cloud_list: () => Promise.reject({ kind: 'auth', message: "Немає зв'язку з сервером: timeout" }) }), 1],
  ])('shows only the local logs, silently, %s', async (_, setUp, lists) => {
    setUp();
    await open(null);
    expect(listed()).toEqual(['300-a', '100-c', '50-d']);
    expect(called('logs_cloud_list')).toHaveLength(lists);
    expect(dialogStore.getState().toasts).toEqual([]);
  });

  it('downloads a cloud-only log when it is opened, with a spinner on its row, then lists it as local and reads it', async () => {
    let release = () => {};
    const fetch = fetched;
    fetched = (args) => new Promise((done) => (release = () => done(fetch(args))));
    await open(null);
    calls = [];
    click(q('[data-log-id="400-x"]')!);
    await settle();
    expect(q('[data-log-id="400-x"] [role="progressbar"]')).not.toBeNull();
    expect(q('.lv-reader [role="progressbar"]')).not.toBeNull();
    release();
    await settle();
    expect(calls.map(([c, a]) => [c, a.id ?? null])).toEqual([
      ['logs_cloud_fetch', '400-x'],
      ['logs_list', null],
      ['logs_cloud_status', null],
      ['logs_cloud_list', null],
      ['logs_read', '400-x'],
    ]);
    expect(q('[data-log-id="400-x"] [role="progressbar"]')).toBeNull();
    expect(stateOf('400-x')).toEqual(['uploaded', 'Є в хмарі', '']);
    expect(rows()).toEqual(['fetched 400-x']);
  });

  it('shows a failed download as a toast and reads nothing', async () => {
    fetched = () => Promise.reject({ kind: 'invalid', message: 'Журнал пошкоджено або ключ не підходить' });
    await open(null);
    click(q('[data-log-id="100-z"]')!);
    await settle();
    expect(dialogStore.getState().toasts.map((t) => [t.text, t.tone])).toEqual([['Журнал пошкоджено або ключ не підходить', 'error']]);
    expect(called('logs_read')).toEqual([{ id: '300-a' }]);
    expect(q('[data-log-id="100-z"] [role="progressbar"]')).toBeNull();
    expect(stateOf('100-z')![0]).toBe('only');
  });

  it.each<[string, CloudLogRow['can_delete'], 'owner' | 'admin' | 'member', boolean]>([
    ['the service keeps from an admin', false, 'admin', false],
    ['the service lets a member delete', true, 'member', true],
  ])('leaves the delete of a listed team log to what %s', async (_, canDelete, role, may) => {
    teamsStore.getState().set(teamsViewOf([teamOf('t1', { name: 'Ops', role })]));
    logs = [log('300-a', 'h-web', 300, { cloud: 'uploaded', team_id: 't1' })];
    cloud = [remote('300-a', 'h-web', 300, { team_id: 't1', can_delete: canDelete })];
    await open(null);
    expect(q('.lv-item-team')!.title).toBe('Журнал команди «Ops»');
    expect(q('.lv-admin-only') === null).toBe(may);
    expect([...document.querySelectorAll('button')].some((b) => b.title === 'Видалити журнал')).toBe(may);
  });

  it('deletes a downloaded cloud log after saying it goes from the cloud too, and lists it nowhere', async () => {
    await open(null);
    click(q('[data-log-id="100-z"]')!);
    await settle();
    cloudBackEnd({ logs_delete: (args) => ((cloud = cloud.filter((r) => r.id !== args.id)), (logs = logs.filter((l) => l.id !== args.id)), null) });
    click(button('Видалити журнал'));
    expect(answer(true)).toMatchObject({ title: 'Видалити журнал?', note: 'Журнал буде видалено з цього ПК і з хмари — на всіх пристроях. Відновити не можна.' });
    await settle();
    expect(called('logs_delete')).toEqual([{ id: '100-z' }]);
    expect(listed()).toEqual(['400-x', '300-a', '100-c', '50-d']);
  });
});
