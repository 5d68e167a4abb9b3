import { act } from 'react';
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { __receiveForTest } from '../../api/ipc';
import { initLanguage } from '../../i18n/tr';
import { dialogActions, dialogStore } from '../../stores/dialogs';
import { __resetClipboardForTest } from '../../terminal/clipboard';
import { fakeBackEnd } from '../../test/bridge';
import { groupRow, hostRow } from '../../test/hosts';
import { fire, key, render, type Rendered } from '../../test/render';
import { resetStores } from '../../test/stores';
import { MultiExecDialogHost } from './MultiExecDialog';

beforeAll(() => initLanguage('uk'));

const HOSTS = [
  hostRow('web1', { name: 'web-1', tags: ['web'], group_id: 'g-web' }),
  hostRow('web2', { name: 'web-2', tags: ['web'], group_id: 'g-web', prod: true }),
  hostRow('db', { name: 'db-1', tags: ['db'], prod: true }),
  hostRow('tty', { name: 'console', kind: 'serial' }),
];
const GROUPS = [groupRow('g-web', { name: 'Web' })];
const DANGEROUS: Record<string, string[]> = { 'rm -rf /tmp/x': ['deletes_files'], reboot: ['power_off'] };

interface Run {
  args: Record<string, unknown>;
  channel: number;
  seq: number;
  resolve: (v: unknown) => void;
  reject: (e: unknown) => void;
}

let view: Rendered | null;
let runs: Run[];
let dangerAsks: string[];
let cancels: string[];
let copied: string[];

function backEnd({ guard = true } = {}) {
  runs = [];
  dangerAsks = [];
  cancels = [];
  copied = [];
  fakeBackEnd({
    ...(guard && {
      command_dangers: (args) => {
        dangerAsks.push(args.command as string);
        return DANGEROUS[args.command as string] ?? [];
      },
    }),
    multi_exec: (args) =>
      new Promise((resolve, reject) => runs.push({ args, channel: Number(String(args.onEvent).split(':')[1]), seq: 0, resolve, reject })),
    multi_exec_cancel: (args) => {
      cancels.push(args.runId as string);
      return null;
    },
    'plugin:clipboard-manager|write_text': (args) => {
      copied.push(args.text as string);
      return null;
    },
  });
}

async function settle() {
  for (let i = 0; i < 8; ++i) await act(async () => await Promise.resolve());
}

function open(hostIds: string[] = [], command = '') {
  act(() => dialogActions.openMultiExec(hostIds, command));
}

const $ = <T extends Element = HTMLElement>(sel: string) => document.querySelector<T>(sel);
const $$ = (sel: string) => [...document.querySelectorAll<HTMLElement>(sel)];
const button = (text: string) => $$('.z-dialog button').find((b) => b.textContent === text) as HTMLButtonElement | undefined;
const click = (el: Element) => fire(el, new MouseEvent('click', { bubbles: true }));
const box = () => $<HTMLTextAreaElement>('.mx-command')!;
const picked = () => $('.mx-picked span')!.textContent;
const statuses = () => $$('[data-run-host]').map((r) => [r.dataset.runHost, r.querySelector('[data-mark]')!.getAttribute('data-mark'), r.querySelector('.mx-status')!.textContent]);
const prompt = () => dialogStore.getState().prompts[0];

function typeCommand(text: string) {
  act(() => {
    Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, 'value')!.set!.call(box(), text);
    box().dispatchEvent(new Event('input', { bubbles: true }));
  });
}

async function waitForDangerCheck() {
  await act(async () => vi.advanceTimersByTime(250));
  await settle();
}

async function answer(yes: boolean) {
  const p = prompt();
  act(() => {
    p.resolve(yes as never);
    dialogActions.resolvePrompt();
  });
  await settle();
}

async function send(run: Run, event: Record<string, unknown>) {
  await act(async () => __receiveForTest([['c', run.channel, run.seq++, event]]));
}

