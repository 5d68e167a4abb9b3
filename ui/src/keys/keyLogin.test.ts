import { act } from 'react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import type { HostRow } from '../api/records';
import { initLanguage } from '../i18n/tr';
import { dialogActions, dialogStore, type ChooseOptions, type ConfirmOptions } from '../stores/dialogs';
import type { Tab } from '../stores/tabs';
import { fakeBackEnd, type Responder } from '../test/bridge';
import { hostRow } from '../test/hosts';
import { keyRow } from '../test/keys';
import { pageState, resetStores } from '../test/stores';
import { dismissedKeyOffers, dismissKeyOffer, enableKeyLogin, installKey, KEY_OFFER_DISMISSED_KEY, offersKeyLogin } from './keyLogin';

let calls: [string, Record<string, unknown>][];
function backEnd(responders: Record<string, Responder> = {}) {
  calls = [];
  const all: Record<string, Responder> = {
    list_hosts: () => pageState().hosts,
    list_groups: () => [],
    list_snippets: () => [],
    list_tunnels: () => [],
    list_notes: () => [],
    list_variables: () => [],
    ...responders,
  };
  fakeBackEnd(Object.fromEntries(Object.entries(all).map(([cmd, r]) => [cmd, (args: Record<string, unknown>) => (calls.push([cmd, args]), r(args))])));
}
const keyCalls = () => calls.filter(([cmd]) => !cmd.startsWith('list_'));
const settle = () => act(() => new Promise((r) => setTimeout(r, 0)));
const prompt = () => dialogStore.getState().prompts[0] as unknown as (ChooseOptions & ConfirmOptions & { type: string }) | undefined;
async function answer(value: unknown) {
  const first = dialogStore.getState().prompts[0];
  (first.resolve as (v: unknown) => void)(value);
  dialogActions.resolvePrompt();
  await settle();
}
const toasts = () => dialogStore.getState().toasts.map((t) => [t.text, t.tone]);

const tab = (id: string, hostId: string, fields: Partial<Tab> = {}): Tab => ({ id, hostId, status: 'connected', attempt: 0, sftpOpen: false, sessionId: `s-${id}`, ...fields });
const web = hostRow('web', { name: 'Веб', username: 'deploy', hostname: 'web.lan' });
const db = hostRow('db', { name: 'База', username: 'pg', hostname: 'db.lan', auth_type: 'key' });

beforeEach(() => {
  initLanguage('uk');
  resetStores({ hosts: [web, db], tabs: [tab('1', 'web'), tab('2', 'db'), tab('3', 'web')] });
  localStorage.clear();
});
afterEach(() => localStorage.clear());

describe('installing a key through an open tab', () => {
  it('with no connected SSH tab only says so', async () => {
    backEnd();
    resetStores({ hosts: [web], tabs: [tab('1', 'web', { status: 'closed' })] });
    await installKey(keyRow('id_ed25519'));
    expect(calls).toEqual([]);
    expect(dialogStore.getState().prompts).toEqual([]);
    expect(toasts()).toEqual([['Спершу підключіться до сервера — ключ додається через відкриту вкладку', 'error']]);
  });

  it('offers one server per host, then key login; taking it switches the host and reloads the list', async () => {
    backEnd({ key_enable_for_host: () => ({ ...web, auth_type: 'key' }) });
    const done = installKey(keyRow('id_ed25519'));
    await settle();
    expect(prompt()).toMatchObject({
      type: 'choose',
      title: 'Додати ключ «id_ed25519» на сервер',
      message: 'Відкритий ключ буде дописано в ~/.ssh/authorized_keys на сервері. Приватний ключ лишається на цьому ПК.',
      options: [
        { value: 'web', label: 'Веб', hint: 'deploy@web.lan' },
        { value: 'db', label: 'База', hint: 'pg@db.lan' },
      ],
    });
    await answer('web');
    expect(prompt()).toMatchObject({
      type: 'choose',
      title: 'Входити на «Веб» цим ключем?',
      options: [
        { value: 'enable', label: 'Додати й входити ключем', hint: 'Zarn перевірить вхід і прибере збережений пароль' },
        { value: 'add', label: 'Лише додати', hint: 'Вхід хоста не зміниться' },
      ],
    });
    await answer('enable');
    await done;
    expect(keyCalls()).toEqual([['key_enable_for_host', { sessionId: 's-1', hostId: 'web', keyPath: '/home/u/.ssh/id_ed25519' }]]);
    expect(calls.map(([c]) => c)).toContain('list_hosts');
    expect(toasts()).toEqual([['Готово: «Веб» тепер входить ключем id_ed25519', 'ok']]);
  });

  it.each([
    ['a plain key, "only add", newly added', keyRow('id_ed25519'), 'web', true, 'Ключ додано на «Веб». Щоб входити ним — у вікні хоста виберіть «Приватний ключ» і цей файл.'],
    ['a plain key, "only add", already there', keyRow('id_ed25519'), 'web', false, 'На «Веб» цей ключ уже був'],
    ['a passphrase key: no login question', keyRow('work', { encrypted: true }), 'web', true, 'Ключ додано на «Веб». Щоб входити ним — у вікні хоста виберіть «Приватний ключ» і цей файл.'],
    ['a host that logs in with a key already: no login question', keyRow('id_ed25519'), 'db', false, 'На «База» цей ключ уже був'],
  ])('%s', async (_, key, hostId, added, text) => {
    backEnd({ ssh_key_install: () => added });
    const done = installKey(key);
    await settle();
    await answer(hostId);
    const asked = !key.encrypted && hostId === 'web';
    if (asked) await answer('add');
    await done;
    expect(keyCalls()).toEqual([['ssh_key_install', { sessionId: hostId === 'web' ? 's-1' : 's-2', path: key.path }]]);
    expect(toasts()).toEqual([[text, 'ok']]);
  });

  it.each([
    ['the server choice', 1],
    ['the login question', 2],
  ])('dismissing %s calls nothing', async (_, at) => {
    backEnd();
    const done = installKey(keyRow('id_ed25519'));
    await settle();
    if (at === 2) await answer('web');
    await answer(null);
    await done;
    expect(calls).toEqual([]);
    expect(toasts()).toEqual([]);
  });

  it('a refusal of the back end is an error toast', async () => {
    backEnd({
      ssh_key_install: () => {
        throw { kind: 'invalid', message: 'Не вдалося додати ключ на сервер: диск повний' };
      },
    });
    const done = installKey(keyRow('id_ed25519', { encrypted: true }));
    await settle();
    await answer('db');
    await done;
    expect(toasts()).toEqual([['Не вдалося додати ключ на сервер: диск повний', 'error']]);
  });
});

