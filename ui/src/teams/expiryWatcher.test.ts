// The expiry watcher on a fake clock against the page's fake bridge: when the warnings come and
// the back end is asked, and how ended teams are explained after their tabs are closed.
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import type { TeamViewRow } from '../api/records';
import { initLanguage } from '../i18n/tr';
import { resetNotificationPermission } from '../stores/attention';
import { dialogActions, dialogStore, type ConfirmPrompt } from '../stores/dialogs';
import { tabActions, tabStore } from '../stores/tabStore';
import { fakeBackEnd } from '../test/bridge';
import { hostRow } from '../test/hosts';
import { resetStores } from '../test/stores';
import { team, teamsViewOf } from '../test/teams';
import { expirySchedule, expiryWarn, expiryWatcherStart, resetExpiryWatcher, teamEndedShow } from './expiryWatcher';
import { syncReplyHandle, teamsStore, type TeamEnded } from './teamsStore';

beforeAll(() => initLanguage('uk'));

const T0 = 1_800_000_000_000;
const MIN = 60_000;
const atSeconds = (ms: number) => (T0 + ms) / 1000;

let checks: number[];
let accessAnswer: () => TeamEnded[];
let notified: string[];
let toasts: string[];
let stop: () => void = () => undefined;

const advance = (ms: number) => vi.advanceTimersByTimeAsync(ms);
const since = (at: number) => at - T0;
const showTeams = (...teams: TeamViewRow[]) => teamsStore.getState().set(teamsViewOf(teams));
const ending = (inMs: number, fields: Partial<TeamViewRow> = {}) => team('T', { name: 'Ops', expires_at: atSeconds(inMs), ...fields });
const ended = (id: string, fields: Partial<TeamEnded> = {}): TeamEnded => ({
  team_id: id, name: id, expired: false, host_ids: [], deleted_by: null, deleted_reason: null, ...fields,
});
const alerts = () => dialogStore.getState().prompts.map((p) => (p as ConfirmPrompt).title);
function dismiss() {
  const prompt = dialogStore.getState().prompts[0] as ConfirmPrompt;
  dialogActions.resolvePrompt();
  prompt.resolve(true);
}

beforeEach(() => {
  vi.useFakeTimers({ now: T0 });
  resetStores({ hosts: ['a1', 'a2', 'b1', 'c1', 'own'].map((id) => hostRow(id)), hostsLoaded: true });
  resetExpiryWatcher();
  resetNotificationPermission();
  showTeams();
  checks = [];
  accessAnswer = () => [];
  const empty = () => [];
  fakeBackEnd({
    team_access_check: () => {
      checks.push(Date.now());
      return accessAnswer();
    },
    teams_view: () => teamsStore.getState().view,
    list_hosts: empty, list_groups: empty, list_snippets: empty, list_tunnels: empty, list_notes: empty, list_variables: empty,
  });
  notified = [];
  vi.stubGlobal(
    'Notification',
    Object.assign(
      function Notification(title: string) {
        notified.push(title);
      },
      { permission: 'granted', requestPermission: async () => 'granted' },
    ),
  );
  toasts = [];
  const toast = dialogActions.toast;
  vi.spyOn(dialogActions, 'toast').mockImplementation((text, tone) => {
    toasts.push(`${tone}: ${text}`);
    return toast(text, tone);
  });
});
afterEach(() => {
  stop();
  vi.restoreAllMocks();
  vi.unstubAllGlobals();
  vi.useRealTimers();
});

describe('the expiry warnings', () => {
  it.each([
    ['30 minutes', 30 * MIN, [['10 хв', 20 * MIN], ['1 хв', 29 * MIN]]],
    ['45 seconds', 45_000, [['1 хв', 0]]],
    ['5 minutes', 5 * MIN, [['5 хв', 0], ['1 хв', 4 * MIN]]],
  ] as const)('warn of an end in %s at the right times, and the end asks the back end', async (_what, end, expected) => {
    showTeams(ending(end));
    const seen: [string, number][] = [];
    stop = expiryWatcherStart();
    for (let t = 0; t <= end; t += 1_000) {
      const before = toasts.length;
      await advance(t === 0 ? 0 : 1_000);
      for (const text of toasts.slice(before)) seen.push([/через (\d+ хв)/.exec(text)![1], since(Date.now())]);
    }
    expect(seen).toEqual(expected);
    expect(toasts.every((t) => t.startsWith('error: Доступ до команди «Ops» закінчиться о '))).toBe(true);
    expect(notified).toEqual(expected.map(() => 'Тимчасовий доступ закінчується'));
    // At start, on each 30-second pass while a team has an end, and at the end itself.
    expect(checks.map(since)).toContain(end);
    expect(checks.map(since)[0]).toBe(0);
  });

  it('sets no timer for an end beyond six hours until a pass brings it within them', async () => {
    const end = 7 * 60 * MIN;
    showTeams(ending(end));
    stop = expiryWatcherStart();
    await advance(0);
    expect(vi.getTimerCount()).toBe(1); // the 30-second pass
    await advance(end - 600_000 - 6 * 60 * MIN - 30_000);
    expect(vi.getTimerCount()).toBe(1);
    await advance(30_000);
    expect(vi.getTimerCount()).toBe(2);
    await advance(6 * 60 * MIN - 1);
    expect(toasts).toEqual([]);
    await advance(1);
    expect(toasts).toHaveLength(1);
  });

  it('drops a warning whose access was extended meanwhile, and warns of the new end once', async () => {
    showTeams(ending(30 * MIN));
    stop = expiryWatcherStart();
    await advance(15 * MIN);
    showTeams(ending(90 * MIN));
    await advance(65 * MIN - 1);
    expect(toasts).toEqual([]);
    await advance(1);
    expect(toasts).toHaveLength(1);
    expect(toasts[0]).toContain('(через 10 хв)');
    // Told of the end it was set for, it keeps quiet; the same step is never shown twice.
    expiryWarn('T', atSeconds(30 * MIN));
    teamsStore.getState().set(teamsViewOf([ending(90 * MIN)]));
    await advance(0);
    expect(toasts).toHaveLength(1);
  });

  it('places the steps by the server clock, soonest first', () => {
    const view = teamsViewOf([ending(30 * MIN, { id: 'A' }), ending(3 * MIN, { id: 'B' }), team('C')], { server_offset: 60 });
    const steps = expirySchedule(view, T0).map((s) => [s.team_id, s.step, since(s.time)]);
    expect(steps).toEqual([
      ['B', 'warn10', 0],
      ['B', 'warn1', 1 * MIN],
      ['B', 'end', 2 * MIN],
      ['A', 'warn10', 19 * MIN],
      ['A', 'warn1', 28 * MIN],
      ['A', 'end', 29 * MIN],
    ]);
  });
});

