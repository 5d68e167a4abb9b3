import { act } from 'react';
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import type { AuditEventView, AuditPage, TeamViewRow } from '../../../api/records';
import { initLanguage } from '../../../i18n/tr';
import { dialogStore } from '../../../stores/dialogs';
import { fakeBackEnd } from '../../../test/bridge';
import { render, type Rendered } from '../../../test/render';
import { resetStores } from '../../../test/stores';
import { member, team as teamOf } from '../../../test/teams';
import { TeamCard } from './TeamCard';
import { auditCategory, auditDays, auditDescription, auditFilter, type AuditFilter } from './audit';
import { HostHistoryPanel } from './HostHistoryPanel';
import { TeamAuditDialog } from './TeamAuditDialog';

beforeAll(() => initLanguage('uk'));

// 2027-01-15 12:00 local time; days below are counted back from it.
const NOW = Math.floor(new Date(2027, 0, 15, 12, 0).getTime() / 1000);
const DAY = 86400;
const TEAM = teamOf('t1', { name: 'Ops', role: 'owner', has_key: true, members: [member('ann@x.test', { name: 'Ann' }), member('bob@x.test')] });

let ev = 0;
const event = (action: string, over: Partial<AuditEventView> = {}): AuditEventView => ({
  id: ++ev,
  at: NOW - 60,
  actor: 'ann@x.test',
  action,
  current_name: false,
  unreadable: false,
  ...over,
});

let view: Rendered | undefined;
let pages: AuditPage[];
let sent: { cmd: string; args: Record<string, unknown> }[];
let savePath: string | null;

const settle = () => act(() => new Promise((r) => setTimeout(r, 0)));
const text = () => document.body.textContent ?? '';
const button = (label: string) => [...document.querySelectorAll<HTMLButtonElement>('button')].find((b) => b.textContent?.trim() === label || b.title === label);
const click = async (el: HTMLElement) => {
  await act(async () => el.click());
  await settle();
};
const setValue = (el: HTMLInputElement | HTMLSelectElement, value: string) =>
  act(() => {
    const proto = el instanceof HTMLSelectElement ? HTMLSelectElement.prototype : HTMLInputElement.prototype;
    Object.getOwnPropertyDescriptor(proto, 'value')!.set!.call(el, value);
    el.dispatchEvent(new Event(el instanceof HTMLSelectElement ? 'change' : 'input', { bubbles: true }));
  });
const shownActions = () => [...document.querySelectorAll<HTMLElement>('[data-audit]')].map((r) => r.dataset.audit);
const sentOf = (cmd: string) => sent.filter((s) => s.cmd === cmd).map((s) => s.args);

beforeEach(() => {
  resetStores();
  vi.useFakeTimers({ toFake: ['Date'] });
  vi.setSystemTime(NOW * 1000);
  sent = [];
  pages = [];
  savePath = '/tmp/out.csv';
  fakeBackEnd({
    team_audit: (args) => {
      sent.push({ cmd: 'team_audit', args });
      const page = pages.shift();
      if (page === undefined) throw { kind: 'invalid', message: 'Журнал дій з\'явиться після оновлення сервера Zarn' };
      return page;
    },
    team_audit_export: (args) => {
      sent.push({ cmd: 'team_audit_export', args });
      return 7;
    },
    'plugin:dialog|save': (args) => {
      sent.push({ cmd: 'save', args });
      return savePath;
    },
  });
});

afterEach(() => {
  view?.unmount();
  view = undefined;
  vi.useRealTimers();
});

