import { act } from 'react';
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import type { TeamMemberView, TeamsView, TeamViewRow } from '../../../api/records';
import { member as memberOf, team as teamOf, teamsViewOf } from '../../../test/teams';
import { initLanguage } from '../../../i18n/tr';
import { remindersStore } from '../../../reminders/reminders';
import { dialogStore } from '../../../stores/dialogs';
import { signInStore } from '../../../stores/signin';
import { teamsStore } from '../../../teams/teamsStore';
import { fakeBackEnd } from '../../../test/bridge';
import { render, type Rendered } from '../../../test/render';
import { resetStores } from '../../../test/stores';
import { PromptHost } from '../../dialogs/PromptHost';
import { TeamsSettings } from './TeamsSettings';

beforeAll(() => initLanguage('uk'));

const NOW = 1_800_000_000;
const OFFSET = 120;
const TEAM_ID = '11111111-2222-4333-8444-555555555555';

let view: Rendered;
let sent: { cmd: string; args: Record<string, unknown> }[];
let sync: { enabled: boolean; unlocked: boolean };

const member = (email: string, role: TeamMemberView['role'], over: Partial<TeamMemberView> = {}) =>
  memberOf(email, { role, code: 'ABCD EFGH IJKL MNOP', ...over });
const team = (role: TeamViewRow['role'], members: TeamMemberView[]) => teamOf(TEAM_ID, { name: 'Ops', role, owner_email: 'boss@x.test', members });
// The mark the teams view gives a member whose key changed since this device pinned it.
const keyChanged = (m: TeamMemberView): TeamMemberView => Object.assign(m, { key_changed: true });
const teamsView = (teams: TeamViewRow[]) => teamsViewOf(teams, { my_code: 'MYCO DEMY CODE MYCO', server_offset: OFFSET });

const settle = () => act(() => new Promise((r) => setTimeout(r, 0)));
const text = () => document.body.textContent ?? '';
const buttons = (label: string) =>
  [...document.querySelectorAll<HTMLButtonElement>('button')].filter((b) => b.textContent?.trim() === label || b.title === label);
const button = (label: string) => buttons(label)[0];
const click = async (el: HTMLElement) => {
  await act(async () => el.click());
  await settle();
};
const option = (label: string) =>
  [...document.querySelectorAll<HTMLButtonElement>('.z-choose-option')].find((b) => b.querySelector('span')?.textContent === label)!;
const rowOf = (email: string) => document.querySelector<HTMLElement>(`[data-member="${email}"]`)!;
const setValue = (el: HTMLInputElement | HTMLSelectElement, value: string) =>
  act(() => {
    const proto = el instanceof HTMLSelectElement ? HTMLSelectElement.prototype : HTMLInputElement.prototype;
    Object.getOwnPropertyDescriptor(proto, 'value')!.set!.call(el, value);
    el.dispatchEvent(new Event(el instanceof HTMLSelectElement ? 'change' : 'input', { bubbles: true }));
  });
const field = <T extends Element>(label: string) => document.querySelector<T>(`[aria-label="${label}"]`);
const sentOf = (cmd: string) => sent.filter((s) => s.cmd === cmd).map((s) => s.args);
const toasts = () => dialogStore.getState().toasts.map((t) => [t.tone, t.text]);

async function show(v: TeamsView, me = 'me@x.test') {
  signInStore.setState({ account: { email: me, name: null } });
  teamsStore.getState().set(v);
  view = render(
    <>
      <TeamsSettings />
      <PromptHost />
    </>,
  );
  await settle();
}

beforeEach(() => {
  resetStores();
  vi.useFakeTimers({ toFake: ['Date'] });
  vi.setSystemTime(NOW * 1000);
  sent = [];
  sync = { enabled: true, unlocked: true };
  const record = (cmd: string, reply: unknown = null) => (args: Record<string, unknown>) => {
    sent.push({ cmd, args });
    return reply;
  };
  fakeBackEnd({
    vault_status: () => ({ ...sync, last_sync: null, pending: 0 }),
    teams_view: () => teamsStore.getState().view,
    sync_now: () => ({ pulled: 0, pushed: 0, conflicts: 0, errors: [], remote_settings: null, last_sync: NOW, vault_gone: false, phase: '', containers: [] }),
    team_create: record('team_create', TEAM_ID),
    team_invite: record('team_invite'),
    team_set_expiry: record('team_set_expiry'),
    team_remove_member: record('team_remove_member'),
    team_member_key_confirm: record('team_member_key_confirm'),
  });
});