describe('the explanation of ended teams', () => {
  const openTabs = (...hostIds: string[]) => hostIds.map((id) => tabActions.openTab(id));
  const openHosts = () => tabStore.getState().tabs.map((t) => t.hostId);

  it('closes the tabs of both teams first, then shows one alert after the other', async () => {
    openTabs('a1', 'own', 'b1', 'a2');
    const done = teamEndedShow([
      ended('A', { name: 'Ops', expired: true, host_ids: ['a1', 'a2'] }),
      ended('B', { name: '', deleted_by: 'olha@example.invalid', deleted_reason: 'account_deleted', host_ids: ['b1'] }),
    ]);
    await vi.waitFor(() => expect(alerts()).toEqual(['Тимчасовий доступ закінчився']));
    expect(openHosts()).toEqual(['own']);
    expect(notified).toEqual(['Тимчасовий доступ закінчився']);
    const first = dialogStore.getState().prompts[0] as ConfirmPrompt;
    expect([first.message, first.confirmLabel, first.alert]).toEqual([
      'Доступ до команди «Ops» скінчився. Підключення до її серверів закрито, а хости й паролі команди прибрано з цього ПК. Щоб продовжити — попросіть власника або адміна команди.',
      'Зрозуміло',
      true,
    ]);
    await advance(60_000);
    expect(alerts()).toHaveLength(1);
    dismiss();
    await vi.waitFor(() => expect(alerts()).toEqual(['Команду видалено']));
    expect((dialogStore.getState().prompts[0] as ConfirmPrompt).message).toBe(
      'Команду «Команда (без назви)» видалено разом з акаунтом її власника olha@example.invalid. Хости й паролі команди прибрано з цього ПК, підключення до її серверів закрито.',
    );
    dismiss();
    await done;
    expect(notified).toEqual(['Тимчасовий доступ закінчився', 'Команду видалено']);
  });

  it.each([
    ['vanished with nothing open', [], [ended('C')], []],
    ['vanished while a tab of its list closed', ['b1'], [ended('C'), ended('B', { expired: true, host_ids: ['b1'] })], ['Доступ до команди припинено', 'Тимчасовий доступ закінчився']],
    ['deleted by its owner', [], [ended('C', { deleted_by: 'o@example.invalid', deleted_reason: 'deleted' })], ['Команду видалено']],
  ] as const)('explains a team %s', async (_what, tabs, list, titles) => {
    openTabs(...tabs);
    const done = teamEndedShow(list);
    const seen: string[] = [];
    for (let i = 0; i < titles.length; i++) {
      await vi.waitFor(() => expect(alerts()).toHaveLength(1));
      seen.push(alerts()[0]);
      dismiss();
    }
    await done;
    expect(seen).toEqual(titles);
    expect(alerts()).toEqual([]);
  });

  it('still shows the alert when the desktop refuses the notification', async () => {
    vi.stubGlobal('Notification', Object.assign(() => undefined, { permission: 'denied', requestPermission: async () => 'denied' }));
    void teamEndedShow([ended('A', { expired: true })]);
    await vi.waitFor(() => expect(alerts()).toEqual(['Тимчасовий доступ закінчився']));
    dismiss();
  });

  it('explains what the check at the access end and a sync run report', async () => {
    showTeams(ending(45_000));
    openTabs('a1', 'c1');
    accessAnswer = () => (Date.now() >= T0 + 45_000 ? [ended('T', { name: 'Ops', expired: true, host_ids: ['a1'] })] : []);
    stop = expiryWatcherStart();
    await advance(45_000);
    await vi.waitFor(() => expect(alerts()).toEqual(['Тимчасовий доступ закінчився']));
    expect(openHosts()).toEqual(['c1']);
    dismiss();
    accessAnswer = () => [];
    syncReplyHandle({ teams: null, team_ended: [ended('C', { host_ids: ['c1'] })] });
    await vi.waitFor(() => expect(alerts()).toEqual(['Доступ до команди припинено']));
    expect(openHosts()).toEqual([]);
    dismiss();
  });
});
