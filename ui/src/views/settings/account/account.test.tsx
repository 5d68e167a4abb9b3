// The account page as the user meets it, on a faked back end: the card and its sign-outs, the
// guest card, the devices list and the account-deletion dialog with its sorting of the teams.
import { act } from 'react';
import { afterEach, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import type { DeviceInfo, TeamViewRow } from '../../../api/records';
import { initLanguage } from '../../../i18n/tr';
import { catalogueStore } from '../../../stores/catalogue';
import { dialogActions, dialogStore } from '../../../stores/dialogs';
import { signInStore } from '../../../stores/signin';
import { tabActions, tabStore } from '../../../stores/tabStore';
import { syncStore } from '../../../sync/syncStore';
import { teamsStore } from '../../../teams/teamsStore';
import { fakeBackEnd, type Responder } from '../../../test/bridge';
import { render, type Rendered } from '../../../test/render';
import { resetStores } from '../../../test/stores';
import { member, team, teamsViewOf } from '../../../test/teams';
import { AccountSettings } from './AccountSettings';
import { classifyTeams, lastSeenText } from './accountText';
import { DeleteAccountDialog } from './DeleteAccountDialog';

beforeAll(() => initLanguage('uk'));

const ME = { email: 'Anna@Example.invalid', name: 'Anna' };
const NOW = 1_800_000_000;
const device = (id: number, fields: Partial<DeviceInfo> = {}): DeviceInfo => ({
  id, device: `PC ${id}`, os: 'linux', app_version: '1.4.0', ip: '127.0.0.1', created_at: NOW - 86_400 * 3, last_seen_at: NOW - 600, current: false, ...fields,
});

let view: Rendered | null = null;
let calls: string[];
let args: Record<string, Record<string, unknown>[]>;
let closed: number;

function backEnd(responders: Record<string, Responder>) {
  args = {};
  const recorded = Object.fromEntries(
    Object.entries(responders).map(([cmd, respond]) => [cmd, (a: Record<string, unknown>) => ((args[cmd] ??= []).push(a), respond(a))]),
  );
  calls = fakeBackEnd(recorded);
}
const settle = () => act(() => new Promise((r) => setTimeout(r, 0)));
const text = () => view!.container.textContent ?? '';
const buttons = (label: string) => [...view!.container.querySelectorAll<HTMLButtonElement>('button')].filter((b) => b.textContent?.trim() === label);
const click = async (el: HTMLElement) => {
  await act(async () => el.click());
  await settle();
};
// Answers the question standing first; answers its title.
const answer = async (yes: boolean) => {
  await settle();
  const prompt = dialogStore.getState().prompts[0] as { title: string; resolve: (v: boolean) => void } | undefined;
  if (!prompt) return null;
  await act(async () => {
    prompt.resolve(yes);
    dialogActions.resolvePrompt();
  });
  await settle();
  return prompt.title;
};
const toasts = () => dialogStore.getState().toasts.map((t) => [t.text, t.tone]);

beforeEach(() => {
  resetStores();
  teamsStore.getState().set(teamsViewOf([]));
  signInStore.setState({ ready: true, configured: true, account: ME, guest: false });
  closed = 0;
});
afterEach(() => {
  view?.unmount();
  view = null;
});

const page = async () => {
  view = render(<AccountSettings closeSettings={() => (closed += 1)} />);
  await settle();
};

describe('the account card', () => {
  const signOutBackEnd = (syncOn: boolean) => {
    syncStore.setState({ status: { enabled: syncOn, unlocked: true, last_sync: null, pending: 0 } });
    backEnd({
      devices_list: () => [device(1, { current: true })],
      sync_sign_out: () => 0,
      auth_logout: () => null,
      list_hosts: () => [],
      list_groups: () => [],
    });
  };

  it.each<[string, boolean, boolean | null, (string | null)[], boolean | null]>([
    ['declined at the first question changes nothing', true, null, ['Вийти з акаунта?', null], null],
    ['with sync off asks once and keeps the local data', false, false, ['Вийти з акаунта?', null], false],
    ['with sync on, kept', true, false, ['Вийти з акаунта?', 'Синхронізовані хости на цьому комп\'ютері'], false],
    ['with sync on, removed from this computer', true, true, ['Вийти з акаунта?', 'Синхронізовані хости на цьому комп\'ютері'], true],
  ])('signs out: %s', async (_what, syncOn, second, titles, removeLocal) => {
    signOutBackEnd(syncOn);
    tabActions.openTab('h1');
    await page();
    expect(text()).toContain('Anna@Example.invalid');
    expect(view!.container.querySelector('.account-badge')!.textContent).toBe('A');
    await click(buttons('Вийти')[0]);
    const asked = [await answer(removeLocal !== null), second === null ? await answer(false) : await answer(second)];
    expect(asked).toEqual(titles);
    if (removeLocal === null) {
      expect(signInStore.getState().account).toEqual(ME);
      expect(tabStore.getState().tabs).toHaveLength(1);
      expect(calls).not.toContain('sync_sign_out');
      return;
    }
    expect(args.sync_sign_out).toEqual([{ removeLocal }]);
    expect(calls.includes('list_hosts')).toBe(removeLocal);
    expect(calls).toContain('auth_logout');
    expect(tabStore.getState().tabs).toEqual([]);
    expect(closed).toBe(1);
    expect(signInStore.getState().account).toBeNull();
    expect(syncStore.getState().status).toBeNull();
  });

  it.each<[string, Responder, boolean]>([
    ['succeeds: the account is cleared without a logout call', () => 4, true],
    ['fails: the account and the tabs stay', () => Promise.reject({ kind: 'server', message: 'Сервер: HTTP 503' }), false],
  ])('signs out everywhere when the service %s', async (_what, revoke, ok) => {
    backEnd({ devices_list: () => [], auth_revoke_all: revoke, auth_logout: () => null });
    tabActions.openTab('h1');
    await page();
    await click(view!.container.querySelector<HTMLButtonElement>('.account-link')!);
    expect(await answer(true)).toBe('Вийти на всіх пристроях?');
    expect(signInStore.getState().account).toEqual(ok ? null : ME);
    expect(tabStore.getState().tabs).toHaveLength(ok ? 0 : 1);
    expect(closed).toBe(ok ? 1 : 0);
    expect(calls).not.toContain('auth_logout');
    expect(toasts()).toEqual([ok ? ['Відкликано сесій: 4', 'ok'] : ['Сервер: HTTP 503', 'error']]);
  });

  it.each<[string, () => unknown, boolean, unknown[]]>([
    ['hands the account to the sign-in store', () => ME, true, []],
    ['says nothing when cancelled', () => Promise.reject({ kind: 'cancelled', message: '' }), false, []],
    ['shows any other failure as an error toast', () => Promise.reject({ kind: 'network', message: 'мережа недоступна' }), false, [['мережа недоступна', 'error']]],
  ])('in guest mode %s', async (_what, login, signedIn, shown) => {
    signInStore.setState({ account: null, guest: true });
    let finish: (() => void) | null = null;
    backEnd({ auth_login: () => new Promise<void>((r) => (finish = r)).then(login), auth_cancel: () => null, devices_list: () => [] });
    await page();
    expect(text()).toContain('Гостьовий режим');
    expect(view!.container.querySelector('[data-devices]')).toBeNull();
    await click(buttons('Увійти через Google')[0]);
    // While the browser sign-in runs the button cancels it.
    await click(buttons('Скасувати')[0]);
    expect(calls).toEqual(['auth_login', 'auth_cancel']);
    await act(async () => finish!());
    await settle();
    expect(signInStore.getState().account).toEqual(signedIn ? ME : null);
    expect(toasts()).toEqual(shown);
    expect(buttons('Увійти через Google')).toHaveLength(signedIn ? 0 : 1);
  });

  it('shows nothing in a build that cannot sign in', async () => {
    signInStore.setState({ configured: false });
    backEnd({});
    await page();
    expect(text()).toBe('');
    expect(calls).toEqual([]);
  });
});

describe('the devices list', () => {
  it.each<[number, number, number]>([
    [119, 0, 0],
    [120, 2, 0],
    [3_599, 59, 0],
    [3_600, 1, 1],
    [86_399, 23, 1],
    [86_400, 1, 2],
  ])('calls a device seen %i s ago by its time', (ago, n, unit) => {
    const expected = [n === 0 ? 'активний зараз' : `${n} хв тому`, `${n} год тому`, `${n} дн. тому`][unit];
    expect(lastSeenText(NOW - ago, NOW)).toBe(expected);
  });

  it.each<[number, boolean]>([
    [1, false],
    [2, true],
  ])('with %i other devices offers sign-out of all others: %s', async (others, offered) => {
    backEnd({ devices_list: () => [device(1, { current: true, last_seen_at: 0 }), ...Array.from({ length: others }, (_, i) => device(i + 2))] });
    await page();
    expect(buttons('Вийти на всіх, крім цього')).toHaveLength(offered ? 1 : 0);
    const rows = [...view!.container.querySelectorAll('.device-row')];
    expect(rows[0].textContent).toContain('цей пристрій');
    expect(rows[0].querySelector('.device-detail')!.textContent).toMatch(/^активний зараз · 127\.0\.0\.1 · Zarn 1\.4\.0 · вхід /);
    expect(rows.map((r) => r.querySelector('.device-revoke') !== null)).toEqual([false, ...Array(others).fill(true)]);
  });

  it('revokes one device after asking, and all others, keeping this one', async () => {
    let finishRevoke: (() => void) | null = null;
    backEnd({
      devices_list: () => [device(1, { current: true }), device(2, { device: 'Laptop', os: 'linux' }), device(3)],
      device_revoke: () => new Promise((r) => (finishRevoke = () => r(null))),
      devices_revoke_others: () => 1,
    });
    await page();
    await click(view!.container.querySelector<HTMLButtonElement>('[data-device="2"] .device-revoke')!);
    expect(await answer(true)).toBe('Вийти на «Laptop (Linux)»?');
    expect(args.device_revoke).toEqual([{ id: 2 }]);
    // While one revoke runs every other sign-out waits.
    expect([...view!.container.querySelectorAll<HTMLButtonElement>('.device-revoke')].map((b) => b.disabled)).toEqual([true, true]);
    await act(async () => finishRevoke!());
    await settle();
    expect([...view!.container.querySelectorAll('.device-row')].map((r) => r.getAttribute('data-device'))).toEqual(['1', '3']);
    expect(buttons('Вийти на всіх, крім цього')).toHaveLength(0);
    expect(calls.filter((c) => c === 'devices_list')).toHaveLength(1);
  });

  it('signs out all other devices and keeps only this one', async () => {
    backEnd({ devices_list: () => [device(1, { current: true }), device(2), device(3)], devices_revoke_others: () => 2 });
    await page();
    await click(buttons('Вийти на всіх, крім цього')[0]);
    expect(await answer(true)).toBe('Вийти на всіх інших пристроях?');
    expect([...view!.container.querySelectorAll('.device-row')].map((r) => r.getAttribute('data-device'))).toEqual(['1']);
    expect(toasts()).toEqual([['Відкликано сесій: 2', 'ok']]);
  });

  it('shows a failed load in place of the list, and a failed refresh above the list shown', async () => {
    let fail = true;
    backEnd({ devices_list: () => (fail ? Promise.reject({ kind: 'network', message: 'мережа недоступна' }) : [device(1, { current: true })]) });
    await page();
    expect(view!.container.querySelector('[role="alert"]')!.textContent).toBe('мережа недоступна');
    expect(view!.container.querySelector('.devices-list')).toBeNull();
    fail = false;
    await click(view!.container.querySelector<HTMLButtonElement>('.account-refresh')!);
    expect(view!.container.querySelectorAll('.device-row')).toHaveLength(1);
    fail = true;
    await click(view!.container.querySelector<HTMLButtonElement>('.account-refresh')!);
    expect(view!.container.querySelector('[role="alert"]')).not.toBeNull();
    expect(view!.container.querySelectorAll('.device-row')).toHaveLength(1);
  });
});

describe('deleting the account', () => {
  const mine = (id: string, members: ReturnType<typeof member>[], fields: Partial<TeamViewRow> = {}) =>
    team(id, { role: 'owner', members: [member(ME.email.toLowerCase(), { role: 'owner' }), ...members], ...fields });
  const soon = NOW + 3_600;

  it.each<[string, TeamViewRow, 'alone' | 'shared' | 'choose' | 'memberOf', string[]]>([
    ['no one else', mine('t', []), 'alone', []],
    ['only invited others, an invited owner among them', mine('t', [member('b@x.invalid', { status: 'invited', role: 'owner' })]), 'alone', []],
    ['another owner', mine('t', [member('b@x.invalid', { role: 'owner' })]), 'shared', []],
    ['others who all expire', mine('t', [member('b@x.invalid', { expires_at: soon }), member('c@x.invalid', { role: 'admin', expires_at: soon })]), 'choose', []],
    [
      'permanent others, by role',
      mine('t', [member('c@x.invalid', { role: 'connect' }), member('m@x.invalid'), member('a@x.invalid', { role: 'admin' }), member('e@x.invalid', { expires_at: soon })]),
      'choose',
      ['a@x.invalid', 'm@x.invalid', 'c@x.invalid'],
    ],
    ['a team the user is an admin of', team('t', { role: 'admin', members: [member('b@x.invalid', { role: 'owner' })] }), 'memberOf', []],
  ])('sorts a team with %s', (_what, t, where, candidates) => {
    const plan = classifyTeams([t], ME.email);
    const placed = { alone: plan.alone.length, shared: plan.shared.length, choose: plan.choose.length, memberOf: plan.memberOf };
    expect(placed).toEqual({ alone: 0, shared: 0, choose: 0, memberOf: 0, [where]: 1 });
    if (where === 'choose') expect(plan.choose[0].candidates).toEqual(candidates);
  });

  const dialog = async () => {
    let gone = 0;
    view = render(<DeleteAccountDialog onClose={() => (gone += 1)} onDone={() => (closed += 1)} />);
    await settle();
    return () => gone;
  };
  const selects = () => [...document.querySelectorAll<HTMLSelectElement>('[data-delete-account] select')];
  const pick = (s: HTMLSelectElement, value: string) =>
    act(() => {
      s.value = value;
      s.dispatchEvent(new Event('change', { bubbles: true }));
    });
  const removeButton = () => [...document.querySelectorAll<HTMLButtonElement>('button')].find((b) => b.textContent === 'Видалити назавжди')!;

  it('lets a sole owner whose other members all expire only delete the team, and lists the rest by kind', async () => {
    teamsStore.getState().set(
      teamsViewOf([
        mine('temp', [member('b@x.invalid', { expires_at: soon })], { name: 'Тимчасова' }),
        mine('solo', [member('i@x.invalid', { status: 'invited' })], { name: 'Сама' }),
        mine('co', [member('o@x.invalid', { role: 'owner' })], { name: 'Спільна' }),
      ]),
    );
    backEnd({ account_delete: () => null });
    const gone = await dialog();
    const body = document.querySelector('[data-delete-account]')!;
    expect([...selects()[0].options].map((o) => o.textContent)).toEqual(['— виберіть —', 'Видалити команду']);
    expect(body.textContent).toContain('Передати нікому');
    expect(body.querySelector('[data-alone]')!.textContent).toContain('«Сама»');
    expect(body.querySelector('[data-shared]')!.textContent).toContain('«Спільна»');
    expect(selects()).toHaveLength(1);
    expect(removeButton().disabled).toBe(true);
    pick(selects()[0], 'delete');
    expect(removeButton().disabled).toBe(false);
    await click(removeButton());
    expect(args.account_delete).toEqual([{ teams: { temp: { action: 'delete' } } }]);
    expect([gone(), closed, signInStore.getState().account]).toEqual([1, 1, null]);
    expect(toasts()).toEqual([['Акаунт і дані на сервері видалено', 'ok']]);
  });

  it('opens from the danger zone of the page on the teams view read again, and closes without deleting', async () => {
    backEnd({ devices_list: () => [], teams_view: () => teamsViewOf([mine('fresh', [member('b@x.invalid')], { name: 'Свіжа' })]) });
    await page();
    await click(buttons('Видалити акаунт і дані на сервері')[0]);
    expect(calls).toContain('teams_view');
    expect(document.querySelector('[data-choose-team="fresh"]')!.textContent).toContain('«Свіжа»');
    await click([...document.querySelectorAll<HTMLButtonElement>('.z-dialog button')].find((b) => b.textContent === 'Скасувати')!);
    expect(document.querySelector('[data-delete-account]')).toBeNull();
    expect([calls.includes('account_delete'), closed, signInStore.getState().account]).toEqual([false, 0, ME]);
  });

  it('passes a team to a chosen member, and a refusal stays in the dialog with the button enabled again', async () => {
    teamsStore.getState().set(teamsViewOf([mine('t', [member('b@x.invalid')])]));
    backEnd({ account_delete: () => Promise.reject({ kind: 'server', message: 'Сервер: HTTP 409' }), teams_view: () => teamsViewOf([mine('t', [member('b@x.invalid')])]) });
    const gone = await dialog();
    pick(selects()[0], 'transfer:b@x.invalid');
    await click(removeButton());
    expect(args.account_delete).toEqual([{ teams: { t: { action: 'transfer', to: 'b@x.invalid' } } }]);
    expect(document.querySelector('[data-delete-account] [role="alert"]')!.textContent).toBe('Сервер: HTTP 409');
    expect(calls).toContain('teams_view');
    expect([gone(), removeButton().disabled, signInStore.getState().account]).toEqual([0, false, ME]);
  });
});

// Nothing else of the page is touched by these flows.
afterEach(() => {
  expect(catalogueStore.getState().hosts).toEqual([]);
});
