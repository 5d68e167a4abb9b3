import { beforeAll, describe, expect, it } from 'vitest';
import { initLanguage } from '../i18n/tr';
import { groupRow, hostRow } from '../test/hosts';
import { changedTabs, initialForm, planSave, requiredFilled, routeCheckInput, secretSaved, switchKind, type HostForm } from './hostForm';
import { selectRoute } from './route';

beforeAll(() => initLanguage('uk'));

const fresh = (fields: Partial<HostForm> = {}): HostForm => ({ ...initialForm(null, null, null, []), ...fields });
const input = (f: HostForm, host = null as Parameters<typeof planSave>[1]) => {
  const plan = planSave(f, host);
  if (!plan.ok) throw new Error(plan.message);
  return plan.input;
};

describe('a new host', () => {
  it('starts as SSH on 22 as root, in the scope of the group it was opened for', () => {
    const f = initialForm(null, 'tg', null, [groupRow('tg', { team_id: 'T' })]);
    expect(f).toMatchObject({ kind: 'ssh', port: '22', user: 'root', auth: 'password', color: '#7aa2f7', groupId: 'tg', scope: 'T', tab: 'main' });
    expect(initialForm(null, null, 'X', []).scope).toBe('X');
  });

  it('goes to telnet with port 23 and no user, and back to 22 and root only when untouched', () => {
    const telnet = switchKind(fresh(), 'telnet');
    expect([telnet.port, telnet.user]).toEqual(['23', '']);
    expect(input({ ...telnet, address: 'switch.lan' })).toMatchObject({ port: 23, username: '', kind: 'telnet', auth_type: 'password' });
    expect(switchKind(telnet, 'ssh')).toMatchObject({ port: '22', user: 'root' });
    const edited = switchKind({ ...telnet, port: '2323', user: 'admin' }, 'ssh');
    expect([edited.port, edited.user]).toEqual(['2323', 'admin']);
    expect(switchKind(fresh({ tab: 'connect' }), 'telnet').tab).toBe('main');
  });
});

