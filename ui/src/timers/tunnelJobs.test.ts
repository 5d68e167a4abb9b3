// The tunnel-status poll and the wake probe on a fake clock: when the status is polled, and
// which probes follow a wake-up or a returning network.
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import type { HostRow } from '../api/records';
import { initLanguage } from '../i18n/tr';
import { dialogActions } from '../stores/dialogs';
import { tabActions } from '../stores/tabStore';
import { fakeBackEnd, type Responder } from '../test/bridge';
import { resetStores } from '../test/stores';
import { stopAll } from './clock';
import { SLEPT_AFTER_MS, TUNNEL_STATUS_EVERY_MS, WAKE_PROBE_DELAY_MS, WAKE_TICK_MS } from './schedule';
import { startTunnelStatus } from './tunnelStatus';
import { startWakeProbe } from './wakeProbe';

beforeAll(() => initLanguage('uk'));

const WEB: HostRow = {
  id: 'h-web', name: 'web', hostname: 'web.example', port: 22, username: 'anna', group_id: null, color: '',
  auth_type: 'key', key_path: null, has_secret: false, created_at: 0, jump_host_id: null, kind: 'ssh',
  serial: null, agent_forward: false,
};
const FILES: HostRow = { ...WEB, id: 'h-files', sftp_only: true };
const TELNET: HostRow = { ...WEB, id: 'h-telnet', kind: 'telnet' };
const autoTunnel = (id: string, hostId: string) => ({ id, host_id: hostId, name: id, local_port: 1, remote_host: 'localhost', remote_port: 2, auto_start: true, kind: 'local', local_host: 'localhost' });
const up = (id: string) => ({ tunnel_id: id, host_id: 'h-web', link: 'up', waiting: false });

let calls: [string, Record<string, unknown>][];
let status: unknown[];
let stop: () => void;

function backEnd(more: Record<string, Responder> = {}) {
  calls = [];
  const responders: Record<string, Responder> = {
    tunnel_status: () => status,
    tunnel_links_probe: () => null,
    ssh_probe: () => true,
    tunnel_start: (args) => ({ tunnel_id: args.tunnelId }),
    ...more,
  };
  fakeBackEnd(Object.fromEntries(Object.entries(responders).map(([cmd, r]) => [cmd, (args: Record<string, unknown>) => (calls.push([cmd, args]), r(args))])));
}

const count = (cmd: string) => calls.filter(([c]) => c === cmd).length;
const probed = () => calls.filter(([c]) => c === 'ssh_probe').map(([, a]) => a.sessionId);
/** Moves the clock and lets the answers of the calls it caused arrive. */
const advance = async (ms: number) => {
  await vi.advanceTimersByTimeAsync(ms);
};
const startBoth = () => stopAll([startTunnelStatus(), startWakeProbe()]);

beforeEach(() => {
  vi.useFakeTimers();
  resetStores({ hosts: [WEB, FILES, TELNET], tunnels: [autoTunnel('a', 'h-web'), autoTunnel('f', 'h-files'), autoTunnel('t', 'h-telnet')] });
  status = [];
  backEnd();
});
afterEach(() => {
  stop?.();
  vi.useRealTimers();
});

describe('the status poll', () => {
  it('reads once at start, then every 2 s only while a tunnel runs or the dialog is open', async () => {
    stop = startTunnelStatus();
    await advance(0);
    expect(count('tunnel_status')).toBe(1);
    await advance(TUNNEL_STATUS_EVERY_MS * 3);
    expect(count('tunnel_status')).toBe(1);

    dialogActions.openTunnels('h-web');
    await advance(TUNNEL_STATUS_EVERY_MS * 2);
    expect(count('tunnel_status')).toBe(3);

    status = [up('a')];
    await advance(TUNNEL_STATUS_EVERY_MS);
    dialogActions.openTunnels(null);
    await advance(TUNNEL_STATUS_EVERY_MS * 2);
    expect(count('tunnel_status')).toBe(6);

    status = [];
    await advance(TUNNEL_STATUS_EVERY_MS * 3);
    expect(count('tunnel_status')).toBe(7);
  });

  it('never has two polls under way', async () => {
    const held: (() => void)[] = [];
    backEnd({ tunnel_status: () => new Promise((r) => held.push(() => r([up('a')]))) });
    dialogActions.openTunnels('h-web');
    stop = startTunnelStatus();
    await advance(TUNNEL_STATUS_EVERY_MS * 4);
    expect(count('tunnel_status')).toBe(1);
    held.shift()!();
    await advance(TUNNEL_STATUS_EVERY_MS);
    expect(count('tunnel_status')).toBe(2);
  });
});

describe('the wake-up probe', () => {
  beforeEach(() => {
    const id = tabActions.openTab('h-web');
    tabActions.updateTab(id, { status: 'connected', sessionId: 'ssh-1' });
    const files = tabActions.openTab('h-files');
    tabActions.updateTab(files, { status: 'connected', sessionId: 'ssh-2', filesOnly: true });
    const other = tabActions.openTab('h-web');
    tabActions.updateTab(other, { status: 'connecting' });
    const telnet = tabActions.openTab('h-telnet');
    tabActions.updateTab(telnet, { status: 'connected', sessionId: 'telnet-1' });
  });

  // The clock jumps by `slept` between two ticks, while no timer runs: the gap between the
  // ticks is the tick itself plus that.
  it.each<[string, number, boolean, string[], number]>([
    ['a gap of exactly 20 s is no sleep', SLEPT_AFTER_MS - WAKE_TICK_MS, true, [], 0],
    ['a gap just over 20 s, tunnels running', SLEPT_AFTER_MS - WAKE_TICK_MS + 1, true, ['ssh-1', 'ssh-2'], 1],
    ['an hour asleep, no tunnel running', 3_600_000, false, ['ssh-1', 'ssh-2'], 0],
  ])('%s', async (_what, slept, tunnels, sessions, links) => {
    status = tunnels ? [up('a')] : [];
    stop = startBoth();
    await advance(WAKE_TICK_MS * 2);
    expect(count('ssh_probe') + count('tunnel_links_probe')).toBe(0);

    vi.setSystemTime(Date.now() + slept);
    await advance(WAKE_TICK_MS);
    await advance(WAKE_PROBE_DELAY_MS - 1);
    expect(count('ssh_probe') + count('tunnel_links_probe')).toBe(0);
    await advance(1);
    expect(probed()).toEqual(sessions);
    expect(count('tunnel_links_probe')).toBe(links);
    // Once only.
    await advance(WAKE_TICK_MS * 4);
    expect(count('ssh_probe')).toBe(sessions.length);
  });

  it('probes on the "online" event too, once for triggers close together, and the links only while a tunnel runs', async () => {
    stop = startBoth();
    await advance(0);
    window.dispatchEvent(new Event('online'));
    await advance(1000);
    window.dispatchEvent(new Event('online'));
    await advance(WAKE_PROBE_DELAY_MS);
    expect([probed(), count('tunnel_links_probe')]).toEqual([['ssh-1', 'ssh-2'], 0]);

    stop();
    window.dispatchEvent(new Event('online'));
    await advance(WAKE_PROBE_DELAY_MS);
    expect(count('ssh_probe')).toBe(2);
  });
});