describe('audit rules', () => {
  it.each([
    ['item.update', 'content'],
    ['items.reencrypt', 'content'],
    ['host.connect', 'access'],
    ['secret.paste', 'access'],
    ['member.role', 'people'],
    ['team.rename', 'team'],
    ['logs.visibility', 'team'],
  ])('%s is in category %s', (action, category) => expect(auditCategory(action)).toBe(category));

  const trail = [
    event('item.update', { name: 'web', fields: ['port', 'secret'] }),
    event('items.reencrypt', { actor: '' }),
    event('member.invite', { info: { email: 'bob@x.test', role: 'member' } }),
    event('member.key', { actor: '', info: { emails: ['carl@x.test'] } }),
    event('host.connect', { actor: 'bob@x.test', name: 'db', addr: '10.0.0.7', via: 'sftp' }),
    event('team.rename', { name: 'Ops' }),
  ];
  const all: AuditFilter = { type: 'all', person: '', query: '' };
  it.each<[string, Partial<AuditFilter>, string[]]>([
    ['everything', {}, ['item.update', 'items.reencrypt', 'member.invite', 'member.key', 'host.connect', 'team.rename']],
    ['people', { type: 'people' }, ['member.invite', 'member.key']],
    ['content', { type: 'content' }, ['item.update', 'items.reencrypt']],
    ['a person: done by and about', { person: 'bob@x.test' }, ['member.invite', 'host.connect']],
    ['a person named in "emails"', { person: 'carl@x.test' }, ['member.key']],
    ['the automatic entry', { person: 'zarn' }, ['items.reencrypt', 'member.key']],
    ['"пароль" through the field text of "secret"', { query: '  Пароль ' }, ['item.update']],
    ['the method text', { query: 'sftp' }, ['host.connect']],
    ['the address', { query: '10.0.0.7' }, ['host.connect']],
    ['a type and a query together', { type: 'people', query: 'web' }, []],
  ])('the filter: %s', (_, f, actions) => expect(auditFilter(trail, { ...all, ...f }).map((e) => e.action)).toEqual(actions));

  it('groups runs of one local day, headed today, yesterday or the date', () => {
    const at = (d: number) => event('host.connect', { at: NOW - d * DAY });
    const days = auditDays([at(0), at(0), at(1), at(3), at(1)], NOW, false);
    expect(days.map((d) => [d.title, d.events.length])).toEqual([
      ['Сьогодні', 2],
      ['Вчора', 1],
      [new Date((NOW - 3 * DAY) * 1000).toLocaleDateString('uk-UA', { weekday: 'long', day: 'numeric', month: 'long', year: 'numeric' }), 1],
      ['Вчора', 1],
    ]);
    expect(auditDays([at(2)], NOW, true)[0].title).toBe(new Date((NOW - 2 * DAY) * 1000).toLocaleDateString('uk-UA', { day: 'numeric', month: 'long', year: 'numeric' }));
  });

  it.each<[string, Partial<AuditEventView>, string]>([
    ['team.create', {}, 'Створено команду'],
    ['member.invite', { info: { email: 'bob@x.test', role: 'connect' } }, 'Запрошено bob@x.test — Лише підключення'],
    ['member.remove', { info: { email: 'bob@x.test', reason: 'account_deleted', invited: true } }, 'Скасовано запрошення bob@x.test: акаунт видалено'],
    ['member.remove', { info: { email: 'bob@x.test' } }, 'Вилучено bob@x.test'],
    ['member.role', { info: { email: 'bob@x.test', from: 'member', to: 'boss' } }, 'Роль bob@x.test: Учасник → boss'],
    ['member.expiry', { info: { email: 'bob@x.test', from: null } }, 'Строк доступу bob@x.test: постійний → постійний'],
    ['member.key', { info: { emails: ['a@x.test', 'b@x.test'] } }, 'Видано доступ: a@x.test, b@x.test'],
    ['logs.visibility', { info: { all: true } }, 'Журнали сесій команди бачать: усі учасники'],
    ['item.delete', { kind: 'group' }, 'Видалено групу'],
    ['item.create', { kind: 'mystery' }, 'Додано запис'],
    ['host.connect', { via: 'exec' }, 'Підключення: команда на кількох хостах'],
    ['host.connect', { via: 'pigeon' }, 'Підключення: pigeon'],
    ['host.connect', {}, 'Підключення'],
    ['secret.paste', { target: 'web' }, 'Вставлено пароль у термінал хоста «web»'],
    ['items.reencrypt', { info: { count: 4 } }, 'Записи перешифровано новим ключем: 4'],
    ['future.thing', {}, 'future.thing'],
  ])('%s reads as the description', (action, over, description) => expect(auditDescription(event(action, over))).toBe(description));
});

