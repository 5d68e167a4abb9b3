// Which hosts the port checks take, the badge and tooltip line a result gives, and how a
// session of the host changes its result.
import { beforeAll, describe, expect, it } from 'vitest';
import type { HostRow } from '../api/records';
import { initLanguage } from '../i18n/tr';
import { settingsStore } from '../stores/settings';
import { hostRow } from '../test/hosts';
import { resetStores } from '../test/stores';
import { followSession, reachBadge, reachEligible, reachOf, reachStore, reachTitle, type Reach } from './reach';

beforeAll(() => initLanguage('uk'));

const WEB = hostRow('web', { hostname: 'web.example' });
const DB = hostRow('db', { hostname: 'db.example', port: 2222 });

describe('which hosts are checked', () => {
  it.each<[string, Partial<HostRow>, boolean]>([
    ['an SSH host', {}, true],
    ['a telnet host', { kind: 'telnet', port: 23 }, true],
    ['a serial port', { kind: 'serial', hostname: '/dev/ttyUSB0' }, false],
    ['a host behind a jump host', { jump_host_id: 'bastion' }, false],
    ['a host behind a proxy', { proxy: { type: 'socks5', host: 'p', port: 1080 } }, false],
    ['a host without an address', { hostname: '  ' }, false],
  ])('%s: %s', (_what, fields, checked) => {
    expect(reachEligible([hostRow('h', fields)], []).length).toBe(checked ? 1 : 0);
  });

  it('leaves out a host with a connected tab, not one still connecting', () => {
    const tabs = [
      { hostId: 'web', status: 'connected' as const },
      { hostId: 'db', status: 'connecting' as const },
    ];
    expect(reachEligible([WEB, DB], tabs).map((h) => h.id)).toEqual(['db']);
  });
});

describe('what a result shows', () => {
  const at = new Date(2025, 0, 2, 9, 5).getTime();
  const result = (ms: number | null, error: string | null = null): Reach => ({ ms, error, at, addr: 'web.example:22' });

  it.each<[string, Reach, string, string, string]>([
    ['a quick answer', result(12), '12 мс', 'fast', 'Доступний: порт 22 відповів за 12 мс (перевірено о 09:05)'],
    ['250 ms, not slow yet', result(250), '250 мс', 'fast', 'Доступний: порт 22 відповів за 250 мс (перевірено о 09:05)'],
    ['a slow answer', result(251), '251 мс', 'slow', 'Доступний: порт 22 відповів за 251 мс (перевірено о 09:05)'],
    ['a closed port', result(null, 'порт 22 закритий'), 'недоступний', 'down', 'Недоступний: порт 22 закритий (перевірено о 09:05)'],
    ['no reason given', result(null), 'недоступний', 'down', 'Недоступний: не відповідає (перевірено о 09:05)'],
  ])('%s', (_what, r, text, tone, title) => {
    expect(reachBadge(r)).toEqual({ text, tone });
    expect(reachTitle(r, 22)).toBe(title);
  });

  it('counts only for the address it was taken for', () => {
    const byHost = { web: result(12) };
    expect(reachOf(byHost, WEB)).toBe(byHost.web);
    expect(reachOf(byHost, { ...WEB, hostname: 'other.example' })).toBeUndefined();
    expect(reachOf(byHost, { ...WEB, port: 2222 })).toBeUndefined();
  });
});

describe('a session of the host', () => {
  const at = new Date(2025, 0, 2, 9, 5).getTime();
  const before: Reach = { ms: 12, error: null, at: at - 60000, addr: 'web.example:22' };
  const down: Reach = { ms: null, error: "з'єднання втрачено", at, addr: 'web.example:22' };

  it.each<[string, Partial<HostRow>, boolean, boolean, Reach | undefined]>([
    ['lost shows the host down', {}, true, true, down],
    ['connected drops the result from before', {}, false, true, undefined],
    ['lost with the checks off keeps nothing new', {}, true, false, before],
    ['lost on a telnet host leaves the result', { kind: 'telnet' }, true, true, before],
    ['lost behind a jump host leaves the result', { jump_host_id: 'bastion' }, true, true, before],
  ])('%s', (_what, fields, lost, on, after) => {
    resetStores({ hosts: [hostRow('web', { hostname: 'web.example', ...fields })] });
    settingsStore.setState({ hostReach: on });
    reachStore.setState({ byHost: { web: before } });
    followSession('web', lost, at);
    expect(reachStore.getState().byHost.web).toEqual(after);
    expect(reachTitle(down, 22)).toBe("Недоступний: з'єднання втрачено (перевірено о 09:05)");
  });
});