const done = (host_id: string, fields: Record<string, unknown> = {}) => ({
  type: 'done',
  host_id,
  exit: 0,
  signal: null,
  output: '',
  truncated: false,
  timed_out: false,
  cancelled: false,
  ms: 1234,
  ...fields,
});

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
  __resetClipboardForTest();
  resetStores({ hosts: HOSTS, groups: GROUPS });
  backEnd();
  view = render(<MultiExecDialogHost />);
});

afterEach(() => {
  view?.unmount();
  view = null;
  vi.useRealTimers();
});

describe('the multi-host command dialog', () => {
  it('shows nothing until opened, and preselects only the SSH hosts it was given', () => {
    expect($('.z-dialog')).toBeNull();
    open(['tty', 'db', 'gone', 'web1']);
    expect($('.z-dialog-title')!.textContent).toBe('Команда на кількох хостах');
    expect(picked()).toBe('Вибрано: 2');
    expect($$('.mx-host').map((h) => h.dataset.host)).toEqual(['db', 'web1', 'web2']);
    expect($$('.mx-host input:checked').map((i) => i.closest<HTMLElement>('.mx-host')!.dataset.host)).toEqual(['db', 'web1']);
    expect(document.activeElement).toBe(box());
  });

  it.each([
    ['a blank command', ['db'], '  \n '],
    ['no hosts', [], 'uptime'],
  ])('with %s the run button is disabled and Ctrl+Enter does nothing', async (_, ids, command) => {
    open(ids, command);
    const run = $$('.z-dialog-foot button').pop() as HTMLButtonElement;
    expect(run.textContent).toBe(`Виконати на ${ids.length}`);
    expect(run.disabled).toBe(true);
    fire(box(), key('Enter', { ctrlKey: true }));
    await waitForDangerCheck();
    expect(runs).toHaveLength(0);
  });

  it('filters by "#tag", toggles hosts by chip, section and "Вибрати всі"', () => {
    open();
    const chips = () => $$('.mx-chip').map((c) => [c.textContent, c.getAttribute('aria-pressed'), c.title]);
    expect(chips()).toEqual([
      ['#web 2', 'false', 'Вибрати всі хости з тегом «web»'],
      ['#db 1', 'false', 'Вибрати всі хости з тегом «db»'],
    ]);
    click($$('.mx-chip')[0]);
    expect(picked()).toBe('Вибрано: 2');
    expect(chips()[0].slice(1)).toEqual(['true', 'Зняти всі хости з тегом «web»']);

    const search = $<HTMLInputElement>('.mx-hosts input')!;
    act(() => {
      Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!.call(search, '#DB');
      search.dispatchEvent(new Event('input', { bubbles: true }));
    });
    expect($$('.mx-host').map((h) => h.dataset.host)).toEqual(['db']);
    expect($$('.mx-section-head').map((h) => h.textContent)).toEqual(['Без групи']);
    expect(chips()).toHaveLength(2);
    click(button('Вибрати всі')!);
    expect(picked()).toBe('Вибрано: 3');
    expect(button('Зняти всі')).toBeDefined();

    act(() => {
      Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!.call(search, 'nothing-like-this');
      search.dispatchEvent(new Event('input', { bubbles: true }));
    });
    expect($('.mx-empty')!.textContent).toBe('Нічого не знайдено');
    act(() => {
      Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!.call(search, '');
      search.dispatchEvent(new Event('input', { bubbles: true }));
    });
    const web = $$('.mx-section-head').find((h) => h.textContent === 'Web')!;
    expect(web.querySelector('input')!.checked).toBe(true);
    click(web);
    expect(picked()).toBe('Вибрано: 1');
    expect(web.querySelector('input')!.checked).toBe(false);
  });

  it('asks the guard 250 ms after typing stops, with the trimmed text, and shows the risks', async () => {
    open(['db']);
    typeCommand('rm -rf');
    await act(async () => vi.advanceTimersByTime(200));
    typeCommand('  rm -rf /tmp/x ');
    await act(async () => vi.advanceTimersByTime(249));
    expect(dangerAsks).toEqual([]);
    await waitForDangerCheck();
    expect(dangerAsks).toEqual(['rm -rf /tmp/x']);
    expect($('.mx-danger')!.textContent).toBe('Видаляє файли — перевірте шлях');
    typeCommand('   ');
    expect($('.mx-danger')).toBeNull();
    await waitForDangerCheck();
    expect(dangerAsks).toEqual(['rm -rf /tmp/x']);
  });

  it('asks before a flagged command runs, naming the host count and the production hosts', async () => {
    open(['web1', 'web2', 'db'], 'rm -rf /tmp/x');
    await waitForDangerCheck();
    fire(box(), key('Enter', { ctrlKey: true }));
    await settle();
    expect(prompt()).toMatchObject({
      type: 'confirm',
      title: 'Небезпечна команда на 3 хостах',
      message: '• Видаляє файли — перевірте шлях\n\nrm -rf /tmp/x\n\nСеред них робочі сервери: web-2, db-1',
      confirmLabel: 'Виконати все одно',
      danger: true,
    });
    await answer(false);
    expect(runs).toHaveLength(0);
    fire(box(), key('Enter', { metaKey: true }));
    await settle();
    await answer(true);
    expect(runs.map((r) => [r.args.hostIds, r.args.command, r.args.timeoutSecs])).toEqual([[['web1', 'web2', 'db'], 'rm -rf /tmp/x', 60]]);
  });

  it('asks the guard itself when a run starts before the check of that text has answered', async () => {
    open(['db'], 'uptime');
    await waitForDangerCheck();
    typeCommand('reboot');
    fire(box(), key('Enter', { ctrlKey: true }));
    await settle();
    expect(dangerAsks).toEqual(['uptime', 'reboot']);
    expect(prompt()).toMatchObject({ type: 'confirm', title: 'Небезпечна команда на 1 хостах' });
    await answer(false);
    expect(runs).toHaveLength(0);
  });

  it.each([
    ['a guard the program does not have', false, 'rm -rf /tmp/x'],
    ['a harmless command on production hosts', true, 'uptime'],
  ])('runs without asking with %s', async (_, guard, command) => {
    view!.unmount();
    backEnd({ guard });
    view = render(<MultiExecDialogHost />);
    open(['web2', 'db'], command);
    await waitForDangerCheck();
    click(button('Виконати на 2')!);
    await settle();
    expect(prompt()).toBeUndefined();
    expect(runs).toHaveLength(1);
  });

  it('runs with the chosen time-out, follows the events and shows each host\'s result', async () => {
    open(['web1', 'web2', 'db'], ' uname -n ');
    const select = $<HTMLSelectElement>('.mx-timeout select')!;
    expect([...select.options].map((o) => [o.value, o.textContent])).toEqual([['30', '30 с'], ['60', '1 хв'], ['300', '5 хв'], ['900', '15 хв']]);
    act(() => {
      select.value = '300';
      select.dispatchEvent(new Event('change', { bubbles: true }));
    });
    await waitForDangerCheck();
    expect($('.mx-intro')).not.toBeNull();
    click(button('Виконати на 3')!);
    await settle();
    const [run] = runs;
    expect(run.args.runId).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    expect([run.args.hostIds, run.args.command, run.args.timeoutSecs]).toEqual([['web1', 'web2', 'db'], 'uname -n', 300]);
    expect(statuses()).toEqual([['web1', 'waiting', ''], ['web2', 'waiting', ''], ['db', 'waiting', '']]);
    expect($('.mx-summary')!.textContent).toBe('Готово 0 з 3');
    expect(button('Зупинити')).toBeDefined();
    expect(button('Копіювати результати')!.disabled).toBe(true);

    await send(run, { type: 'started', host_id: 'web1' });
    await send(run, { type: 'started', host_id: 'web2' });
    await send(run, done('web1', { output: 'web-1\n' }));
    await send(run, done('web2', { exit: 3, output: 'oops', ms: 12345 }));
    expect(statuses()).toEqual([['web1', 'ok', 'код 0'], ['web2', 'error', 'код 3'], ['db', 'waiting', '']]);
    expect($$('.mx-ms').map((m) => m.textContent)).toEqual(['1.2 с', '12 с']);
    expect($$('[data-run-host] .mx-output').map((o) => [o.closest<HTMLElement>('[data-run-host]')!.dataset.runHost, o.textContent])).toEqual([['web2', 'oops']]);
    expect($('.mx-summary')!.textContent).toBe('Готово 2 з 3успішно: 1з помилкою: 1');
    expect(button('Повторити для невдалих (1)')).toBeUndefined();

    await send(run, { type: 'started', host_id: 'db' });
    await send(run, { type: 'failed', host_id: 'db', error: { kind: 'need_password' }, ms: 40 });
    await send(run, { type: 'finished' });
    await act(async () => run.resolve(null));
    await settle();
    expect(statuses()[2]).toEqual(['db', 'failed', 'Потрібен пароль']);
    expect($('[data-run-host="db"] .mx-hint')!.textContent).toBe('Підключіться до цього хоста один раз у вкладці й збережіть пароль — тоді команди йтимуть і сюди.');
    expect($('.mx-status-bad')).not.toBeNull();
    expect(button('Виконати на 3')).toBeDefined();

    const web1 = $<HTMLButtonElement>('[data-run-host="web1"] .mx-result-head')!;
    click(web1);
    expect($('[data-run-host="web1"] .mx-output')!.textContent).toBe('web-1\n');
    click(web1);
    expect($('[data-run-host="web1"] .mx-output')).toBeNull();

    click(button('Копіювати результати')!);
    await settle();
    expect(copied).toEqual(['### web-1 (код 0)\nweb-1\n\n\n### web-2 (код 3)\noops\n\n### db-1 (Потрібен пароль)\nПотрібен пароль']);
    expect(dialogStore.getState().toasts.map((t) => t.text)).toEqual(['Результати скопійовано']);

    click(button('Повторити для невдалих (2)')!);
    await settle();
    expect(runs[1].args.hostIds).toEqual(['web2', 'db']);
    expect(runs[1].args.runId).not.toBe(run.args.runId);
    expect(statuses()).toEqual([['web2', 'waiting', ''], ['db', 'waiting', '']]);
    expect($$('.mx-output')).toEqual([]);
  });

  it('shows a truncated output\'s first line, an empty one, and the texts of time-out, stop and signal', async () => {
    open(['web1', 'web2', 'db'], 'make');
    click(button('Виконати на 3')!);
    await settle();
    const [run] = runs;
    await send(run, done('web1', { truncated: true, output: 'tail', timed_out: true, exit: null }));
    await send(run, done('web2', { exit: null, signal: 'Custom("USR2")' }));
    await send(run, done('db', { output: '', exit: 1 }));
    expect(statuses()).toEqual([
      ['web1', 'timed_out', 'перевищено час — команду зупинено'],
      ['web2', 'error', 'завершено сигналом Custom("USR2")'],
      ['db', 'error', 'код 1'],
    ]);
    expect($$('.mx-output').map((o) => o.textContent)).toEqual(['… (показано останні 200 КБ)\ntail', '(без виводу)', '(без виводу)']);
  });

  it('stops the run by its id; hosts that never began stay waiting and are not retried', async () => {
    open(['web1', 'web2', 'db'], 'sleep 100');
    click(button('Виконати на 3')!);
    await settle();
    const [run] = runs;
    await send(run, { type: 'started', host_id: 'web1' });
    fire(box(), key('Enter', { ctrlKey: true }));
    await settle();
    expect(runs).toHaveLength(1);
    click(button('Зупинити')!);
    await settle();
    expect(cancels).toEqual([run.args.runId]);
    await send(run, done('web1', { cancelled: true, output: 'partial' }));
    await send(run, { type: 'finished' });
    await act(async () => run.resolve(null));
    await settle();
    expect(statuses()).toEqual([['web1', 'cancelled', 'зупинено'], ['web2', 'waiting', ''], ['db', 'waiting', '']]);
    expect($('.mx-summary')!.textContent).toBe('Готово 1 з 3успішно: 0з помилкою: 1');
    expect(button('Повторити для невдалих (1)')).toBeDefined();
  });

  it('shows a refused run as an error toast and keeps the hosts waiting', async () => {
    open(['db'], 'uptime');
    click(button('Виконати на 1')!);
    await settle();
    await act(async () => runs[0].reject({ kind: 'invalid', message: 'Zarn заблоковано' }));
    await settle();
    expect(dialogStore.getState().toasts.map((t) => [t.text, t.tone])).toEqual([['Zarn заблоковано', 'error']]);
    expect(statuses()).toEqual([['db', 'waiting', '']]);
    expect(button('Виконати на 1')).toBeDefined();
  });

  it.each([
    ['the close button', () => click(button('Закрити')!)],
    ['Escape', () => fire(document, key('Escape'))],
  ])('closing with %s while a run is in progress stops it', async (_, close) => {
    open(['db'], 'sleep 100');
    click(button('Виконати на 1')!);
    await settle();
    close();
    await settle();
    expect($('.z-dialog')).toBeNull();
    expect(cancels).toEqual([runs[0].args.runId]);
    expect(dialogStore.getState().multiExec).toEqual({ open: false, hostIds: [], command: '' });
  });

  it('closing when idle sends no stop, and opens fresh the next time', async () => {
    open(['db'], 'uptime');
    click(button('Виконати на 1')!);
    await settle();
    await act(async () => runs[0].resolve(null));
    await settle();
    click(button('Закрити')!);
    open(['web1']);
    expect(cancels).toEqual([]);
    expect(box().value).toBe('');
    expect(picked()).toBe('Вибрано: 1');
    expect($('.mx-intro')).not.toBeNull();
  });
  it('with 5,000 hosts puts only the rows in view of the picker and of the results in the DOM, and finds and reaches the last', async () => {
    const many = Array.from({ length: 5000 }, (_, i) => hostRow(`h${i}`, { name: `box-${String(i).padStart(4, '0')}`, group_id: i % 2 ? 'g-web' : null }));
    resetStores({ hosts: many, groups: GROUPS });
    open([], 'uptime');
    const scrollTo = (el: HTMLElement, top: number) =>
      act(() => {
        Object.defineProperty(el, 'clientHeight', { configurable: true, value: 400 });
        el.scrollTop = top;
        el.dispatchEvent(new Event('scroll'));
      });
    const picker = $('.mx-sections')!;
    scrollTo(picker, 0);
    expect($$('.mx-host').length).toBeLessThan(60);
    scrollTo(picker, 1e7);
    expect($$('.mx-host').length).toBeLessThan(60);
    expect($$('.mx-host').at(-1)!.dataset.host).toBe('h4999');
    expect($$('.mx-section').map((s) => s.dataset.section)).toEqual(['g-web']);

    const search = $<HTMLInputElement>('.mx-hosts input')!;
    const find = (text: string) =>
      act(() => {
        Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!.call(search, text);
        search.dispatchEvent(new Event('input', { bubbles: true }));
      });
    find('BOX-4998');
    expect($$('.mx-host').map((h) => h.dataset.host)).toEqual(['h4998']);
    find('');
    click(button('Вибрати всі')!);
    expect(picked()).toBe('Вибрано: 5000');

    await waitForDangerCheck();
    click(button('Виконати на 5000')!);
    await settle();
    const [run] = runs;
    expect(run.args.hostIds).toHaveLength(5000);
    const results = $('.mx-results')!;
    scrollTo(results, 0);
    expect($('.mx-summary')!.textContent).toBe('Готово 0 з 5000');
    expect($$('[data-run-host]').length).toBeLessThan(60);
    await send(run, done('h4999', { exit: 2, output: 'last' }));
    scrollTo(results, 1e7);
    expect($$('[data-run-host]').length).toBeLessThan(60);
    expect(statuses().at(-1)).toEqual(['h4999', 'error', 'код 2']);
    expect($('[data-run-host="h4999"] .mx-output')!.textContent).toBe('last');
  });
});