afterEach(() => {
  view.unmount();
  remindersStore.setState({ items: [], dialog: false });
  vi.useRealTimers();
  signInStore.setState({ account: null });
});

describe('TeamsSettings', () => {
  it('shows nothing signed out, only the note while sync is off or the vault locked', async () => {
    signInStore.setState({ account: null });
    teamsStore.getState().set(teamsView([team('owner', [member('me@x.test', 'owner')])]));
    view = render(<TeamsSettings />);
    await settle();
    expect(view.container.textContent).toBe('');
    view.unmount();
    for (const state of [{ enabled: false, unlocked: true }, { enabled: true, unlocked: false }]) {
      sync = state;
      await show(teamsView([team('owner', [member('me@x.test', 'owner')])]));
      expect(text()).toContain('Командні сейфи працюють разом із синхронізацією');
      expect(text()).not.toContain('Ops');
      expect(field('Назва нової команди')).toBeNull();
      view.unmount();
    }
    sync = { enabled: true, unlocked: true };
    await show(teamsView([team('owner', [member('me@x.test', 'owner')])]));
    expect(text()).not.toContain('Командні сейфи працюють разом із синхронізацією');
    expect(text()).toContain('Ops');
    expect(text()).toContain('Ваш код безпеки: MYCO DEMY CODE MYCO.');
  });

  it.each([
    ['the only active owner', false, 'owner', [member('me@x.test', 'owner'), member('other@x.test', 'owner', { status: 'invited' })]],
    ['one of two active owners', true, 'owner', [member('me@x.test', 'owner'), member('other@x.test', 'owner')]],
    ['a member', true, 'member', [member('boss@x.test', 'owner'), member('me@x.test', 'member')]],
  ] as const)('%s: "Вийти з команди" shown: %s', async (_name, shown, role, members) => {
    await show(teamsView([team(role, [...members])]));
    expect(buttons('Вийти з команди').length).toBe(shown ? 1 : 0);
  });

  it.each<[string, TeamViewRow['role'], boolean, boolean]>([
    ['the owner with the key', 'owner', true, true],
    ['the owner still without the key', 'owner', false, false],
    ['an admin', 'admin', true, false],
    ['a member', 'member', true, false],
  ])('the cloud-log visibility box is there for %s: %s', async (_name, role, hasKey, shown) => {
    await show(teamsView([{ ...team(role, [member('me@x.test', role)]), has_key: hasKey }]));
    expect(document.querySelector('[data-testid="team-logs-all"]') !== null).toBe(shown);
  });

  it.each<[string, boolean, unknown, string[][]]>([
    ['turned on, the teams are read again', false, null, []],
    ['turned off, the teams are read again', true, null, []],
    ['refused, a toast and the box as it was', false, { kind: 'auth', message: 'Хмарні журнали потребують входу через Google і синхронізації' }, [['error', 'Хмарні журнали потребують входу через Google і синхронізації']]],
  ])('the cloud-log visibility box %s', async (_name, before, refusal, toastsAfter) => {
    let views = 0;
    const stored = () => teamsView([{ ...team('owner', [member('me@x.test', 'owner')]), logs_all: before }]);
    fakeBackEnd({
      vault_status: () => ({ ...sync, last_sync: null, pending: 0 }),
      teams_view: () => (views++, teamsStore.getState().view),
      sync_now: () => ({ pulled: 0, pushed: 0, conflicts: 0, errors: [], remote_settings: null, last_sync: NOW, vault_gone: false, phase: '', containers: [] }),
      team_logs_visibility: (args) => {
        if (refusal) return Promise.reject(refusal);
        sent.push({ cmd: 'team_logs_visibility', args });
        teamsStore.getState().set(teamsView([{ ...team('owner', [member('me@x.test', 'owner')]), logs_all: args.all as boolean }]));
        return null;
      },
    });
    await show(stored());
    const box = () => document.querySelector<HTMLInputElement>('[data-testid="team-logs-all"] input')!;
    expect(document.querySelector('[data-testid="team-logs-all"]')!.textContent).toBe(
      'Хмарні журнали сесій хостів команди бачать усі учасникиІнакше — лише автор журналу, власник і адміни. Видаляти журнали команди можуть лише власник і адміни.',
    );
    expect(box().checked).toBe(before);
    views = 0;
    await click(box());
    expect(sentOf('team_logs_visibility')).toEqual(refusal ? [] : [{ teamId: TEAM_ID, all: !before }]);
    expect(views > 0).toBe(!refusal);
    expect(box().checked).toBe(refusal ? before : !before);
    expect(toasts()).toEqual(toastsAfter);
  });

  it('an admin sees remove buttons only for members and connect members, never for owners, admins or itself', async () => {
    const members = [
      member('boss@x.test', 'owner'),
      member('adm@x.test', 'admin'),
      member('me@x.test', 'admin'),
      member('mem@x.test', 'member'),
      member('con@x.test', 'connect'),
      member('new@x.test', 'member', { status: 'invited' }),
    ];
    await show(teamsView([team('admin', members)]));
    const removable = members.filter((m) => rowOf(m.email).querySelector('.team-member-remove') !== null).map((m) => m.email);
    expect(removable).toEqual(['mem@x.test', 'con@x.test', 'new@x.test']);
    expect(rowOf('new@x.test').querySelector('.team-member-remove')!.getAttribute('title')).toBe('Скасувати запрошення');
    expect(rowOf('mem@x.test').querySelector('.team-member-remove')!.getAttribute('title')).toBe('Вилучити з команди');
    // nobody's role is a list for an admin
    expect(document.querySelector('.team-role-select')).toBeNull();
  });

  it('an owner changes roles but not its own while the only active owner; "Власник" only for an accepted, permanent member', async () => {
    fakeBackEnd({
      vault_status: () => ({ ...sync, last_sync: null, pending: 0 }),
      teams_view: () => teamsStore.getState().view,
      team_set_role: (args) => void sent.push({ cmd: 'team_set_role', args }),
    });
    const members = [
      member('me@x.test', 'owner'),
      member('tmp@x.test', 'member', { expires_at: NOW + 3600 }),
      member('new@x.test', 'member', { status: 'invited' }),
      member('b@x.test', 'member'),
    ];
    await show(teamsView([team('owner', members)]));
    const list = (email: string) => field<HTMLSelectElement>(`Роль ${email}`);
    expect(list('me@x.test')).toBeNull();
    const ownerOption = (email: string) => [...list(email)!.options].find((o) => o.value === 'owner')!.disabled;
    expect(['tmp@x.test', 'new@x.test', 'b@x.test'].map(ownerOption)).toEqual([true, true, false]);
    setValue(list('b@x.test')!, 'owner');
    await settle();
    expect(text()).toContain('Зробити b@x.test власником «Ops»?');
    await click(button('Зробити власником'));
    expect(sentOf('team_set_role')).toEqual([{ teamId: TEAM_ID, email: 'b@x.test', role: 'owner' }]);
    expect(toasts()).toContainEqual(['ok', 'b@x.test тепер: Власник']);
    view.unmount();

    await show(teamsView([team('owner', [member('me@x.test', 'owner'), member('boss@x.test', 'owner')])]));
    setValue(list('me@x.test')!, 'admin');
    await settle();
    expect(text()).toContain('Перестати бути власником «Ops»?');
    expect(text()).toContain('Ви станете: Адмін.');
  });

  it('an owner inviting an admin gets no term list and sends a null end; an admin cannot offer "admin"', async () => {
    await show(teamsView([team('owner', [member('me@x.test', 'owner')])]));
    const roles = field<HTMLSelectElement>('Роль нового учасника')!;
    expect([...roles.options].map((o) => o.value)).toEqual(['admin', 'member', 'connect']);
    expect(roles.value).toBe('member');
    expect(field('Строк доступу')).not.toBeNull();
    setValue(roles, 'admin');
    expect(field('Строк доступу')).toBeNull();
    expect(button('Запросити').disabled).toBe(true);
    setValue(field<HTMLInputElement>('Email для запрошення')!, '  b@x.test ');
    await click(button('Запросити'));
    expect(sentOf('team_invite')).toEqual([{ teamId: TEAM_ID, email: 'b@x.test', role: 'admin', expiresAt: null }]);
    expect(field<HTMLInputElement>('Email для запрошення')!.value).toBe('');
    expect(toasts()).toContainEqual(['ok', 'Запрошення надіслано b@x.test. Людина побачить його в Zarn (Налаштування → Команди), увійшовши з цим Google-акаунтом.']);
    view.unmount();

    await show(teamsView([team('admin', [member('boss@x.test', 'owner'), member('me@x.test', 'admin')])]));
    expect([...field<HTMLSelectElement>('Роль нового учасника')!.options].map((o) => o.value)).toEqual(['member', 'connect']);
  });

  it.each([
    ['forever', null, ''],
    ['1d', NOW + OFFSET + 86400, ''],
    ['7d', NOW + OFFSET + 604800, ''],
    ['30d', NOW + OFFSET + 2592000, ''],
    ['date', Math.floor(new Date('2027-03-04T05:06').getTime() / 1000) + OFFSET, '2027-03-04T05:06'],
  ])('the invite term %s sends the end %s', async (term, end, date) => {
    await show(teamsView([team('owner', [member('me@x.test', 'owner')])]));
    setValue(field<HTMLInputElement>('Email для запрошення')!, 'b@x.test');
    setValue(field<HTMLSelectElement>('Строк доступу')!, term);
    expect(field('Доступ до') !== null).toBe(term === 'date');
    if (date !== '') setValue(field<HTMLInputElement>('Доступ до')!, date);
    await click(button('Запросити'));
    expect(sentOf('team_invite')).toEqual([{ teamId: TEAM_ID, email: 'b@x.test', role: 'member', expiresAt: end }]);
  });

  it('"До дати…" without a date stops with a red toast and keeps the e-mail', async () => {
    await show(teamsView([team('owner', [member('me@x.test', 'owner')])]));
    setValue(field<HTMLInputElement>('Email для запрошення')!, 'b@x.test');
    setValue(field<HTMLSelectElement>('Строк доступу')!, 'date');
    await click(button('Запросити'));
    expect(sentOf('team_invite')).toEqual([]);
    expect(toasts()).toEqual([['error', 'Вкажіть дату й час кінця доступу']]);
    expect(field<HTMLInputElement>('Email для запрошення')!.value).toBe('b@x.test');
  });

  it.each([
    ['an expired access counts from now plus the server offset', NOW - 5000, NOW + OFFSET + 604800],
    ['a running access counts from its end', NOW + 90000, NOW + 90000 + 604800],
  ])('%s', async (_name, end, extended) => {
    await show(teamsView([team('owner', [member('me@x.test', 'owner'), member('tmp@x.test', 'member', { expires_at: end })])]));
    await click(field<HTMLButtonElement>('Строк доступу tmp@x.test')!);
    expect(text()).toContain('Доступ tmp@x.test до «Ops»');
    expect([...document.querySelectorAll('.z-choose-option span')].map((o) => o.textContent)).toEqual([
      'Ще 24 години', 'Ще 7 днів', 'Ще 30 днів', 'Зробити постійним', 'Завершити зараз…',
    ]);
    await click(option('Ще 7 днів'));
    expect(sentOf('team_set_expiry')).toEqual([{ teamId: TEAM_ID, email: 'tmp@x.test', expiresAt: extended }]);
  });

  it('a changed member key is marked as new; an owner or admin confirms it, a member only sees it', async () => {
    const members = [member('me@x.test', 'owner'), keyChanged(member('b@x.test', 'member')), member('c@x.test', 'member')];
    await show(teamsView([team('owner', members)]));
    expect(rowOf('b@x.test').textContent).toContain('новий код — звірте');
    expect(rowOf('c@x.test').textContent).not.toContain('новий код — звірте');
    expect(buttons('Підтвердити код')).toHaveLength(1);
    await click(button('Підтвердити код'));
    expect(sentOf('team_member_key_confirm')).toEqual([{ teamId: TEAM_ID, email: 'b@x.test' }]);
    view.unmount();

    await show(teamsView([team('member', [member('boss@x.test', 'owner'), member('me@x.test', 'member'), keyChanged(member('b@x.test', 'member'))])]));
    expect(rowOf('b@x.test').textContent).toContain('новий код — звірте');
    expect(buttons('Підтвердити код')).toHaveLength(0);
  });

  it('removing an active member asks, and opens the reminders that name them; leaving removes the user', async () => {
    fakeBackEnd({
      vault_status: () => ({ ...sync, last_sync: null, pending: 0 }),
      teams_view: () => teamsStore.getState().view,
      team_remove_member: (args) => void sent.push({ cmd: 'team_remove_member', args }),
      secret_reminders: () => [{ team_id: TEAM_ID, email: 'b@x.test', host_id: 'h1', host_name: 'web', kind: 'password', created_at: 1 }],
    });
    await show(teamsView([team('owner', [member('me@x.test', 'owner'), member('boss@x.test', 'owner'), member('b@x.test', 'member')])]));
    await click(rowOf('b@x.test').querySelector<HTMLButtonElement>('.team-member-remove')!);
    expect(text()).toContain('Вилучити b@x.test з команди?');
    await click(button('Вилучити'));
    expect(sentOf('team_remove_member')).toEqual([{ teamId: TEAM_ID, email: 'b@x.test', myself: false }]);
    expect(remindersStore.getState().dialog).toBe(true);

    await click(button('Вийти з команди'));
    expect(text()).toContain('Вийти з команди «Ops»?');
    await click(button('Вийти'));
    expect(sentOf('team_remove_member')[1]).toEqual({ teamId: TEAM_ID, email: 'me@x.test', myself: true });
  });

  it('answers an invitation, and the delete confirmation names the other owners', async () => {
    fakeBackEnd({
      vault_status: () => ({ ...sync, last_sync: null, pending: 0 }),
      teams_view: () => teamsStore.getState().view,
      team_answer_invite: (args) => void sent.push({ cmd: 'team_answer_invite', args }),
      team_delete: (args) => void sent.push({ cmd: 'team_delete', args }),
    });
    const invites = [{ team_id: 'T2', invited_by: 'ann@x.test', created_at: NOW, expires_at: NOW + 86400 }];
    await show(teamsViewOf([team('owner', [member('me@x.test', 'owner'), member('boss@x.test', 'owner')])], { invites, server_offset: OFFSET }));
    expect(text()).toContain('ann@x.test запрошує вас до команди');
    expect(text()).toContain('Тимчасовий доступ — до');
    await click(button('Прийняти'));
    expect(sentOf('team_answer_invite')).toEqual([{ teamId: 'T2', accept: true }]);

    await click(button('Видалити команду'));
    expect(document.querySelector('.z-prompt-message')!.textContent).toBe(
      'Усі хости, сніпети й паролі команди буде видалено в усіх учасників. Цю дію не скасувати.\n\n' +
        'Видалити команду може будь-який із власників (2).\n\nУчасники 90 днів бачитимуть, що команду видалили ви (ваш email).',
    );
    await click(buttons('Видалити команду').at(-1)!);
    expect(sentOf('team_delete')).toEqual([{ teamId: TEAM_ID }]);
  });

  it('creates a team with the name as typed and clears the field', async () => {
    await show(teamsView([]));
    const name = field<HTMLInputElement>('Назва нової команди')!;
    expect(name.maxLength).toBe(60);
    setValue(name, '   ');
    expect(button('Створити команду').disabled).toBe(true);
    setValue(name, ' Ops ');
    await click(button('Створити команду'));
    expect(sentOf('team_create')).toEqual([{ name: ' Ops ' }]);
    expect(name.value).toBe('');
  });
});
