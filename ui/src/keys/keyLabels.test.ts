import { beforeEach, describe, expect, it } from 'vitest';
import type { CertInfo, KnownHostRow } from '../api/records';
import { initLanguage } from '../i18n/tr';
import type { Tab } from '../stores/tabs';
import { hostRow } from '../test/hosts';
import { keyRow } from '../test/keys';
import {
  algorithmLabel,
  certDate,
  certStateText,
  coversAll,
  filterKnownHosts,
  installTargets,
  keyLabel,
  keyOptionLabel,
  pastedPatterns,
  savePath,
  serverLabel,
} from './keyLabels';

// The tables below format dates at collection time, in Ukrainian.
initLanguage('uk');
beforeEach(() => initLanguage('uk'));

describe('key labels', () => {
  it.each([
    ['ssh-ed25519', 0, 'Ed25519'],
    ['ssh-rsa', 4096, 'RSA 4096'],
    ['ssh-rsa', 0, 'RSA'],
    ['sk-ssh-ed25519@openssh.com', 0, 'FIDO2'],
    ['sk-ecdsa-sha2-nistp256@openssh.com', 0, 'FIDO2'],
    ['ecdsa-sha2-nistp256', 0, 'ECDSA nistp256'],
    ['ecdsa-sha2-nistp521', 0, 'ECDSA nistp521'],
    ['ssh-dss', 0, 'ssh-dss'],
  ])('%s with %i bits shows as %j', (algorithm, bits, label) => {
    expect(algorithmLabel({ algorithm, bits })).toBe(label);
  });

  it('names the own key "Ключ Zarn" and every other key by its file', () => {
    expect(keyLabel(keyRow('zarn_ed25519', { zarn: true }))).toBe('Ключ Zarn');
    expect(keyLabel(keyRow('id_rsa'))).toBe('id_rsa');
    initLanguage('en');
    expect(keyLabel(keyRow('zarn_ed25519', { zarn: true }))).toBe('Zarn key');
  });

  it.each([
    [keyRow('id_ed25519'), 'id_ed25519 · Ed25519'],
    [keyRow('id_rsa', { algorithm: 'ssh-rsa', bits: 3072, encrypted: true }), 'id_rsa · RSA 3072 · з фразою'],
    [keyRow('work', { comment: 'me@laptop', encrypted: true }), 'work · Ed25519 · з фразою · me@laptop'],
    [keyRow('zarn_ed25519', { zarn: true, comment: 'zarn@pc' }), 'Ключ Zarn · Ed25519 · zarn@pc'],
  ])('the picker option of %#: %j', (row, label) => {
    expect(keyOptionLabel(row)).toBe(label);
  });

  it('leaves the port out only for 22', () => {
    expect(serverLabel({ host: 'db.lan', port: 22 })).toBe('db.lan');
    expect(serverLabel({ host: 'db.lan', port: 2222 })).toBe('db.lan:2222');
  });

  it('puts the folder’s own separator before a new key’s name', () => {
    expect(savePath('/home/u/.ssh', 'id_ed25519')).toBe('/home/u/.ssh/id_ed25519');
    expect(savePath('C:\\Users\\u\\.ssh', 'id_rsa')).toBe('C:\\Users\\u\\.ssh\\id_rsa');
  });
});

describe('trusted-server search', () => {
  const row = (host: string, port: number, hosts: string[] = [], fingerprint = `SHA256:${host}`): KnownHostRow => ({
    host,
    port,
    algorithm: 'ssh-ed25519',
    fingerprint,
    hosts,
  });
  const rows = [
    row('a.lan', 2222),
    row('b.lan', 22, ['box-2222']),
    row('c.lan', 22, [], 'SHA256:xx2222yy'),
    row('d2222.lan', 22),
    row('e.lan', 22, ['Web']),
    row('f.lan', 22222),
    row('g.lan', 22),
  ];

  it.each([
    ['', rows.map((r) => r.host)],
    ['  ', rows.map((r) => r.host)],
    ['2222', ['a.lan', 'b.lan', 'c.lan', 'd2222.lan', 'f.lan']],
    [' WEB ', ['e.lan']],
    ['g.lan:22', ['g.lan']],
    ['nothing', []],
  ])('%j keeps %j', (query, hosts) => {
    expect(filterKnownHosts(rows, query).map((r) => r.host)).toEqual(hosts);
  });
});

