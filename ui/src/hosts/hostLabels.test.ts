import { describe, expect, it } from 'vitest';
import type { Tab } from '../stores/tabs';
import { hostRow } from '../test/hosts';
import { addressLine, liveInfo, menuPosition, programName, routeChip, serialSummary } from './hostLabels';

describe('address line', () => {
  it.each([
    [{ kind: 'ssh', port: 22 }, 'root@a.example'],
    [{ kind: 'ssh', port: 2222, username: 'anna' }, 'anna@a.example:2222'],
    [{ kind: 'telnet', port: 22, username: '' }, 'telnet a.example:22'],
    [{ kind: 'telnet', port: 23, username: 'admin' }, 'telnet admin@a.example'],
    [{ kind: 'serial', port: 0, hostname: '/dev/ttyUSB0' }, '/dev/ttyUSB0 · 9600 8N1'],
    [{ kind: 'serial', hostname: 'COM3', serial: { baud: 115200, data_bits: 7, parity: 'even', stop_bits: 2 } }, 'COM3 · 115200 7E2'],
  ])('%j', (fields, text) => {
    expect(addressLine(hostRow('a', fields)).text).toBe(text);
  });

  it('summarises missing line settings as the defaults', () => {
    expect(serialSummary(null)).toBe('9600 8N1');
    expect(serialSummary({ parity: 'odd' })).toBe('9600 8O1');
  });
});

describe('proxy command program', () => {
  it.each([
    ['"C:\\Program Files\\Cloudflare\\cloudflared.exe" access ssh --hostname %h', 'cloudflared'],
    ['C:\\tools\\cloudflared.EXE access ssh', 'cloudflared'],
    ['  /usr/local/bin/aws ssm start-session --target %h', 'aws'],
    ['connect.CMD %h %p', 'connect'],
    ['"unterminated path\\run.bat', 'run'],
    ['nc.exe.bak %h', 'nc.exe.bak'],
    ['   ', ''],
  ])('%j → %j', (command, name) => {
    expect(programName(command)).toBe(name);
  });

  it('gives the chip of the jump host first, else of the proxy', () => {
    const hosts = [hostRow('bastion', { name: 'Бастіон' })];
    expect(routeChip(hostRow('a', { jump_host_id: 'bastion', proxy: { type: 'http', host: 'p', port: 3128 } }), hosts)).toEqual({ kind: 'jump', name: 'Бастіон' });
    expect(routeChip(hostRow('a', { proxy: { type: 'command', command: '/opt/bin/cloudflared access' } }), hosts)).toMatchObject({ kind: 'command', program: 'cloudflared' });
    expect(routeChip(hostRow('a', { proxy: { type: 'socks5', host: 'p', port: 1080, username: '' } }), hosts)).toEqual({ kind: 'socks', host: 'p', port: 1080 });
    expect(routeChip(hostRow('a'), hosts)).toBeNull();
  });
});

describe('live state of a host', () => {
  const tab = (id: string, fields: Partial<Tab>): Tab => ({ id, hostId: 'h', status: 'connecting', attempt: 0, sftpOpen: false, ...fields });

  it.each<[string, Tab[], string | null, object | null]>([
    ['no tabs', [], null, null],
    ['three connected, the active one among them', [tab('1', { status: 'connected' }), tab('2', { status: 'connected' }), tab('3', { status: 'connected' })], '2', { state: 'live', count: 3, goTo: '2' }],
    ['one connected beside a closed one', [tab('1', { status: 'closed' }), tab('2', { status: 'connected' })], 'x', { state: 'live', count: null, goTo: '2' }],
    ['reconnecting beats connecting', [tab('1', { status: 'connecting' }), tab('2', { status: 'closed', reconnecting: true })], null, { state: 'reconnecting', count: null, goTo: '1' }],
    ['connecting', [tab('1', { status: 'connecting' })], null, { state: 'connecting', count: null }],
    ['two open, none connected', [tab('1', { status: 'error' }), tab('2', { status: 'closed' })], null, { state: 'open', count: 2, tabs: 2 }],
  ])('%s', (_, tabs, active, expected) => {
    const other = tab('z', { hostId: 'other', status: 'connected' });
    const info = liveInfo([...tabs, other], active, 'h');
    if (expected === null) expect(info).toBeNull();
    else expect(info).toMatchObject(expected);
  });
});

describe('host menu position', () => {
  it('opens at the pointer, moved left and up near the window edges', () => {
    expect(menuPosition(100, 120, 1280, 800)).toEqual({ left: 100, top: 120 });
    expect(menuPosition(1250, 790, 1280, 800)).toEqual({ left: 1010, top: 620 });
  });
});