describe('the key-login offer of a tab', () => {
  const team = { id: 't1', name: 'Ops', role: 'member', has_key: true } as const;
  const connect = { ...team, role: 'connect' } as const;
  it.each<[string, Partial<Tab>, Partial<HostRow>, string[], boolean]>([
    ['a connected personal password host', {}, {}, [], true],
    ['a key host', {}, { auth_type: 'key' }, [], false],
    ['an agent host', {}, { auth_type: 'agent' }, [], false],
    ['a telnet host', {}, { kind: 'telnet' }, [], false],
    ['a tab still connecting', { status: 'connecting', sessionId: undefined }, {}, [], false],
    ['a dismissed host', {}, {}, ['web'], false],
    ['a team host of a member', {}, { team_id: 't1' }, [], true],
  ])('%s: %s', (_, tabFields, hostFields, dismissed, shown) => {
    expect(offersKeyLogin(tab('1', 'web', tabFields), { ...web, ...hostFields }, dismissed, [team])).toBe(shown);
  });

  it('is not made to a connect-only member of the host’s team', () => {
    expect(offersKeyLogin(tab('1', 'web'), { ...web, team_id: 't1' }, [], [connect])).toBe(false);
  });

  it('asks, then switches the host to the program’s own key and reloads the hosts', async () => {
    backEnd({ key_enable_for_host: () => ({ ...web, auth_type: 'key' }) });
    const done = enableKeyLogin('s-1', web);
    await settle();
    expect(prompt()).toMatchObject({
      type: 'confirm',
      title: 'Входити без пароля?',
      message:
        'Zarn додасть свій ключ на Веб (у ~/.ssh/authorized_keys), перевірить вхід за ключем і переключить хост на нього. Збережений пароль для цього хоста буде видалено.',
      confirmLabel: 'Увімкнути',
    });
    await answer(true);
    await done;
    expect(keyCalls()).toEqual([['key_enable_for_host', { sessionId: 's-1', hostId: 'web', keyPath: null }]]);
    expect(calls.map(([c]) => c)).toContain('list_hosts');
    expect(toasts()).toEqual([['Готово — далі вхід без пароля', 'ok']]);
  });

  it('declined it calls nothing; a failure is an error toast', async () => {
    backEnd({
      key_enable_for_host: () => {
        throw { kind: 'connection', message: 'Ключ додано, але сервер не пускає за ключем (ні)' };
      },
    });
    let done = enableKeyLogin('s-1', web);
    await settle();
    await answer(false);
    await done;
    expect(calls).toEqual([]);
    done = enableKeyLogin('s-1', web);
    await settle();
    await answer(true);
    await done;
    expect(toasts()).toEqual([['Ключ додано, але сервер не пускає за ключем (ні)', 'error']]);
  });

  it('keeps the dismissed hosts in local storage, each once; damaged storage counts as none', () => {
    dismissKeyOffer('web');
    dismissKeyOffer('db');
    dismissKeyOffer('web');
    expect(JSON.parse(localStorage.getItem(KEY_OFFER_DISMISSED_KEY)!)).toEqual(['web', 'db']);
    localStorage.setItem(KEY_OFFER_DISMISSED_KEY, '{oops');
    expect(dismissedKeyOffers()).toEqual([]);
  });
});
