import { describe, expect, it } from 'vitest';
import { hostRow } from '../test/hosts';
import { eligibleJumpHosts, jumpChain, newJumpInput, newJumpForm, routeState, routeStepsOf, selectRoute, selectorValue, switchProxyType, routeWorks, type RouteStatus, type RouteStep } from './route';

describe('jump chains', () => {
  const hosts = [
    hostRow('a', { jump_host_id: 'b' }),
    hostRow('b', { jump_host_id: 'c' }),
    hostRow('c', { jump_host_id: 'a' }),
    hostRow('d', { jump_host_id: 'e' }),
    hostRow('e', { jump_host_id: 'f' }),
    hostRow('f', { jump_host_id: 'g' }),
    hostRow('g', { jump_host_id: 'h' }),
    hostRow('h'),
    hostRow('t', { kind: 'telnet' }),
    hostRow('via-x', { jump_host_id: 'x' }),
  ];
  const ids = (list: { id: string }[]) => list.map((h) => h.id);

  it('stops at the first repeated host, an unknown id or four hosts', () => {
    expect(ids(jumpChain('a', hosts))).toEqual(['a', 'b', 'c']);
    expect(ids(jumpChain('d', hosts))).toEqual(['d', 'e', 'f', 'g']);
    expect(ids(jumpChain('via-x', hosts))).toEqual(['via-x']);
    expect(jumpChain(null, hosts)).toEqual([]);
  });

  it('offers SSH hosts whose own chain does not come back to the edited host', () => {
    // d, e and f reach g through their chains; the a-b-c loop never does
    expect(ids(eligibleJumpHosts(hosts, 'g'))).toEqual(['a', 'b', 'c', 'h', 'via-x']);
    expect(ids(eligibleJumpHosts(hosts, 'a'))).toEqual(['d', 'e', 'f', 'g', 'h', 'via-x']);
    expect(ids(eligibleJumpHosts(hosts, null))).not.toContain('t');
  });
});

describe('proxy type switch', () => {
  it.each([
    [{ type: 'http', port: 3128 }, 'socks5', 1080],
    [{ type: 'socks5', port: 1080 }, 'http', 3128],
    [{ type: 'http', port: 8080 }, 'socks5', 8080],
    [{ type: 'socks5', port: 0 }, 'http', 0],
  ] as const)('%j → %s keeps or swaps the port', (proxy, type, port) => {
    expect(switchProxyType({ ...proxy, host: 'p', username: '' }, type)).toEqual({ type, host: 'p', username: '', port });
  });
});

describe('route choice', () => {
  const http = { type: 'http' as const, host: 'proxy.corp', port: 8080, username: 'me' };

  it('drops the proxy for a jump host and brings the earlier one back for the proxy entry', () => {
    let s = routeState(null, http);
    s = selectRoute(s, { kind: 'jump', id: 'bastion' });
    expect([s.jumpHostId, s.proxy]).toEqual(['bastion', null]);
    expect(selectorValue(s, false)).toBe('bastion');
    s = selectRoute(s, { kind: 'proxy' });
    expect([s.jumpHostId, s.proxy]).toEqual([null, http]);
    expect(selectorValue(s, false)).toBe('proxy');
    expect(selectorValue(s, true)).toBe('new');
  });

  it('starts a new proxy as HTTP on 3128 and a new command empty', () => {
    expect(selectRoute(routeState(null, null), { kind: 'proxy' }).proxy).toEqual({ type: 'http', host: '', port: 3128, username: '' });
    const cmd = selectRoute(routeState('j', null), { kind: 'command' });
    expect([cmd.jumpHostId, cmd.proxy]).toEqual([null, { type: 'command', command: '' }]);
    const kept = selectRoute(routeState(null, { type: 'command', command: 'nc %h %p' }), { kind: 'command' });
    expect(kept.proxy).toEqual({ type: 'command', command: 'nc %h %p' });
    expect(selectorValue(selectRoute(kept, { kind: 'direct' }), false)).toBe('direct');
  });
});

describe('new jump host', () => {
  it.each([
    [{ address: ' bastion ', port: '', auth: 'agent', secret: 'ignored' }, { name: 'bastion', hostname: 'bastion', port: 22, auth_type: 'agent', key_path: null }, false],
    [{ address: 'b', port: '0', auth: 'key', keyPath: ' ~/.ssh/id ', secret: 'pp' }, { port: 22, key_path: '~/.ssh/id', secret: 'pp' }, true],
    [{ address: 'b', port: '2200', auth: 'password', secret: '' }, { port: 2200, key_path: null }, false],
  ] as const)('%j', (fields, expected, hasSecret) => {
    const input = newJumpInput({ ...newJumpForm('anna'), ...fields }, 'g');
    expect(input).toMatchObject({ ...expected, id: null, username: 'anna', group_id: 'g', color: '#ff9e64', kind: 'ssh', jump_host_id: null, serial: null });
    expect('secret' in input).toBe(hasSecret);
  });

  it('takes root for the user when the editor has none', () => {
    expect(newJumpForm('  ').user).toBe('root');
  });

});

describe('route check answer', () => {
  const step = (status: RouteStatus) => ({ name: 'n', address: 'a', status, message: null });

  it('says the route works only when every step is ok or reachable', () => {
    expect(routeWorks([step('ok'), step('reachable')])).toBe(true);
    expect(routeWorks([step('ok'), step('needs_2fa')])).toBe(false);
    expect(routeWorks([])).toBe(false);
  });

  it.each<[string, unknown, RouteStep[]]>([
    ['a step without a message', [{ name: 'web', address: 'anna@web:22', status: 'ok', message: null }], [{ name: 'web', address: 'anna@web:22', status: 'ok', message: null }]],
    ['an empty message as none', [{ name: 'web', address: 'a', status: 'failed', message: '' }], [{ name: 'web', address: 'a', status: 'failed', message: null }]],
    ['an unknown status as failed', [{ name: 'web', address: 'a', status: 'mystery', message: 'x' }], [{ name: 'web', address: 'a', status: 'failed', message: 'x' }]],
    ['no list as no steps', { status: 'ok' }, []],
  ])('reads %s', (_what, answer, steps) => {
    expect(routeStepsOf(answer)).toEqual(steps);
  });
});
