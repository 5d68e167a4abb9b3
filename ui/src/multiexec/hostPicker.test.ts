import { describe, expect, it } from 'vitest';
import { groupRow, hostRow } from '../test/hosts';
import { filterHosts, initialSelection, pickerSections, sshHosts, tagChips, toggleHosts } from './hostPicker';

const HOSTS = [
  hostRow('web1', { name: 'Web One', hostname: '10.0.0.1', username: 'deploy', tags: ['web', 'prod-eu'], group_id: 'g-web' }),
  hostRow('web2', { name: 'Web Two', hostname: '10.0.0.2', tags: ['web'], group_id: 'g-web' }),
  hostRow('db', { name: 'Database', hostname: 'db.internal', tags: ['prod-eu', 'db'], group_id: 'g-gone' }),
  hostRow('box', { name: 'Box', hostname: 'box.lan', group_id: null }),
  hostRow('tty', { name: 'Console', kind: 'serial', tags: ['web'] }),
  hostRow('sw', { name: 'Switch', kind: 'telnet', group_id: 'g-web' }),
];
const SSH = sshHosts(HOSTS);
const GROUPS = [groupRow('g-ops', { name: 'Ops' }), groupRow('g-web', { name: 'Web' })];

describe('the host picker', () => {
  it('offers only SSH hosts and drops preselected ids of other kinds or unknown ones', () => {
    expect(SSH.map((h) => h.id)).toEqual(['web1', 'web2', 'db', 'box']);
    expect(initialSelection(['db', 'tty', 'gone', 'web1', 'sw', 'db'], SSH)).toEqual(['db', 'web1']);
  });

  it.each([
    ['', ['web1', 'web2', 'db', 'box']],
    ['web', ['web1', 'web2']],
    ['WEB two', ['web2']],
    ['deploy', ['web1']],
    ['10.0.0', ['web1', 'web2']],
    ['#prod', ['web1', 'db']],
    ['#PROD eu', ['web1', 'db']],
    ['#eu', []],
    ['# ##', ['web1', 'web2', 'db', 'box']],
    ['#web one', ['web1']],
    ['internal #db', ['db']],
    ['console', []],
  ])('search %j shows %j', (search, ids) => {
    expect(filterHosts(SSH, search).map((h) => h.id)).toEqual(ids);
  });

  it('counts the tags of all SSH hosts, most used first, then by name', () => {
    expect(tagChips(SSH).map(({ tag, count, ids }) => [tag, count, ids])).toEqual([
      ['prod-eu', 2, ['web1', 'db']],
      ['web', 2, ['web1', 'web2']],
      ['db', 1, ['db']],
    ]);
    expect(tagChips(sshHosts([hostRow('a'), hostRow('b')]))).toEqual([]);
  });

  it.each([
    ['ticks the rest in order', ['db'], ['web2', 'web1'], ['db', 'web2', 'web1']],
    ['unticks a set ticked whole', ['web1', 'db', 'web2'], ['web2', 'web1'], ['db']],
    ['ticks a set ticked in part', ['web2'], ['web1', 'web2'], ['web2', 'web1']],
    ['leaves the selection for an empty set', ['db'], [], ['db']],
  ])('toggling %s', (_, selection, ids, after) => {
    expect(toggleHosts(selection, ids)).toEqual(after);
  });

  it('puts hosts without a known group first, then the groups in list order, without empty sections', () => {
    const sections = pickerSections(SSH, GROUPS, [], 'Без групи');
    expect(sections.map((s) => [s.title, s.hosts.map((h) => h.id)])).toEqual([
      ['Без групи', ['db', 'box']],
      ['Web', ['web1', 'web2']],
    ]);
    expect(pickerSections(filterHosts(SSH, 'web'), GROUPS, [], 'Без групи').map((s) => s.title)).toEqual(['Web']);
    expect(pickerSections([], GROUPS, [], 'Без групи')).toEqual([]);
  });

  it('titles a team group with its team', () => {
    const teamGroup = groupRow('g-t', { name: 'Edge', team_id: 't1' });
    const host = hostRow('e', { group_id: 'g-t', team_id: 't1' });
    const teams = [{ id: 't1', name: 'Infra', role: 'member' as const, has_key: true }];
    expect(pickerSections([host], [teamGroup], teams, 'Без групи').map((s) => s.title)).toEqual(['Edge · Infra']);
  });
});