describe('certificate authority patterns', () => {
  it.each([
    ['*', true],
    ['db-*, * ', true],
    ['*.corp.example.com', false],
    ['!test,db-*', false],
  ])('%j vouches for every server: %s', (patterns, all) => {
    expect(coversAll(patterns)).toBe(all);
  });

  it.each([
    ['@cert-authority db-* ssh-ed25519 AAAA ca', 'db-*'],
    ['  @cert-authority\t*.lan,!x.lan  ssh-ed25519 AAAA', '*.lan,!x.lan'],
    ['@cert-authority db-*', null],
    ['ssh-ed25519 AAAA ca', null],
    ['@cert-authoritydb-* ssh-ed25519 AAAA', null],
  ])('a pasted %j brings the patterns %j', (text, patterns) => {
    expect(pastedPatterns(text)).toBe(patterns);
  });
});

describe('install targets', () => {
  const hosts = [hostRow('web'), hostRow('db'), hostRow('sw', { kind: 'telnet' })];
  const tab = (id: string, hostId: string, fields: Partial<Tab> = {}): Tab => ({
    id,
    hostId,
    status: 'connected',
    attempt: 0,
    sftpOpen: false,
    sessionId: `s-${id}`,
    ...fields,
  });

  it('takes the first connected plain SSH tab of each saved host', () => {
    const tabs = [
      tab('1', 'web', { status: 'connecting' }),
      tab('2', 'web', { container: { engine: 'docker', name: 'app' } }),
      tab('3', 'web'),
      tab('4', 'web'),
      tab('5', 'db', { sessionId: undefined }),
      tab('6', 'sw'),
      tab('7', 'gone'),
      tab('8', 'db'),
    ];
    expect(installTargets(tabs, hosts).map((t) => [t.host.id, t.sessionId])).toEqual([
      ['web', 's-3'],
      ['db', 's-8'],
    ]);
  });
});

describe('certificate state text', () => {
  const now = 1_800_000_000;
  const cert = (fields: Partial<CertInfo>): CertInfo => ({
    path: '/k-cert.pub',
    kind: 'user',
    key_id: 'me',
    principals: [],
    valid_after: now - 86400,
    valid_before: now + 30 * 86400,
    ca_fingerprint: 'SHA256:ca',
    ca_algorithm: 'ssh-ed25519',
    state: 'ok',
    ...fields,
  });

  it.each([
    [{}, `Сертифікат дійсний до ${certDate(now + 30 * 86400)} (ще 30 дн.)`],
    [{ valid_before: null }, 'Сертифікат безстроковий'],
    [{ state: 'soon', valid_before: now + 5 * 3600 }, `Сертифікат скоро закінчиться: ${certDate(now + 5 * 3600)} (ще 5 год)`],
    [{ state: 'soon', valid_before: now + 90 }, `Сертифікат скоро закінчиться: ${certDate(now + 90)} (ще 2 хв)`],
    [{ state: 'expired', valid_before: now - 2 * 86400 }, 'Сертифікат прострочено (минув 2 дн. тому) — отримайте новий'],
    [{ state: 'not_yet', valid_after: now + 86400 }, `Сертифікат ще не дійсний (з ${certDate(now + 86400)}) — перевірте годинник комп'ютера`],
  ])('%j reads %j', (fields, text) => {
    expect(certStateText(cert(fields), now)).toBe(text);
  });

  it('reads in English through the text table', () => {
    initLanguage('en');
    expect(certStateText(cert({ state: 'expired', valid_before: now - 3 * 3600 }), now)).toBe('Certificate expired (expired 3 h ago) — get a new one');
  });
});
