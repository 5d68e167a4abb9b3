import { describe, expect, it } from 'vitest';
import { groupRow, hostRow } from '../test/hosts';
import { buildSidebar, canEdit, movableTeams, nextSelection, rowOrder, type TeamInfo } from './sections';

const teams: TeamInfo[] = [
  { id: 'ops', name: 'Ops', role: 'admin', has_key: true },
  { id: 'ro', name: 'Read only', role: 'connect', has_key: true },
  { id: 'nokey', name: 'Pending', role: 'member', has_key: false },
];

const ids = (hosts: { id: string }[]) => hosts.map((h) => h.id);

describe('editing rights', () => {
  it.each([
    [null, true],
    ['ops', true],
    ['ro', false],
    ['unknown', true],
  ])('an item of %j is editable: %j', (team, editable) => {
    expect(canEdit(team, teams)).toBe(editable);
  });

  it('moves only into teams with a key and a role other than connect', () => {
    expect(movableTeams(teams).map((t) => t.id)).toEqual(['ops']);
  });
});

describe('sidebar sections', () => {
  const groups = [groupRow('g1', { name: 'Web' }), groupRow('g2', { name: 'Empty' }), groupRow('tg', { team_id: 'ops' })];
  const hosts = [
    hostRow('a', { group_id: 'g1', tags: ['prod'] }),
    hostRow('b'),
    hostRow('c', { team_id: 'ops', group_id: 'tg' }),
    // its group is personal, so within its own team it is ungrouped
    hostRow('d', { team_id: 'ops', group_id: 'g1' }),
    hostRow('e', { team_id: 'stray' }),
  ];

  it('cuts hosts into scopes, ungrouped hosts and groups', () => {
    const m = buildSidebar(hosts, groups, teams, '', []);
    expect(m.scopes.map((s) => s.teamId)).toEqual([null, 'ops', 'ro', 'stray']);
    const [personal, ops, ro, stray] = m.scopes;
    expect(ids(personal.ungrouped.hosts)).toEqual(['b']);
    expect(personal.groups.map((g) => [g.dropId, ids(g.hosts)])).toEqual([['g1', ['a']], ['g2', []]]);
    expect(personal.ungrouped.dropId).toBe('');
    expect(ids(ops.ungrouped.hosts)).toEqual(['d']);
    expect(ops.ungrouped.dropId).toBe('team:ops');
    expect(ops.groups.map((g) => ids(g.hosts))).toEqual([['c']]);
    expect([ro.editable, ro.hostCount, ro.groups.length]).toEqual([false, 0, 0]);
    expect(ids(stray.ungrouped.hosts)).toEqual(['e']);
    expect(m.empty || m.nothingFound || m.filtering).toBe(false);
  });

  it('hides groups without a match while a filter is on, and shows them again without it', () => {
    const filtered = buildSidebar(hosts, groups, teams, '', ['prod']);
    expect(filtered.scopes[0].groups.map((g) => g.dropId)).toEqual(['g1']);
    expect(ids(filtered.scopes[0].ungrouped.hosts)).toEqual([]);
    expect(buildSidebar(hosts, groups, teams, '', []).scopes[0].groups).toHaveLength(2);
  });

  it('tells an empty catalogue from a search that finds nothing', () => {
    expect(buildSidebar([], [], [], '', [])).toMatchObject({ empty: true, nothingFound: false });
    expect(buildSidebar(hosts, groups, teams, 'zzz', [])).toMatchObject({ empty: false, nothingFound: true });
    // team sections without any host: nothing to find even without a search
    expect(buildSidebar([], [], teams, '', [])).toMatchObject({ empty: false, nothingFound: true });
  });

  it('walks the rows in screen order, skipping collapsed sections', () => {
    const m = buildSidebar(hosts, groups, teams, '', []);
    expect(rowOrder(m, new Set())).toEqual(['b', 'a', 'd', 'c', 'e']);
    expect(rowOrder(m, new Set(['g1', 'team:ops']))).toEqual(['b', 'c', 'e']);
  });
});

describe('arrow keys', () => {
  const order = ['a', 'b', 'c'];
  it.each([
    [null, 'ArrowUp', 'a'],
    [null, 'ArrowDown', 'a'],
    ['gone', 'ArrowUp', 'a'],
    ['a', 'ArrowDown', 'b'],
    ['c', 'ArrowDown', 'c'],
    ['a', 'ArrowUp', 'a'],
    ['c', 'ArrowUp', 'b'],
  ] as const)('from %j, %s selects %j', (selected, key, next) => {
    expect(nextSelection(order, selected, key)).toBe(next);
  });

  it('changes nothing without rows', () => {
    expect(nextSelection([], null, 'ArrowDown')).toBeNull();
  });
});
