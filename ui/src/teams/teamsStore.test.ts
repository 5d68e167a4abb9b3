// The teams store against the page's fake bridge: what reloads and sync replies leave in it, the
// rules other views ask of it, and the time-left text.
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import type { TeamMemberView } from '../api/records';
import { initLanguage } from '../i18n/tr';
import { signInStore } from '../stores/signin';
import { fakeBackEnd } from '../test/bridge';
import { member, team, teamsViewOf as view } from '../test/teams';
import {
  activeOwnerCount,
  assignableRoles,
  canBecomeOwner,
  canEditInTeam,
  emptyTeamsView,
  expiryLeftText,
  onTeamEnded,
  syncReplyHandle,
  teamNameOf,
  teamsFollowAccount,
  teamsReload,
  teamsStore,
  teamTargets,
  type TeamEnded,
} from './teamsStore';

beforeAll(() => initLanguage('uk'));

beforeEach(() => {
  teamsStore.getState().set(emptyTeamsView());
  signInStore.setState({ account: null });
});
afterEach(() => vi.useRealTimers());

describe('the teams store', () => {
  it('starts empty, takes a reload, and keeps the view when a reload fails', async () => {
    expect(teamsStore.getState().view).toEqual({ teams: [], invites: [], my_code: null, server_offset: 0, deleted: [] });
    const stored = view([team('T', { name: 'Ops' })], { server_offset: 3 });
    let answer: () => unknown = () => stored;
    fakeBackEnd({ teams_view: () => answer() });
    await teamsReload();
    expect(teamsStore.getState().view).toEqual(stored);
    answer = () => {
      throw { kind: 'io', message: 'нема' };
    };
    await teamsReload();
    expect(teamsStore.getState().view).toEqual(stored);
  });

  it('reads the view again each time an account becomes signed in', async () => {
    let reads = 0;
    fakeBackEnd({ teams_view: () => view([team(`T${++reads}`)]) });
    const stop = teamsFollowAccount();
    const steps = [
      [{ email: 'a@example.invalid', name: 'A' }, 1],
      [null, 1],
      [{ email: 'b@example.invalid', name: 'B' }, 2],
    ] as const;
    for (const [account, count] of steps) {
      signInStore.setState({ account });
      await vi.waitFor(() => expect(reads).toBe(count));
    }
    stop();
    signInStore.setState({ account: { email: 'c@example.invalid', name: 'C' } });
    await Promise.resolve();
    expect(reads).toBe(2);
    expect(teamsStore.getState().view.teams.map((t) => t.id)).toEqual(['T2']);
  });

  it('takes the teams of a sync reply only when they differ, and hands on its ended teams', () => {
    const ended: TeamEnded[][] = [];
    const off = onTeamEnded((list) => ended.push(list));
    const first = view([team('T')]);
    syncReplyHandle({ teams: first, team_ended: [] });
    const kept = teamsStore.getState().view;
    expect(kept).toEqual(first);
    syncReplyHandle({ teams: structuredClone(first), team_ended: [] });
    expect(teamsStore.getState().view).toBe(kept);
    syncReplyHandle({ teams: null, team_ended: [] });
    expect(teamsStore.getState().view).toBe(kept);
    const gone = { team_id: 'T', name: 'Ops', expired: true, host_ids: ['h'], deleted_by: null, deleted_reason: null };
    syncReplyHandle({ teams: view([]), team_ended: [gone] });
    expect(teamsStore.getState().view.teams).toEqual([]);
    expect(ended).toEqual([[gone]]);
    off();
    syncReplyHandle({ teams: null, team_ended: [gone] });
    expect(ended).toHaveLength(1);
  });
});

describe('the rules of the teams view', () => {
  const teams = view([
    team('OWN', { role: 'owner', name: 'Ops' }),
    team('RO', { role: 'connect' }),
    team('NOKEY', { role: 'admin', has_key: false }),
    team('MEM', { role: 'member' }),
  ]);

  it('answers which teams receive items, what may be changed and team names', () => {
    expect(teamTargets(teams).map((t) => t.id)).toEqual(['OWN', 'MEM']);
    const editable = [null, '', 'OWN', 'RO', 'NOKEY', 'MEM', 'UNKNOWN'].map((id) => [id, canEditInTeam(id, teams)]);
    expect(editable).toEqual([[null, true], ['', true], ['OWN', true], ['RO', false], ['NOKEY', true], ['MEM', true], ['UNKNOWN', true]]);
    expect([teamNameOf('OWN', teams), teamNameOf('UNKNOWN', teams)]).toEqual(['Ops', undefined]);
  });

  it.each([
    ['owner', ['admin', 'member', 'connect']],
    ['admin', ['member', 'connect']],
    ['member', []],
    ['connect', []],
    [undefined, []],
  ] as const)('gives a %s the roles %j to assign', (role, roles) => {
    expect(assignableRoles(role)).toEqual(roles);
  });

  it('counts active owners and says who may become an owner', () => {
    const members = [
      member('a', { role: 'owner' }),
      member('b', { role: 'owner', status: 'waiting_key' }),
      member('c', { role: 'owner', status: 'invited' }),
      member('d', { role: 'admin' }),
    ];
    expect(activeOwnerCount({ members })).toBe(2);
    const cases: [Partial<TeamMemberView>, boolean][] = [
      [{ status: 'active' }, true],
      [{ status: 'waiting_key' }, true],
      [{ status: 'invited' }, false],
      [{ status: 'active', expires_at: 1_900_000_000 }, false],
    ];
    expect(cases.map(([fields]) => canBecomeOwner(member('x', fields)))).toEqual(cases.map(([, yes]) => yes));
  });
});

describe('expiryLeftText', () => {
  const NOW = 1_800_000_000;
  it.each([
    [30, '1 хв'],
    [3599, '60 хв'],
    [3600, '1 год'],
    [48 * 3600 - 1, '47 год'],
    [48 * 3600, '2 дн.'],
    [0, 'закінчився'],
    [-5, 'закінчився'],
  ])('gives %i s left as "%s"', (left, text) => {
    vi.useFakeTimers({ now: NOW * 1000 });
    expect(expiryLeftText(NOW + left, view([]))).toBe(text);
  });

  it("counts from the server's clock", () => {
    vi.useFakeTimers({ now: NOW * 1000 });
    expect(expiryLeftText(NOW + 600, view([], { server_offset: 600 }))).toBe('закінчився');
    expect(expiryLeftText(NOW + 600, view([], { server_offset: -3000 }))).toBe('1 год');
  });
});
