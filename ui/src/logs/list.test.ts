import { beforeAll, describe, expect, it } from 'vitest';
import type { CloudLogRow, LogRow, LogWho } from '../api/records';
import type { TeamInfo } from '../hosts/sections';
import { initLanguage } from '../i18n/tr';
import { autoSelection, filterLogs, hostChoices, mayDelete, mergeLogs, personChoices, sortLogs } from './list';

beforeAll(() => initLanguage('uk'));

const log = (id: string, started: number, fields: Partial<LogRow> = {}): LogRow => ({
  id, host: 'web', host_id: 'h-web', kind: 'ssh', started, ended: started + 60, bytes: 10, who: null, cloud: null, team_id: null, ...fields,
});
const remote = (id: string, started: number, fields: Partial<CloudLogRow> = {}): CloudLogRow => ({
  id, host: 'web', host_id: 'h-web', kind: 'ssh', started, ended: started + 60, bytes: 10, who: null, team_id: null,
  author: 'anna@example.com', mine: true, can_delete: true, local: false, size: 9, uploaded_at: started + 61, ...fields,
});
const anna: LogWho = { email: 'anna@example.com', name: 'Anna', os_user: 'anna', pc: 'lap' };
const guest: LogWho = { os_user: 'root', pc: 'desk' };

describe('the log list', () => {
  it('puts the newest first and, on equal starts, the larger id', () => {
    const rows = [log('100-aa', 100), log('200-00', 200), log('100-ff', 100), log('100-0b', 100)];
    expect(sortLogs(rows).map((r) => r.id)).toEqual(['200-00', '100-ff', '100-aa', '100-0b']);
  });

  it('merges the service\'s logs in: a local one gets its row, the others come cloud-only, all by start', () => {
    const local = [log('300-aa', 300, { cloud: 'uploaded' }), log('100-aa', 100, { cloud: 'pending' })];
    const cloud = { logs: [remote('300-aa', 300, { local: true }), remote('200-bb', 200, { host: 'db', team_id: 't1', can_delete: false }), remote('300-ff', 300)], keep_days: 90, unreadable: 1 };
    const merged = mergeLogs(local, cloud);
    expect(merged.map((e) => [e.id, e.cloud, e.cloudOnly, e.remote?.id ?? null])).toEqual([
      ['300-ff', 'uploaded', true, '300-ff'],
      ['300-aa', 'uploaded', false, '300-aa'],
      ['200-bb', 'uploaded', true, '200-bb'],
      ['100-aa', 'pending', false, null],
    ]);
    expect(merged[2]).toMatchObject({ host: 'db', team_id: 't1', started: 200, ended: 260, bytes: 10 });
    expect(mergeLogs(local, null).map((e) => [e.id, e.cloudOnly, e.remote])).toEqual([
      ['300-aa', false, null],
      ['100-aa', false, null],
    ]);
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
    ['the first log on this computer', ['cloud:c', 'b', 'a'], null, '', 'b'],
    ['nothing when every log is in the cloud only', ['cloud:c'], null, '', null],
    ['nothing while searching', ['b', 'a'], null, 'err', null],
    ['a selection stays', ['b', 'a'], 'a', '', 'a'],
    ['nothing in an empty list', [], null, '', null],
  ])('selects %s', (_, ids, selected, query, expected) => {
    const entries = ids.map((id) => ({ id: id.replace('cloud:', ''), cloudOnly: id.startsWith('cloud:') }));
    expect(autoSelection(entries, selected, query)).toBe(expected);
  });

  const team = (role: TeamInfo['role']): TeamInfo => ({ id: 't1', name: 'Ops', role, has_key: true });
  it.each<[string, string | null, boolean | null, TeamInfo[], boolean]>([
    ['a personal log', null, null, [], true],
    ['a personal log the service lists', null, false, [], true],
    ['a team log for its owner', 't1', null, [team('owner')], true],
    ['a team log for its admin', 't1', null, [team('admin')], true],
    ['a team log for a member', 't1', null, [team('member')], false],
    ['a team log of a team the page does not know', 't1', null, [], false],
    ['a listed team log the service lets go, for a member', 't1', true, [team('member')], true],
    ['a listed team log the service keeps, even for an admin', 't1', false, [team('admin')], false],
  ])('may delete %s', (_, teamId, canDelete, teams, may) => {
    expect(mayDelete({ team_id: teamId, remote: canDelete === null ? null : { can_delete: canDelete } }, teams)).toBe(may);
  });
});
