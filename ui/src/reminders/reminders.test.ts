import { beforeAll, describe, expect, it } from 'vitest';
import { initLanguage } from '../i18n/tr';
import type { SecretReminderRow } from '../api/records';
import { bannerLines, hostReminderTitle, reminderGroups } from './reminders';

const row = (email: string, host: string, kind: string): SecretReminderRow => ({
  team_id: 't1', email, host_id: host, host_name: host.toUpperCase(), kind, created_at: 1,
});

beforeAll(() => initLanguage('uk'));

describe('reminder texts and groups', () => {
  it('one member who saw two hosts', () => {
    const items = [row('ann@x', 'a', 'password'), row('ann@x', 'b', 'key'), row('ann@x', 'a', 'proxy')];
    expect(bannerLines(items)).toEqual(['Змініть паролі на 2 серверах', 'ann@x більше не в команді, а їх бачив(-ла)']);
    expect(reminderGroups(items)).toEqual([
      { teamId: 't1', email: 'ann@x', hosts: [
        { hostId: 'a', hostName: 'A', kinds: ['password', 'proxy'] },
        { hostId: 'b', hostName: 'B', kinds: ['key'] },
      ] },
    ]);
    expect(hostReminderTitle(items, 'a')).toBe('Змініть: пароль, пароль проксі — їх бачив ann@x, якого вилучено з команди');
    expect(hostReminderTitle(items, 'c')).toBeNull();
  });

  it('two members who saw the same host', () => {
    const items = [row('ann@x', 'a', 'password'), row('bob@x', 'a', 'password')];
    expect(bannerLines(items)).toEqual(['Змініть пароль на «A»', 'Учасників вилучено з команди: 2']);
    expect(reminderGroups(items).map((g) => [g.email, g.hosts.map((h) => h.hostId)])).toEqual([
      ['ann@x', ['a']],
      ['bob@x', ['a']],
    ]);
  });
});
