import { describe, expect, it } from 'vitest';
import { groupRow, hostRow } from '../test/hosts';
import { dragBegins, groupMoveInput, reorderedIds, resolveDropGroup } from './order';

describe('drag threshold', () => {
  it.each([
    [5, 0, false],
    [5.99, 0, false],
    [6, 0, true],
    [0, -6, true],
    [4, 4, false],
    [4.3, 4.3, true],
  ])('%d, %d px from the press: %j', (dx, dy, begins) => {
    expect(dragBegins(100, 100, 100 + dx, 100 + dy)).toBe(begins);
  });
});

describe('drop targets', () => {
  const groups = [groupRow('g'), groupRow('tg', { team_id: 'T' })];
  it.each([
    ['', { teamId: null, groupId: null }],
    ['team:T', { teamId: 'T', groupId: null }],
    ['g', { teamId: null, groupId: 'g' }],
    ['tg', { teamId: 'T', groupId: 'tg' }],
    ['unknown', { teamId: null, groupId: 'unknown' }],
  ])('%j', (id, target) => {
    expect(resolveDropGroup(id, groups)).toEqual(target);
  });
});

describe('reordering', () => {
  const hosts = ['a', 'b', 'c', 'd'].map((id) => hostRow(id));
  const personal = { teamId: null, groupId: null };
  hosts.push(hostRow('x', { group_id: 'g' }));

  it.each([
    // dropped on the upper half of the host right below it: same order, still sent
    ['b', 'c', false, ['a', 'b', 'c', 'd']],
    ['a', 'c', true, ['b', 'c', 'a', 'd']],
    ['d', 'a', false, ['d', 'a', 'b', 'c']],
    ['x', 'b', true, ['a', 'b', 'x', 'c', 'd']],
    ['a', 'missing', false, ['b', 'c', 'd', 'a']],
  ])('%s onto %s (after: %j)', (dragged, target, after, expected) => {
    expect(reorderedIds(hosts, dragged, { id: target, after }, personal)).toEqual(expected);
  });

  it('lists only the target group of the target scope', () => {
    expect(reorderedIds(hosts, 'a', { id: 'x', after: false }, { teamId: null, groupId: 'g' })).toEqual(['a', 'x']);
  });

  it('a group move keeps the stored fields and sends the new group', () => {
    const input = groupMoveInput(hostRow('h', { prod: true, key_path: '/k', tags: ['t'] }), 'g');
    expect(input).toMatchObject({ id: 'h', group_id: 'g', key_path: '/k', prod: true, kind: 'ssh' });
    expect(input).not.toHaveProperty('tags');
    expect(input).not.toHaveProperty('proxy');
  });
});
