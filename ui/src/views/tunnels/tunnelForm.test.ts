// The editor's form: what a save sends for each kind, the ports it refuses, the fields a saved
// tunnel opens with, and what a change of kind or a preset fills in.
import { beforeAll, describe, expect, it } from 'vitest';
import { initLanguage } from '../../i18n/tr';
import { canSave, emptyForm, formOf, remoteLine, saveRecord, withKind, withPreset, PRESETS, type TunnelForm } from './tunnelForm';
import { tunnelOf } from '../../tunnels/tunnelRules';

beforeAll(() => initLanguage('uk'));

const form = (patch: Partial<TunnelForm>): TunnelForm => ({ ...emptyForm(), ...patch });
const NEW = { id: '', hostId: 'h1', teamHost: false };
const TEAM = { id: 't9', hostId: 'h1', teamHost: true };

describe('saving the editor', () => {
  it.each<[string, Partial<TunnelForm>, typeof NEW, Record<string, unknown>]>([
    ['a local tunnel with only the server port', { serverPort: '5432' }, NEW, { name: ':5432', local_port: 5432, remote_port: 5432, remote_host: 'localhost', local_host: 'localhost' }],
    ['a local tunnel to another machine', { name: ' db ', serverPort: '5432', localPort: '15432', serverHost: ' 10.0.0.5 ', autoStart: true }, NEW, { name: 'db', local_port: 15432, remote_port: 5432, remote_host: '10.0.0.5', auto_start: true }],
    ['a remote tunnel with only the PC port', { kind: 'remote', localPort: '3000' }, NEW, { name: ':3000 → сервер:3000', local_port: 3000, remote_port: 3000, remote_host: 'localhost', local_host: 'localhost' }],
    ['a remote tunnel open to other machines', { kind: 'remote', localPort: '3000', serverPort: '8080', others: true, pcHost: '192.168.1.20' }, NEW, { remote_host: '0.0.0.0', local_host: '192.168.1.20', remote_port: 8080 }],
    ['a remote tunnel of a team host, never started by itself', { kind: 'remote', localPort: '3000', autoStart: true }, TEAM, { id: 't9', auto_start: false }],
    ['a local tunnel of a team host keeps its automatic start', { serverPort: '80', autoStart: true }, TEAM, { auto_start: true }],
    ['a SOCKS proxy with nothing filled in', { kind: 'dynamic' }, NEW, { name: 'SOCKS-проксі', local_port: 1080, remote_port: 0, remote_host: 'localhost', local_host: 'localhost' }],
  ])('%s', (_what, patch, target, expected) => {
    const made = saveRecord(form(patch), target);
    expect('tunnel' in made && made.tunnel).toMatchObject({ id: target.id, host_id: 'h1', kind: patch.kind ?? 'local', auto_start: false, ...expected });
  });

  it.each<[Partial<TunnelForm>]>([
    [{ serverPort: '0' }],
    [{ serverPort: '65536' }],
    [{ serverPort: '5432', localPort: '70000' }],
    [{ kind: 'remote', localPort: '3000', serverPort: '99999' }],
    [{ kind: 'dynamic', localPort: '0' }],
  ])('refuses the ports of %j', (patch) => {
    expect(saveRecord(form(patch), NEW)).toEqual({ error: 'Порт має бути від 1 до 65535' });
  });

  it('may be saved once the kind has the port it cannot do without', () => {
    expect([form({}), form({ serverPort: '1' }), form({ kind: 'remote', serverPort: '1' }), form({ kind: 'remote', localPort: '1' }), form({ kind: 'dynamic', localPort: '' })].map(canSave)).toEqual([
      false,
      true,
      false,
      true,
      true,
    ]);
  });
});

describe('the form of a saved tunnel', () => {
  const base = { id: 't1', host_id: 'h1', name: 'n', local_port: 3000, remote_port: 8080, auto_start: true };
  it.each<[string, Record<string, unknown>, Partial<TunnelForm>]>([
    ['a local tunnel on the server itself stays folded', { kind: 'local', remote_host: 'localhost' }, { extras: false, serverPort: '8080', localPort: '3000', autoStart: true }],
    ['a local tunnel to another machine unfolds', { kind: 'local', remote_host: '10.0.0.5' }, { extras: true, serverHost: '10.0.0.5' }],
    ['a remote tunnel on the loopback stays folded', { kind: 'remote', remote_host: '127.0.0.1', local_host: 'localhost' }, { extras: false, others: false }],
    ['a remote tunnel open to other machines unfolds', { kind: 'remote', remote_host: '0.0.0.0', local_host: 'localhost' }, { extras: true, others: true }],
    ['a remote tunnel to another PC unfolds', { kind: 'remote', remote_host: 'localhost', local_host: '192.168.1.20' }, { extras: true, others: false, pcHost: '192.168.1.20' }],
    ['a tunnel of no known kind is local', { remote_host: 'localhost' }, { kind: 'local', extras: false }],
  ])('%s', (_what, fields, expected) => {
    expect(formOf(tunnelOf({ ...base, ...fields }))).toMatchObject(expected);
  });

  it('opens, unchanged, into the record it came from', () => {
    const saved = { ...base, kind: 'remote', remote_host: '0.0.0.0', local_host: '192.168.1.20', auto_start: false };
    const made = saveRecord(formOf(tunnelOf(saved)), { id: 't1', hostId: 'h1', teamHost: false });
    expect(made).toEqual({ tunnel: saved });
  });
});

describe('changing the form', () => {
  it('folds the extra fields on another kind, and gives a SOCKS proxy its port and name only where empty', () => {
    expect(withKind(form({ extras: true, serverPort: '22' }), 'dynamic')).toMatchObject({ kind: 'dynamic', extras: false, localPort: '1080', name: 'SOCKS-проксі' });
    expect(withKind(form({ localPort: '9050', name: 'tor' }), 'dynamic')).toMatchObject({ localPort: '9050', name: 'tor' });
    expect(withKind(form({ extras: true }), 'remote')).toMatchObject({ kind: 'remote', extras: false, localPort: '', name: '' });
  });

  it('takes a preset: its name and port, and 8000 more for a privileged local port', () => {
    expect(PRESETS.map((p) => withPreset(emptyForm(), p)).map((f) => [f.name, f.serverPort, f.localPort])).toEqual([
      ['PostgreSQL', '5432', '5432'],
      ['MySQL / MariaDB', '3306', '3306'],
      ['Redis', '6379', '6379'],
      ['MongoDB', '27017', '27017'],
      ['n8n', '5678', '5678'],
      ['HTTP', '80', '8080'],
    ]);
  });

  it('says where a remote tunnel answers with what it has so far', () => {
    expect(remoteLine(form({ kind: 'remote' }))).toContain('На сервері localhost:… відповідатиме сервіс із цього ПК localhost:….');
    expect(remoteLine(form({ kind: 'remote', localPort: '3000', pcHost: ' 192.168.1.20 ' }))).toContain('localhost:3000 відповідатиме сервіс із цього ПК 192.168.1.20:3000.');
    expect(remoteLine(form({ kind: 'remote', localPort: '3000', serverPort: '8080' }))).toContain('localhost:8080 відповідатиме сервіс із цього ПК localhost:3000.');
  });
});
