// The sync indicator and the sync section as the user meets them, against a stand-in back end.
import { act } from 'react';
import { afterEach, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import type { VaultStatus } from '../api/records';
import { initLanguage } from '../i18n/tr';
import { dialogStore } from '../stores/dialogs';
import { settingsStore } from '../stores/settings';
import { signInStore } from '../stores/signin';
import { fakeBackEnd } from '../test/bridge';
import { render, type Rendered } from '../test/render';
import { resetStores } from '../test/stores';
import { SyncIndicator } from '../views/hosts/SyncIndicator';
import { SyncSection } from '../views/settings/SyncSection';
import { syncStore, type SyncState } from './syncStore';

beforeAll(() => initLanguage('uk'));

const ON: VaultStatus = { enabled: true, unlocked: true, last_sync: null, pending: 0 };
let view: Rendered;
let calls: string[];
let deleteAsked: number;
const settle = () => act(() => new Promise((r) => setTimeout(r, 0)));
const button = (text: string) => [...view.container.querySelectorAll<HTMLButtonElement>('button')].find((b) => b.textContent?.trim() === text);
const click = (el: HTMLElement | undefined) => act(async () => el!.click());
const answerPrompt = (yes: boolean) => act(async () => (dialogStore.getState().prompts[0] as unknown as { resolve: (v: boolean) => void }).resolve(yes));

beforeEach(() => {
  resetStores();
  signInStore.setState({ ready: true, configured: true, account: { email: 'anna@example.com', name: 'Anna' }, guest: false });
  syncStore.setState({ status: { ...ON }, syncing: false, lastError: null, lastWarnings: [] });
  deleteAsked = 0;
  calls = fakeBackEnd({
    vault_status: () => ({ ...ON, enabled: false, unlocked: false }),
    sync_set_enabled: () => null,
    vault_probe: () => true,
    vault_lock: () => null,
    vault_new_recovery: () => ({ recovery_key: 'ZARN-AAAAA' }),
    teams_view: () => ({ teams: [], invites: [], my_code: null, server_offset: 0, deleted: [] }),
  });
});
afterEach(() => view.unmount());

describe('SyncIndicator', () => {
  it.each<[string, Partial<SyncState>, string | null]>([
    ['sync off', { status: { ...ON, enabled: false } }, null],
    ['signed out', { status: null }, null],
    ['a run under way', { syncing: true }, 'Синхронізація…'],
    ['the vault locked', { status: { ...ON, unlocked: false } }, 'Сейф заблоковано — натисніть, щоб розблокувати'],
    ['a failed run', { lastError: 'Сервер недоступний' }, 'Помилка синхронізації: Сервер недоступний'],
    ['synced', {}, 'Синхронізовано'],
  ])('with %s is titled %s', (_name, state, title) => {
    syncStore.setState(state);
    view = render(<SyncIndicator />);
    expect(view.container.querySelector('button')?.title ?? null).toBe(title);
  });

  it.each<[string, Partial<SyncState>, unknown, boolean]>([
    ['locked, opens the unlock dialog', { status: { ...ON, unlocked: false } }, { kind: 'unlock' }, false],
    ['unlocked, opens the settings window', {}, null, true],
  ])('when %s', async (_name, state, dialog, settingsOpen) => {
    settingsStore.getState().setOpen(false);
    syncStore.setState(state);
    view = render(<SyncIndicator />);
    await click(view.container.querySelector('button')!);
    expect([dialogStore.getState().vault, settingsStore.getState().open]).toEqual([dialog, settingsOpen]);
  });
});

describe('SyncSection', () => {
  const mount = () => (view = render(<SyncSection onDeleteAccount={() => deleteAsked++} />));
  const text = () => view.container.querySelector('.sync-status-text')?.textContent ?? null;

  it.each<[string, Partial<SyncState>, string | null, string | undefined]>([
    ['sync off', { status: { ...ON, enabled: false } }, null, undefined],
    ['synced with changes waiting', { status: { ...ON, last_sync: Math.floor(Date.now() / 1000) - 5, pending: 2 } }, 'Синхронізовано щойно · очікують відправки: 2', 'Зараз'],
    ['never synced', {}, 'Ще не синхронізовано', 'Зараз'],
    ['a failed run', { lastError: 'Сервер недоступний' }, 'Сервер недоступний', 'Зараз'],
    ['a run under way', { syncing: true }, 'Синхронізація…', 'Зараз'],
    ['the vault locked', { status: { ...ON, unlocked: false } }, "Сейф заблоковано на цьому комп'ютері", 'Розблокувати'],
  ])('with %s shows %s', (_name, state, line, action) => {
    syncStore.setState(state);
    mount();
    expect(text()).toBe(line);
    const b = [...view.container.querySelectorAll<HTMLButtonElement>('.sync-status button')].map((x) => [x.textContent?.replace('↻', '').trim(), x.disabled]);
    expect(b).toEqual(action ? [[action, state.syncing === true]] : []);
  });

  it('lists the first three warnings of the last run', () => {
    syncStore.setState({ lastWarnings: ['w1', 'w2', 'w3', 'w4'] });
    mount();
    expect([...view.container.querySelectorAll('.sync-warnings li')].map((li) => li.textContent)).toEqual(['w1', 'w2', 'w3']);
  });

  it('turns sync off and reads the status again', async () => {
    mount();
    await click(view.container.querySelector<HTMLButtonElement>('[role="switch"]')!);
    await settle();
    expect(calls).toEqual(['sync_set_enabled', 'vault_status']);
    expect(syncStore.getState().status?.enabled).toBe(false);
  });

  it.each([
    [true, 'unlock'],
    [false, 'create'],
  ])('turning sync on with a vault on the service %s opens the %s dialog', async (exists, kind) => {
    syncStore.setState({ status: { ...ON, enabled: false, unlocked: false } });
    fakeBackEnd({ vault_probe: () => exists });
    mount();
    await click(view.container.querySelector<HTMLButtonElement>('[role="switch"]')!);
    await settle();
    expect(dialogStore.getState().vault).toEqual({ kind });
  });

  it('makes a new recovery key after the question and shows it', async () => {
    mount();
    await click(button('Новий ключ відновлення'));
    expect(calls).not.toContain('vault_new_recovery');
    await answerPrompt(true);
    await settle();
    expect(dialogStore.getState().vault).toEqual({ kind: 'recovery-key', key: 'ZARN-AAAAA', fresh: false });
  });

  it('forgets the vault key on this computer with its toast', async () => {
    mount();
    await click(button("Не пам'ятати на цьому ПК"));
    await settle();
    expect(calls).toEqual(['vault_lock', 'vault_status']);
    expect(dialogStore.getState().toasts.map((t) => t.text)).toEqual(["Ключ сейфу забуто на цьому комп'ютері — наступного разу знадобиться майстер-пароль"]);
  });

  it('reads the teams view again before the account deletion opens', async () => {
    mount();
    await click(button('Видалити акаунт і дані на сервері'));
    await settle();
    expect([calls, deleteAsked]).toEqual([['teams_view'], 1]);
  });
});
