// The sync loop on a fake clock against a stand-in back end: which triggers run `sync_now` and
// when, what a run refuses, and what each kind of report does to the page.
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { AUDIT_PENDING, __receiveForTest } from '../api/ipc';
import type { SyncReport, VaultStatus } from '../api/records';
import { initLanguage } from '../i18n/tr';
import { LOCAL_CHANGE_EVENT } from '../stores/catalogue';
import { dialogStore } from '../stores/dialogs';
import { defaultSettings, settingsStore } from '../stores/settings';
import { signInStore } from '../stores/signin';
import { emptyTeamsView, teamsStore } from '../teams/teamsStore';
import { fakeBackEnd } from '../test/bridge';
import { resetStores } from '../test/stores';
import { lastSyncText, runSync, startSyncLoop, syncFollowAccount, syncStore } from './syncStore';

beforeAll(() => initLanguage('uk'));

const ON: VaultStatus = { enabled: true, unlocked: true, last_sync: null, pending: 0 };
const report = (fields: Partial<SyncReport> = {}): SyncReport => ({
  pulled: 0, pushed: 0, conflicts: 0, errors: [], remote_settings: null, last_sync: 1, vault_gone: false, teams: null, team_ended: [], ...fields,
});

let calls: string[];
let status: VaultStatus;
let answer: () => unknown;
let sent: unknown[];
let stop: () => void = () => undefined;

const advance = (ms: number) => vi.advanceTimersByTimeAsync(ms);
const runs = () => calls.filter((c) => c === 'sync_now').length;
const toasts = () => dialogStore.getState().toasts.map((t) => [t.text, t.tone]);
// Starts the loop and lets its first run (when sync is on and unlocked) finish.
async function startLoop() {
  stop = startSyncLoop();
  await advance(0);
}

beforeEach(() => {
  vi.useFakeTimers();
  resetStores();
  settingsStore.setState(defaultSettings());
  teamsStore.getState().set(emptyTeamsView());
  syncStore.setState({ status: null, syncing: false, lastError: null, lastWarnings: [] });
  signInStore.setState({ ready: true, configured: true, account: { email: 'anna@example.com', name: 'Anna' }, guest: false });
  status = { ...ON };
  answer = () => report();
  sent = [];
  calls = fakeBackEnd({
    vault_status: () => status,
    sync_now: (args) => (sent.push(args.settings), answer()),
    list_hosts: () => [],
    list_groups: () => [],
    list_snippets: () => [],
    list_tunnels: () => [],
    list_notes: () => [],
    list_variables: () => [],
  });
});
afterEach(() => {
  stop();
  stop = () => undefined;
  vi.useRealTimers();
});

describe('the sync loop', () => {
  it('runs once at start with the synced preferences, then every minute', async () => {
    await startLoop();
    expect(runs()).toBe(1);
    expect(Object.keys(sent[0] as object)).toEqual(['themeId', 'fontId', 'fontSize', 'lineHeight', 'highlight', 'hlRules', 'hlOff', 'customThemes', 'copyOnSelect', 'rightClickPaste', 'workspaces']);
    await advance(59_999);
    expect(runs()).toBe(1);
    await advance(1);
    expect(runs()).toBe(2);
  });

  it.each([
    ['a local change', 2000, () => window.dispatchEvent(new Event(LOCAL_CHANGE_EVENT))],
    ['a synced preference', 2000, () => settingsStore.getState().set({ themeId: 'dracula' })],
    ['a window focus', 300, () => window.dispatchEvent(new Event('focus'))],
    ['an audit upload waiting', 3000, () => __receiveForTest([['e', AUDIT_PENDING, null]])],
  ])('runs %s later by %i ms', async (_name, delay, fire) => {
    await startLoop();
    fire();
    await advance(delay - 1);
    expect(runs()).toBe(1);
    await advance(1);
    expect(runs()).toBe(2);
  });

  it('gives ten synced-preference changes within 2 s one run, 2 s after the last', async () => {
    await startLoop();
    for (let i = 0; i < 10; i++) {
      settingsStore.getState().set({ fontSize: 12 + i });
      await advance(200);
    }
    // The last change was 200 ms ago.
    await advance(1799);
    expect(runs()).toBe(1);
    await advance(1);
    expect(runs()).toBe(2);
    expect((sent[1] as { fontSize: number }).fontSize).toBe(21);
  });

  it.each([
    ['a preference kept on this computer', () => settingsStore.getState().set({ notifyAfter: 5 })],
    ['a trigger while sync is off', () => (syncStore.setState({ status: { ...ON, enabled: false } }), window.dispatchEvent(new Event('focus')))],
  ])('schedules nothing for %s', async (_name, fire) => {
    await startLoop();
    fire();
    await advance(59_000);
    expect(runs()).toBe(1);
  });

  it('schedules nothing for the preferences a run pulls, and leaves keys outside the synced set alone', async () => {
    answer = () => report({ remote_settings: { fontSize: 19, themeId: 'nord', notifyAfter: 99, editor: 'vim' } });
    await startLoop();
    const s = settingsStore.getState();
    expect([s.fontSize, s.themeId, s.notifyAfter, s.editor]).toEqual([19, 'nord', 30, 'system']);
    await advance(59_000);
    expect(runs()).toBe(1);
  });

  it('with the vault locked at start opens the unlock dialog and tries no run', async () => {
    status = { ...ON, unlocked: false };
    await startLoop();
    expect(dialogStore.getState().vault).toEqual({ kind: 'unlock' });
    window.dispatchEvent(new Event(LOCAL_CHANGE_EVENT));
    await advance(120_000);
    expect(runs()).toBe(0);
  });

  it('with sync off opens no dialog and tries no run', async () => {
    status = { ...ON, enabled: false, unlocked: false };
    await startLoop();
    await advance(120_000);
    expect([runs(), dialogStore.getState().vault]).toEqual([0, null]);
  });

  it('runs while an account is signed in and ends when it is cleared', async () => {
    stop = syncFollowAccount();
    await advance(0);
    expect(runs()).toBe(1);
    signInStore.setState({ account: null });
    await advance(120_000);
    expect([runs(), syncStore.getState().status]).toEqual([1, null]);
  });

  it('stops without a timer or a listener left', async () => {
    await startLoop();
    stop();
    expect(vi.getTimerCount()).toBe(0);
    window.dispatchEvent(new Event('focus'));
    __receiveForTest([['e', AUDIT_PENDING, null]]);
    settingsStore.getState().set({ fontSize: 30 });
    await advance(120_000);
    expect(runs()).toBe(1);
  });
});