async function openDialog(first: AuditPage, team: TeamViewRow = TEAM) {
  pages.push(first);
  view = render(<TeamAuditDialog team={team} onClose={() => undefined} />);
  await settle();
}

describe('TeamAuditDialog', () => {
  it('shows 365 days for a "keep_days" of 0 and the service figure otherwise', async () => {
    await openDialog({ events: [], more: false, keep_days: 0 });
    expect(text()).toContain('зберігається 365 днів');
    expect(text()).toContain('Подій ще немає.');
    view!.unmount();
    await openDialog({ events: [], more: false, keep_days: 90 });
    expect(text()).toContain('зберігається 90 днів');
  });

  it('pages from the last loaded id while the page says more, appending the rows', async () => {
    const first = [event('host.connect', { name: 'web', item_id: 'h1' }), event('secret.reveal', { name: 'web', item_id: 'h1' })];
    await openDialog({ events: first, more: true, keep_days: 30 });
    const second = event('team.create', { at: NOW - 2 * DAY, name: 'Ops' });
    pages.push({ events: [second], more: false, keep_days: 30 });
    await click(document.querySelector<HTMLElement>('[data-testid="audit-more"]')!);
    expect(sentOf('team_audit')).toEqual([
      { teamId: 't1', before: null, itemId: null },
      { teamId: 't1', before: first[1].id, itemId: null },
    ]);
    expect(shownActions()).toEqual(['host.connect', 'secret.reveal', 'team.create']);
    expect(document.querySelector('[data-testid="audit-more"]')).toBeNull();
    expect(text()).toContain('Сьогодні');
  });

  it('filters by type, person and text, with the empty and person notes', async () => {
    await openDialog({
      events: [event('item.update', { name: 'web', item_id: 'h1', fields: ['name', 'secret'] }), event('member.expired', { actor: '', info: { email: 'bob@x.test' } })],
      more: false,
      keep_days: 30,
    });
    const person = document.querySelector<HTMLSelectElement>('[data-testid="audit-person"]')!;
    expect([...person.options].map((o) => [o.value, o.text])).toEqual([
      ['', 'Усі люди'],
      ['ann@x.test', 'Ann (ann@x.test)'],
      ['bob@x.test', 'bob@x.test'],
      ['zarn', 'Zarn (автоматично)'],
    ]);
    expect([...document.querySelectorAll('.audit-field-warn')].map((f) => f.textContent)).toEqual(['пароль']);
    await setValue(person, 'zarn');
    expect(shownActions()).toEqual(['member.expired']);
    expect(text()).toContain('Показано дії людини й події, що її стосуються (запрошення, роль, строк).');
    await setValue(person, '');
    await click(button('Учасники')!);
    expect(button('Учасники')!.getAttribute('aria-pressed')).toBe('true');
    expect(shownActions()).toEqual(['member.expired']);
    await click(button('Усе')!);
    await setValue(document.querySelector<HTMLInputElement>('[aria-label="Пошук у журналі"]')!, 'пароль');
    expect(shownActions()).toEqual(['item.update']);
    await setValue(document.querySelector<HTMLInputElement>('[aria-label="Пошук у журналі"]')!, 'nothing like it');
    expect(text()).toContain('Нічого не знайдено — змініть фільтр.');
  });

  it('proposes zarn-audit- and the UTC date, exports in the page language and tells the count', async () => {
    // 00:30 UTC on 2027-03-02: a zone west of UTC is still on the 1st.
    vi.setSystemTime(Date.UTC(2027, 2, 2, 0, 30));
    await openDialog({ events: [event('team.create', { name: 'Ops' })], more: false, keep_days: 30 });
    await click(button('Зберегти CSV…')!);
    expect(sentOf('save')).toEqual([{ options: { title: 'Зберегти журнал дій', defaultPath: 'zarn-audit-2027-03-02.csv', filters: [{ name: 'CSV', extensions: ['csv'] }] } }]);
    expect(sentOf('team_audit_export')).toEqual([{ teamId: 't1', path: '/tmp/out.csv', lang: 'uk' }]);
    expect(dialogStore.getState().toasts.map((t) => t.text)).toEqual(['Журнал збережено: подій — 7']);
    savePath = null;
    await click(button('Зберегти CSV…')!);
    expect(sentOf('team_audit_export')).toHaveLength(1);
  });

  it('keeps the export off with nothing loaded even when more pages exist, and shows a failed page', async () => {
    await openDialog({ events: [], more: true, keep_days: 30 });
    expect(button('Зберегти CSV…')!.disabled).toBe(true);
    await click(document.querySelector<HTMLElement>('[data-testid="audit-more"]')!);
    expect(document.querySelector('[role="alert"]')?.textContent).toBe("Журнал дій з'явиться після оновлення сервера Zarn");
  });

  it('marks a name shown in place of a sealed one and an item gone', async () => {
    await openDialog({ events: [event('item.update', { item_id: 'h1', name: 'web', current_name: true }), event('item.delete', { item_id: 'h2', unreadable: true })], more: false, keep_days: 30 });
    expect(document.querySelector('.audit-chip')?.textContent).toBe('web*');
    expect(text()).toContain('* — опис зміни зашифровано ключем команди');
    expect(text()).toContain('(запису вже немає, а опис зашифровано ключем, якого у вас немає)');
  });
});

