// The team command runner against the page's fake bridge: a failure is one red toast and nothing
// else; a success runs a sync, then reads the teams view and the host lists, in that order.
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { api } from '../api/api';
import { initLanguage } from '../i18n/tr';
import { catalogueStore } from '../stores/catalogue';
import { dialogStore } from '../stores/dialogs';
import { fakeBackEnd } from '../test/bridge';
import { hostRow } from '../test/hosts';
import { resetStores } from '../test/stores';
import { team, teamsViewOf } from '../test/teams';
import { runTeamAction } from './runTeamAction';
import { emptyTeamsView, onTeamEnded, teamsStore, type TeamEnded } from './teamsStore';

beforeAll(() => initLanguage('uk'));

const SYNCED = teamsViewOf([team('T', { name: 'Ops', role: 'owner' })]);
const RELOADED = teamsViewOf([team('T', { name: 'Ops 2', role: 'owner' })]);
const GONE: TeamEnded = { team_id: 'X', name: 'Old', expired: false, host_ids: [], deleted_by: null, deleted_reason: null };

let calls: string[];
let syncAnswer: () => unknown;
let renameFails: unknown;
let seenViews: string[];
let handed: TeamEnded[][];
let off = () => undefined as void;

beforeEach(() => {
  resetStores();
  teamsStore.getState().set(emptyTeamsView());
  renameFails = null;
  syncAnswer = () => ({ pulled: 0, pushed: 0, conflicts: 0, errors: [], remote_settings: null, last_sync: 1, vault_gone: false, teams: SYNCED, team_ended: [GONE] });
  const list = (cmd: string, value: unknown) => () => {
    seenViews.push(`${cmd}:${teamsStore.getState().view.teams[0]?.name ?? '-'}`);
    return value;
  };
  seenViews = [];
  calls = fakeBackEnd({
    team_rename: () => {
      if (renameFails) throw renameFails;
      return null;
    },
    sync_now: () => syncAnswer(),
    teams_view: list('teams_view', RELOADED),
    list_hosts: list('list_hosts', [hostRow('web')]),
    list_groups: () => [], list_snippets: () => [], list_tunnels: () => [], list_notes: () => [], list_variables: () => [],
  });
  handed = [];
  off = onTeamEnded((list) => void handed.push(list));
});
afterEach(() => {
  off();
  vi.useRealTimers();
});

describe('runTeamAction', () => {
  it('on success syncs, hands on the reply, reloads the teams view, then the host lists', async () => {
    expect(await runTeamAction(() => api.teamRename('T', 'Ops 2'))).toBe(true);
    expect(calls.slice(0, 3)).toEqual(['team_rename', 'sync_now', 'teams_view']);
    expect(seenViews).toEqual(['teams_view:Ops', 'list_hosts:Ops 2']);
    expect(handed).toEqual([[GONE]]);
    expect(teamsStore.getState().view).toEqual(RELOADED);
    expect(catalogueStore.getState().hosts.map((h) => h.id)).toEqual(['web']);
    expect(dialogStore.getState().toasts).toEqual([]);
  });

  it.each([
    ['the command fails', { kind: 'service', message: 'Команду не знайдено' }, true, ['team_rename'], [{ text: 'Команду не знайдено', tone: 'error' }]],
    ['only the sync fails', null, false, ['team_rename', 'sync_now', 'teams_view'], []],
  ] as const)('when %s, tells the user only of a failed command', async (_what, fails, failed, made, shown) => {
    renameFails = fails;
    syncAnswer = () => {
      throw { kind: 'io', message: 'нема мережі' };
    };
    expect(await runTeamAction(() => api.teamRename('T', 'Ops 2'))).toBe(!failed);
    expect(calls.slice(0, made.length)).toEqual(made);
    if (failed) expect(calls).toEqual(made);
    expect(dialogStore.getState().toasts.map(({ text, tone }) => ({ text, tone }))).toEqual(shown);
  });
});
