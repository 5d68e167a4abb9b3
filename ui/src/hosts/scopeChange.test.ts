import { afterEach, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import type { TeamViewRow, TeamsView } from '../api/records';
import { initLanguage } from '../i18n/tr';
import { dialogStore, type PromptRecord } from '../stores/dialogs';
import { fakeBackEnd } from '../test/bridge';
import { groupRow, hostRow } from '../test/hosts';
import { resetStores, seedStores } from '../test/stores';
import { groupMoveOptions, groupMoveToTeam, hostMoveToTeam, TEAM_SHARE_OK_KEY, teamGroupCreate, teamShareConfirm } from './scopeChange';
import { teamsStore } from '../teams/teamsStore';

beforeAll(() => initLanguage('uk'));

const team = (id: string, name: string, role: TeamViewRow['role'], has_key = true, members = 1): TeamViewRow => ({
  id,
  name,
  role,
  owner_email: 'owner@example.invalid',
  has_key,
  members: Array.from({ length: members }, (_, i) => ({ email: `m${i}@example.invalid`, name: null, role: 'member', status: 'active', code: null, expires_at: null })),
  logs_all: false,
  expires_at: null,
});

const VIEW: TeamsView = {
  teams: [team('T', 'Ops', 'member', true, 4), team('U', 'Dev', 'admin', true, 2), team('RO', 'Audit', 'connect'), team('NK', 'Later', 'owner', false)],
  invites: [],
  my_code: null,
  server_offset: 0,
  deleted: [],
};

let calls: [string, Record<string, unknown>][] = [];

beforeEach(() => {
  resetStores();
  localStorage.clear();
  teamsStore.setState({ view: VIEW });
  calls = [];
  const record = (cmd: string, value: (args: Record<string, unknown>) => unknown) => (args: Record<string, unknown>) => {
    calls.push([cmd, args]);
    return value(args);
  };
  fakeBackEnd({
    list_hosts: () => [],
    list_groups: () => [],
    list_snippets: () => [],
    list_tunnels: () => [],
    list_notes: () => [],
    list_variables: () => [],
    move_to_team: record('move_to_team', () => null),
    save_host: record('save_host', (args) => args.input),
    save_group: record('save_group', () => groupRow('new')),
  });
});
afterEach(() => localStorage.clear());

const tick = () => new Promise((r) => setTimeout(r, 0));
const commands = () => calls.map(([c]) => c);
const lastToast = () => dialogStore.getState().toasts.at(-1);

/** Waits for the next prompt and answers it. */
async function answer(value: unknown): Promise<PromptRecord> {
  for (let i = 0; i < 50 && dialogStore.getState().prompts.length === 0; i++) await tick();
  const p = dialogStore.getState().prompts[0];
  expect(p).toBeDefined();
  (p.resolve as (v: unknown) => void)(value);
  seedStores({ prompts: dialogStore.getState().prompts.slice(1) });
  return p;
}

describe('teamShareConfirm', () => {
  it.each([
    ['personal to personal', null, null, null],
    ['a team to itself', 'T', 'T', null],
    [
      'into a team',
      null,
      'T',
      {
        title: 'Поділитися з командою «Ops»?',
        message: '«web»: учасники команди побачать адресу, логін, пароль і ключ, а учасники з правом змін — зможуть їх змінювати.',
        confirmLabel: 'Поділитися',
        dontAskKey: TEAM_SHARE_OK_KEY,
      },
    ],
    ['from one team into another', 'T', 'U', { title: 'Поділитися з командою «Dev»?', dontAskKey: TEAM_SHARE_OK_KEY }],
    ['back to personal', 'T', null, { title: 'Прибрати з команди «Ops»?', message: '«web»: у колег зникне, у вас залишиться в особистому.', confirmLabel: 'Прибрати з команди' }],
  ])('%s', async (_, from, to, asked) => {
    const done = teamShareConfirm('«web»', from, to);
    if (asked === null) {
      expect(await done).toBe(true);
      expect(dialogStore.getState().prompts).toEqual([]);
      return;
    }
    const p = await answer(true);
    expect(p).toMatchObject({ type: 'confirm', ...asked });
    if (to === null) expect(p).not.toHaveProperty('dontAskKey');
    expect(await done).toBe(true);
    expect(dialogStore.getState().prompts).toEqual([]);
  });
});

describe('hostMoveToTeam', () => {
  it('moves a host from one team into another after the target team alone asked, then saves it and reloads', async () => {
    const done = hostMoveToTeam(hostRow('a', { name: 'web', team_id: 'T' }), 'U', null);
    expect(await answer(true)).toMatchObject({ title: 'Поділитися з командою «Dev»?' });
    expect(await done).toBe(true);
    expect(dialogStore.getState().prompts).toEqual([]);
    expect(commands()).toEqual(['move_to_team', 'save_host']);
    expect(calls[0][1]).toEqual({ kind: 'host', id: 'a', teamId: 'U' });
  });

  it('sends nothing when the question is declined', async () => {
    const done = hostMoveToTeam(hostRow('a'), 'T', null);
    await answer(false);
    expect(await done).toBe(false);
    expect(calls).toEqual([]);
  });

  it('only saves the new group when the scope stays', async () => {
    expect(await hostMoveToTeam(hostRow('a', { team_id: 'T' }), 'T', 'g')).toBe(true);
    expect(commands()).toEqual(['save_host']);
    expect(calls[0][1].input).toMatchObject({ id: 'a', group_id: 'g' });
  });

  it.each([
    ['out of a connect team', 'RO', null],
    ['into a connect team', null, 'RO'],
    ['from a connect team into another', 'RO', 'T'],
    ['from another team into a connect team', 'T', 'RO'],
  ])('refuses a move %s, naming that team, before any question or call', async (_, from, to) => {
    expect(await hostMoveToTeam(hostRow('a', { team_id: from }), to, null)).toBe(false);
    expect(lastToast()).toMatchObject({ text: 'У команді «Audit» у вас роль «Лише підключення» — змінювати не можна', tone: 'error' });
    expect(dialogStore.getState().prompts).toEqual([]);
    expect(calls).toEqual([]);
  });

  it('refuses a serial host for a team before any call, and lets one go back to personal', async () => {
    localStorage.setItem(TEAM_SHARE_OK_KEY, '1');
    expect(await hostMoveToTeam(hostRow('s', { kind: 'serial' }), 'T', null)).toBe(false);
    expect(lastToast()).toMatchObject({ text: 'Serial-порт живе лише на цьому ПК — його не можна передати в команду', tone: 'error' });
    expect(calls).toEqual([]);
    const done = hostMoveToTeam(hostRow('s', { kind: 'serial', team_id: 'T' }), null, null);
    await answer(true);
    expect(await done).toBe(true);
    expect(calls[0]).toEqual(['move_to_team', { kind: 'host', id: 's', teamId: null }]);
  });

  it('shows a refusal of the back end as a red toast', async () => {
    localStorage.setItem(TEAM_SHARE_OK_KEY, '1');
    fakeBackEnd({
      move_to_team: () => {
        throw { kind: 'invalid', message: 'Немає доступу до цієї команди (або ключ ще не видано)' };
      },
    });
    expect(await hostMoveToTeam(hostRow('a'), 'T', null)).toBe(false);
    expect(lastToast()).toMatchObject({ text: 'Немає доступу до цієї команди (або ключ ще не видано)', tone: 'error' });
  });
});

describe('groupMoveToTeam', () => {
  it.each([
    ['a personal group: every team that takes items', null, [['T', 'Ops', 'Команда · учасників: 4'], ['U', 'Dev', 'Команда · учасників: 2']]],
    ['a team group: personal and every other such team', 'T', [['', 'Особисте', 'Лише для вас'], ['U', 'Dev', 'Команда · учасників: 2']]],
  ])('offers for %s', (_, own, expected) => {
    const options = groupMoveOptions(groupRow('g', { team_id: own }));
    expect(options.map((o) => [o.value, o.label, o.hint])).toEqual(expected);
  });

  it('does nothing without a team to move into', async () => {
    teamsStore.setState({ view: { ...VIEW, teams: [team('RO', 'Audit', 'connect')] } });
    await groupMoveToTeam(groupRow('g'));
    expect(dialogStore.getState().prompts).toEqual([]);
    expect(calls).toEqual([]);
  });

  it('asks where, then the target team, then moves the group with its hosts', async () => {
    const done = groupMoveToTeam(groupRow('g', { name: 'Web', team_id: 'T' }));
    expect(await answer('')).toMatchObject({ type: 'choose', title: 'Перемістити групу «Web»', message: 'Разом з усіма її хостами.' });
    expect(await answer(true)).toMatchObject({ title: 'Прибрати з команди «Ops»?', message: 'Група «Web» з усіма хостами: у колег зникне, у вас залишиться в особистому.' });
    await done;
    expect(calls).toEqual([['move_to_team', { kind: 'group', id: 'g', teamId: null }]]);
  });

  it('sends nothing when no choice is made', async () => {
    const done = groupMoveToTeam(groupRow('g'));
    await answer(null);
    await done;
    expect(calls).toEqual([]);
  });
});

it('a new group in a team is saved, then moved into that team', async () => {
  const done = teamGroupCreate('T');
  expect(await answer('db')).toMatchObject({ type: 'input', title: 'Нова група в команді', label: 'Назва', confirmLabel: 'Створити' });
  await done;
  expect(calls).toEqual([
    ['save_group', { id: null, name: 'db' }],
    ['move_to_team', { kind: 'group', id: 'new', teamId: 'T' }],
  ]);
});