describe('a sync run', () => {
  beforeEach(() => syncStore.setState({ status: { ...ON } }));

  it('returns null while another is in flight, and calls the back end once', async () => {
    let release: (r: SyncReport) => void = () => undefined;
    answer = () => new Promise<SyncReport>((resolve) => (release = resolve));
    const first = runSync();
    await advance(0);
    expect(syncStore.getState().syncing).toBe(true);
    expect(await runSync()).toBeNull();
    release(report({ pushed: 2 }));
    expect((await first)?.pushed).toBe(2);
    expect([runs(), syncStore.getState().syncing]).toEqual([1, false]);
  });

  it.each([
    ['signed out', () => signInStore.setState({ account: null })],
    ['sync off', () => syncStore.setState({ status: { ...ON, enabled: false } })],
    ['the vault locked', () => syncStore.setState({ status: { ...ON, unlocked: false } })],
    ['no status yet', () => syncStore.setState({ status: null })],
  ])('refuses with %s', async (_name, arrange) => {
    arrange();
    expect(await runSync()).toBeNull();
    expect(runs()).toBe(0);
  });

  it.each([
    ['pulled 0, teams unchanged', 0, report({ teams: emptyTeamsView() as unknown as Record<string, unknown> })],
    ['pulled 0, no teams', 0, report()],
    ['pulled 2', 1, report({ pulled: 2 })],
    ['pulled 0, teams changed', 1, report({ teams: { ...emptyTeamsView(), my_code: 'ABC' } as unknown as Record<string, unknown> })],
  ])('%s reloads the lists %i times', async (_name, reloads, r) => {
    answer = () => r;
    await runSync();
    expect(calls.filter((c) => c === 'list_hosts').length).toBe(reloads);
    // Quietly: the reload itself schedules no run.
    await advance(10_000);
    expect(runs()).toBe(1);
  });

  it('stores the teams of the reply in the teams view', async () => {
    answer = () => report({ teams: { ...emptyTeamsView(), my_code: 'ABC' } as unknown as Record<string, unknown> });
    await runSync();
    expect(teamsStore.getState().view.my_code).toBe('ABC');
  });

  it('shows only its toast when the vault is gone, and still replaces the warnings', async () => {
    syncStore.setState({ lastWarnings: ['old'], lastError: 'old failure' });
    status = { ...ON, enabled: false };
    answer = () => report({ vault_gone: true, pulled: 3, conflicts: 2, remote_settings: { fontSize: 40 }, errors: ['a host was skipped'], teams: { ...emptyTeamsView(), my_code: 'X' } as unknown as Record<string, unknown> });
    await runSync();
    expect(toasts()).toEqual([['Сейф видалено на сервері — синхронізацію вимкнено', 'error']]);
    expect(calls).not.toContain('list_hosts');
    expect(settingsStore.getState().fontSize).toBe(15);
    expect(teamsStore.getState().view.my_code).toBeNull();
    const s = syncStore.getState();
    expect([s.lastWarnings, s.lastError, s.status?.enabled]).toEqual([['a host was skipped'], null, false]);
  });

  it('tells of merged conflicts', async () => {
    answer = () => report({ conflicts: 3 });
    await runSync();
    expect(toasts()).toEqual([["Об'єднано зміни з іншого пристрою (3)", 'ok']]);
  });

  it('holds a failure in lastError without a toast, and the next success clears it', async () => {
    answer = () => Promise.reject({ kind: 'network', message: 'Сервер недоступний' });
    expect(await runSync()).toBeNull();
    expect(syncStore.getState().lastError).toBe('Сервер недоступний');
    expect(toasts()).toEqual([]);
    answer = () => report();
    await runSync();
    expect([syncStore.getState().lastError, syncStore.getState().syncing]).toEqual([null, false]);
  });
});

describe('lastSyncText', () => {
  const NOW = 1_700_000_000_000;
  it.each([
    [null, 'ще не синхронізовано'],
    [0, 'ще не синхронізовано'],
    [NOW / 1000 - 59, 'щойно'],
    [NOW / 1000 - 60, '1 хв тому'],
    [NOW / 1000 - 3599, '59 хв тому'],
    [NOW / 1000 - 3600, '1 год тому'],
    [NOW / 1000 - 86_399, '23 год тому'],
    [NOW / 1000 - 86_400, new Date((NOW / 1000 - 86_400) * 1000).toLocaleDateString('uk-UA')],
  ])('of %s is %s', (lastSync, text) => {
    expect(lastSyncText(lastSync, NOW)).toBe(text);
  });
});
