import { beforeAll, describe, expect, it } from 'vitest';
import type { LogRow, LogWho } from '../api/records';
import type { TeamInfo } from '../hosts/sections';
import { initLanguage } from '../i18n/tr';
import { autoSelection, filterLogs, hostChoices, mayDelete, personChoices, sortLogs } from './list';

beforeAll(() => initLanguage('uk'));

const log = (id: string, started: number, fields: Partial<LogRow> = {}): LogRow => ({
  id, host: 'web', host_id: 'h-web', kind: 'ssh', started, ended: started + 60, bytes: 10, who: null, cloud: null, team_id: null, ...fields,
});
const anna: LogWho = { email: 'anna@example.com', name: 'Anna', os_user: 'anna', pc: 'lap' };
const guest: LogWho = { os_user: 'root', pc: 'desk' };

describe('the log list', () => {
  it('puts the newest first and, on equal starts, the larger id', () => {
    const rows = [log('100-aa', 100), log('200-00', 200), log('100-ff', 100), log('100-0b', 100)];
    expect(sortLogs(rows).map((r) => r.id)).toEqual(['200-00', '100-ff', '100-aa', '100-0b']);
  });

  it('offers each host once by name, and keeps the filtered host without logs', () => {
    const rows = [log('3', 3, { host: 'web-new', host_id: 'h-web' }), log('2', 2, { host: 'web-old', host_id: 'h-web' }), log('1', 1, { host: 'Api', host_id: 'h-api' })];
    expect(hostChoices(rows, null, () => '?')).toEqual([{ value: 'h-api', label: 'Api' }, { value: 'h-web', label: 'web-new' }]);
    expect(hostChoices(rows, 'h-db', (id) => `name of ${id}`).map((c) => c.value)).toEqual(['h-api', 'h-db', 'h-web']);
  });

  it('offers each person once, nobody under the given label, in the order of the page language', () => {
    const rows = [log('4', 4, { who: guest }), log('3', 3, { who: anna }), log('2', 2, { who: { ...anna, pc: 'other' } }), log('1', 1)];
    expect(personChoices(rows, 'невідомо')).toEqual([
      { value: 'guest:desk', label: 'гість · desk' },
      { value: '', label: 'невідомо' },
      { value: 'anna@example.com', label: 'Anna' },
    ]);
  });

  const rows = [log('4', 4, { who: anna }), log('3', 3, { host_id: 'h-db', who: anna }), log('2', 2, { who: guest }), log('1', 1)];
  it.each<[string, string | null, string | null, string[]]>([
    ['no filter', null, null, ['4', '3', '2', '1']],
    ['one host', 'h-web', null, ['4', '2', '1']],
    ['one person', null, 'anna@example.com', ['4', '3']],
    ['both', 'h-web', 'anna@example.com', ['4']],
    ['the logs that name nobody', null, '', ['1']],
    ['a host without logs', 'h-none', null, []],
  ])('filters by %s', (_, hostId, person, ids) => {
    expect(filterLogs(rows, { hostId, person }).map((r) => r.id)).toEqual(ids);
  });

  it.each<[string, string[], string | null, string, string | null]>([
    ['the first log once nothing is selected', ['b', 'a'], null, '', 'b'],
    ['nothing while searching', ['b', 'a'], null, 'err', null],
    ['a selection stays', ['b', 'a'], 'a', '', 'a'],
    ['nothing in an empty list', [], null, '', null],
  ])('selects %s', (_, ids, selected, query, expected) => {
    expect(autoSelection(ids.map((id) => log(id, 1)), selected, query)).toBe(expected);
  });

  const team = (role: TeamInfo['role']): TeamInfo => ({ id: 't1', name: 'Ops', role, has_key: true });
  it.each<[string, string | null, TeamInfo[], boolean]>([
    ['a personal log', null, [], true],
    ['a team log for its owner', 't1', [team('owner')], true],
    ['a team log for its admin', 't1', [team('admin')], true],
    ['a team log for a member', 't1', [team('member')], false],
    ['a team log of a team the page does not know', 't1', [], false],
  ])('may delete %s: %s', (_, teamId, teams, may) => {
    expect(mayDelete({ team_id: teamId }, teams)).toBe(may);
  });
});