describe('save input', () => {
  it('names a host without a name after its address or port', () => {
    expect(input(fresh({ address: '  10.0.0.5 ' }))).toMatchObject({ name: '10.0.0.5', hostname: '10.0.0.5' });
    expect(input(fresh({ kind: 'serial', serialPort: ' /dev/ttyUSB0 ' }))).toMatchObject({
      name: '/dev/ttyUSB0',
      hostname: '/dev/ttyUSB0',
      port: 0,
      username: '',
      kind: 'serial',
      jump_host_id: null,
      serial: { baud: 9600, data_bits: 8, parity: 'none', stop_bits: 1 },
    });
  });

  it.each<[string, Partial<HostForm>, string, string | undefined]>([
    ['no serial port', { kind: 'serial', serialPort: ' ' }, 'Оберіть serial-порт', 'main'],
    ['a baud rate too low', { kind: 'serial', serialPort: 'COM1', serial: { ...fresh().serial, baud: 49 } }, 'Швидкість має бути від 50 до 4000000 біт/с', 'main'],
    ['port 0', { address: 'a', port: '0' }, 'Порт має бути від 1 до 65535', 'main'],
    ['port 65536', { address: 'a', port: '65536' }, 'Порт має бути від 1 до 65535', 'main'],
    ['a blank command', { address: 'a', route: selectRoute(fresh().route, { kind: 'command' }) }, 'Вкажіть команду для підключення', 'connect'],
    ['a proxy without address', { address: 'a', route: selectRoute(fresh().route, { kind: 'proxy' }) }, 'Вкажіть адресу й порт проксі', 'connect'],
    ['a repeated variable', { address: 'a', envText: 'A=1\na=2\nA=3' }, 'Змінна «A» повторюється', 'connect'],
    ['a bad variable line', { address: 'a', envText: '9X=1' }, 'Змінні оточення, рядок «9X=1»: потрібно НАЗВА=значення (латиниця, цифри, _)', 'connect'],
  ])('refuses %s', (_, fields, message, tab) => {
    expect(planSave(fresh(fields), null)).toMatchObject({ ok: false, message, tab });
  });

  it('opens the section after connecting for an environment error', () => {
    expect(planSave(fresh({ address: 'a', envText: 'nope' }), null)).toMatchObject({ afterSection: true });
  });

  it('sends an SSH host with its route, environment and pending tag text', () => {
    const f = fresh({
      address: 'web',
      auth: 'key',
      keyPath: ' ~/.ssh/id ',
      certPath: ' ',
      tags: ['prod'],
      tagText: '#Web  db',
      envText: "export LANG='uk_UA.UTF-8'",
      route: selectRoute(fresh().route, { kind: 'jump', id: 'bastion' }),
      proxyPassword: 'p',
    });
    expect(input(f)).toMatchObject({
      kind: 'ssh',
      auth_type: 'key',
      key_path: '~/.ssh/id',
      cert_path: '',
      jump_host_id: 'bastion',
      proxy: null,
      tags: ['prod', 'web', 'db'],
      env: [{ name: 'LANG', value: 'uk_UA.UTF-8' }],
      proxy_secret: 'p',
      ai: {},
    });
    const plain = input(fresh({ address: 'web', sftpOnly: true }));
    expect(plain).not.toHaveProperty('cert_path');
    expect(plain).not.toHaveProperty('ai');
    expect(plain).not.toHaveProperty('proxy_secret');
  });

  it('sends a typed secret, "" to delete the saved one, and nothing to keep it', () => {
    const stored = hostRow('h', { has_secret: true });
    const base = initialForm(stored, null, null, []);
    expect(input({ ...base, secret: 's3cret' }, stored).secret).toBe('s3cret');
    expect(input({ ...base, deleteSecret: true }, stored).secret).toBe('');
    expect(input(base, stored)).not.toHaveProperty('secret');
    expect(secretSaved(base, stored)).toBe(true);
    // another authentication type hides the saved secret and sends none
    const agent = { ...base, auth: 'agent' as const };
    expect(secretSaved(agent, stored)).toBe(false);
    expect(input(agent, stored)).not.toHaveProperty('secret');
  });

  it('moves the host after saving only when the scope changed', () => {
    const team = hostRow('h', { team_id: 'T' });
    expect(planSave({ ...initialForm(team, null, null, []), scope: null }, team)).toMatchObject({ ok: true, moveTo: { teamId: null } });
    expect(planSave(initialForm(team, null, null, []), team)).toMatchObject({ ok: true, moveTo: null });
    expect(planSave(fresh({ address: 'a', scope: 'T' }), null)).toMatchObject({ ok: true, moveTo: { teamId: 'T' } });
  });
});

describe('a stored host in the form', () => {
  it('reads every field back and writes the environment as text', () => {
    const stored = hostRow('h', {
      kind: 'ssh',
      port: 2222,
      auth_type: 'key',
      key_path: '/k',
      proxy: { type: 'socks5', host: 's', port: 1080, username: '' },
      env: [{ name: 'A', value: ' x ' }],
      tags: ['web'],
      compress: true,
      notes: 'n',
    });
    const f = initialForm(stored, null, null, []);
    expect(f).toMatchObject({ port: '2222', auth: 'key', keyPath: '/k', compress: true, note: 'n', tags: ['web'], envText: 'A=" x "' });
    expect(f.route.proxy).toEqual({ type: 'socks5', host: 's', port: 1080, username: '' });
    expect(input(f, stored).env).toEqual([{ name: 'A', value: ' x ' }]);
    expect([...changedTabs(f)]).toEqual(['connect', 'look']);
  });

  it('needs the address (and for SSH the user) before it can be saved', () => {
    expect(requiredFilled(fresh())).toBe(false);
    expect(requiredFilled(fresh({ address: 'a', user: ' ' }))).toBe(false);
    expect(requiredFilled(fresh({ address: 'a', user: '', kind: 'telnet' }))).toBe(true);
    expect(requiredFilled(fresh({ kind: 'serial', serialPort: 'COM1' }))).toBe(true);
  });
});

describe('route check input', () => {
  it('refuses a missing address, user or port, and otherwise leaves empty secrets out', () => {
    expect(routeCheckInput(fresh({ address: 'a', port: 'x' }))).toEqual({ ok: false, message: 'Заповніть адресу, порт і користувача' });
    const r = routeCheckInput(fresh({ address: 'a', secret: '' }));
    expect(r).toMatchObject({ ok: true, input: { hostname: 'a', port: 22, username: 'root', kind: 'ssh', serial: null, proxy: null } });
    expect(r.ok && 'secret' in r.input).toBe(false);
  });
});