describe('HostHistoryPanel', () => {
  it("asks for the host's events and shows a connect without the name chip", async () => {
    pages.push({ events: [event('host.connect', { item_id: 'h1', name: 'web', via: 'terminal', info: { client_at: NOW - 120 } }), event('item.update', { item_id: 'h1', name: 'web', fields: ['port'] })], more: true, keep_days: 30 });
    view = render(<HostHistoryPanel team={TEAM} hostId="h1" />);
    await settle();
    expect(sentOf('team_audit')).toEqual([{ teamId: 't1', before: null, itemId: 'h1' }]);
    const rows = [...document.querySelectorAll<HTMLElement>('[data-audit]')];
    expect(rows.map((r) => [r.dataset.audit, r.querySelector('.audit-chip') !== null])).toEqual([
      ['host.connect', false],
      ['item.update', true],
    ]);
    expect(rows[0].textContent).toContain('за годинником ПК:');
    expect(button('Завантажити ще')).toBeDefined();
    expect(document.querySelector('[aria-label="Пошук у журналі"]')).toBeNull();
  });
});

describe('the team card', () => {
  it.each<[TeamViewRow['role'], boolean, boolean]>([
    ['owner', true, true],
    ['admin', true, true],
    ['owner', false, false],
    ['member', true, false],
    ['connect', true, false],
  ])('a %s with the key %s offers the activity log: %s', async (role, hasKey, shown) => {
    pages.push({ events: [], more: false, keep_days: 30 });
    view = render(<TeamCard team={{ ...TEAM, role, has_key: hasKey }} me="ann@x.test" />);
    await settle();
    const open = document.querySelector<HTMLElement>('[data-testid="team-audit-open"]');
    expect(open !== null).toBe(shown);
    if (!open) return;
    await click(open);
    expect(document.querySelector('[data-testid="team-audit"]')).not.toBeNull();
    expect(text()).toContain('Журнал дій — «Ops»');
  });
});
