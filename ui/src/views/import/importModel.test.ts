import { beforeAll, describe, expect, it } from 'vitest';
import type { Candidate } from '../../api/records';
import { initLanguage } from '../../i18n/tr';
import {
  addressLine,
  applyItems,
  effectiveUser,
  noteParts,
  preselect,
  sourceBlocks,
  toggleBlock,
  withCloudReply,
  withFileReply,
  withScan,
  type ImportRow,
} from './importModel';
import { candidate } from '../../test/import';

beforeAll(() => initLanguage('uk'));

const names = (rows: readonly ImportRow[]) => rows.map((r) => `${r.candidate.name}${r.ticked ? '+' : '-'}`);

describe('preselect', () => {
  it.each([
    ['an ssh config host', candidate('ssh_config', 'a'), true],
    ['a duplicate', candidate('ssh_config', 'a', { duplicate: true }), false],
    ['a duplicate peer that is online', candidate('tailscale', 'p', { duplicate: true, online: true }), false],
    ['a peer of unknown state', candidate('tailscale', 'p'), true],
    ['an offline peer', candidate('tailscale', 'p', { online: false }), false],
    ['an iOS peer, any case', candidate('tailscale', 'p', { os: 'iOS', online: true }), false],
    ['an android peer', candidate('tailscale', 'p', { os: 'android' }), false],
    ['a Windows peer', candidate('tailscale', 'p', { os: 'Windows' }), false],
    ['a tvOS peer', candidate('tailscale', 'p', { os: 'tvOS' }), false],
    ['a linux peer', candidate('tailscale', 'p', { os: 'linux', online: true }), true],
    ['a running droplet', candidate('digitalocean', 'd', { online: true, os: 'ubuntu' }), true],
    ['a switched-off EC2 server', candidate('aws', 'e', { online: false }), false],
    ['a windows VM', candidate('gcp', 'g', { os: 'windows' }), false],
    ['a cloud "Windows" is not the windows key', candidate('azure', 'z', { os: 'Windows' }), true],
    ['an offline host of a file', candidate('csv', 'c', { online: false, os: 'windows' }), true],
  ])('%s', (_, c, ticked) => expect(preselect(c)).toBe(ticked));
});

describe('merging replies', () => {
  const scan = [candidate('ssh_config', 's1'), candidate('mobaxterm', 'm1'), candidate('tailscale', 't1', { online: false })];

  it('a file reply replaces only the sources it carries, and ticks its rows that are not duplicates', () => {
    let rows = withScan(null, scan);
    rows = toggleBlock(rows, 'ssh_config');
    expect(names(rows)).toEqual(['s1-', 'm1+', 't1-']);
    rows = withFileReply(rows, [candidate('mobaxterm', 'm2'), candidate('csv', 'c1', { duplicate: true })]);
    expect(names(rows)).toEqual(['s1-', 't1-', 'm2+', 'c1-']);
    rows = withFileReply(rows, [candidate('csv', 'c2')]);
    expect(names(rows)).toEqual(['s1-', 't1-', 'm2+', 'c2+']);
  });

  it('listing a provider twice replaces its rows while every other row keeps its tick', () => {
    let rows = withScan(null, scan);
    rows = withCloudReply(rows, 'aws', [candidate('aws', 'e1', { online: true })]);
    rows = withCloudReply(rows, 'digitalocean', [candidate('digitalocean', 'd1'), candidate('digitalocean', 'd2', { online: false })]);
    rows = toggleBlock(rows, 'aws');
    const second = [candidate('digitalocean', 'd3'), candidate('digitalocean', 'd4'), candidate('digitalocean', 'd5', { os: 'windows' })];
    rows = withCloudReply(rows, 'digitalocean', second);
    expect(names(rows)).toEqual(['s1+', 'm1+', 't1-', 'e1-', 'd3+', 'd4+', 'd5-']);
    expect(sourceBlocks(rows).map((b) => [b.source, b.positions.length])).toEqual([
      ['ssh_config', 1],
      ['mobaxterm', 1],
      ['tailscale', 1],
      ['aws', 1],
      ['digitalocean', 3],
    ]);
  });

  it('rows merged before the scan answered stay, ticked as they were, after the scan rows', () => {
    let rows = withFileReply(null, [candidate('csv', 'c1'), candidate('mobaxterm', 'm9')]);
    rows = withCloudReply(rows, 'hetzner', [candidate('hetzner', 'h1', { online: true })]);
    rows = toggleBlock(rows, 'csv');
    rows = withScan(rows, scan);
    expect(names(rows)).toEqual(['s1+', 't1-', 'c1-', 'm9+', 'h1+']);
    expect(sourceBlocks(rows).map((b) => b.source)).toEqual(['ssh_config', 'tailscale', 'csv', 'mobaxterm', 'hetzner']);
  });
});

describe('the effective user', () => {
  const fields = { tailscale: 'root', aws: ' ubuntu ', gcp: '', digitalocean: '  ' };
  it.each([
    ['a Tailscale peer with its own user takes the box', candidate('tailscale', 't', { username: 'pi' }), fields, 'root'],
    ['an emptied Tailscale box shows the peer’s user', candidate('tailscale', 't', { username: 'pi' }), { tailscale: '' }, 'pi'],
    ['an emptied box and no user of its own: root', candidate('tailscale', 't'), { tailscale: ' ' }, 'root'],
    ['the AWS box is trimmed', candidate('aws', 'e', { username: 'ec2-user' }), fields, 'ubuntu'],
    ['an empty GCP box keeps the listing’s user', candidate('gcp', 'g', { username: 'anna' }), fields, 'anna'],
    ['a blank DigitalOcean box and no user: root', candidate('digitalocean', 'd'), fields, 'root'],
    ['a source without a box keeps its user', candidate('ssh_config', 's', { username: 'deploy' }), fields, 'deploy'],
    ['a source without a box keeps an empty user', candidate('csv', 'c'), fields, ''],
  ])('%s', (_, c, f, user) => expect(effectiveUser(c, f)).toBe(user));

  it('is what the import sends for the ticked rows, everything else unchanged', () => {
    const rows: ImportRow[] = [
      { candidate: candidate('aws', 'e1', { username: 'ec2-user' }), ticked: true },
      { candidate: candidate('ssh_config', 's1', { username: 'me', duplicate: true }), ticked: true },
      { candidate: candidate('aws', 'e2'), ticked: false },
      { candidate: candidate('aws', 'e3', { username: 'admin', tags: ['x'] }), ticked: true },
    ];
    expect(applyItems(rows, fields)).toEqual([
      { ...rows[0].candidate, username: 'ubuntu' },
      rows[1].candidate,
      { ...rows[3].candidate, username: 'ubuntu' },
    ]);
  });
});

describe('the address line', () => {
  it.each([
    ['user, port 22', candidate('ssh_config', 'a', { hostname: '10.0.0.1' }), 'me', 'me@10.0.0.1'],
    ['no user', candidate('csv', 'a', { hostname: '10.0.0.1' }), '', '10.0.0.1'],
    ['DNS name and port 2222', candidate('tailscale', 'p', { hostname: '100.64.0.9', dns_name: 'pi.tail.ts.net', port: 2222 }), 'root', 'root@100.64.0.9 · pi.tail.ts.net:2222'],
    ['jump and tags', candidate('ssh_config', 'a', { hostname: 'db', jump: 'bastion', tags: ['prod', 'db'] }), 'u', 'u@db · через bastion · #prod #db'],
    ['a proxy command', candidate('ssh_config', 'a', { hostname: 'db', port: 2200, proxy_command: 'ssh -W %h:%p gw' }), 'u', 'u@db:2200 · через команду ssh -W %h:%p gw'],
    ['a jump, not the proxy command it replaces', candidate('mobaxterm', 'a', { hostname: 'db', jump: 'gw', proxy_command: 'nc %h %p' }), 'u', 'u@db · через gw'],
    ['a telnet device, which keeps no proxy', candidate('csv', 'a', { hostname: 'sw', port: 23, kind: 'telnet', proxy_command: 'nc %h %p' }), '', 'sw:23'],
  ])('%s', (_, c, user, line) => expect(addressLine(c, user)).toBe(line));
});

describe('the notes paragraph', () => {
  const row = (c: Candidate): ImportRow => ({ candidate: c, ticked: true });
  it('names only what the list holds', () => {
    expect(noteParts([row(candidate('ssh_config', 'a'))])).toHaveLength(1);
    const all = noteParts([
      row(candidate('ssh_config', 'a', { jump: 'b' })),
      row(candidate('tailscale', 't')),
      row(candidate('hetzner', 'h')),
      row(candidate('winscp', 'w', { group: 'Prod' })),
    ]);
    expect(all.map((p) => p.split(' ')[0])).toEqual(['Паролі', 'Хости', 'Пристрої', 'Сервери', 'Теки']);
  });
});
