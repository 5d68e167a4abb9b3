import { beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { api } from './api';
import { asAppError, errorText, isUnknownCommand } from './errors';
import { initLanguage } from '../i18n/tr';

// The texts below are the Ukrainian sources.
beforeAll(() => initLanguage('uk'));

let posted: { id: number; cmd: string; args: Record<string, unknown> }[] = [];

beforeEach(() => {
  posted = [];
  (window as { webkit?: unknown }).webkit = {
    messageHandlers: { zarn: { postMessage: (m: string) => posted.push(JSON.parse(m)) } },
  };
});

describe('api', () => {
  it('sends left-out optionals as null and remember as false', () => {
    void api.connect('h1', 80, 24, undefined, undefined, null, undefined, undefined, undefined, { data: () => {}, failed: () => {} }, () => {});
    const args = posted[0].args;
    expect(posted[0].cmd).toBe('ssh_connect');
    expect(args).toMatchObject({ hostId: 'h1', cols: 80, rows: 24, secret: null, remember: false });
    expect(args.attachName).toBeNull();
    expect(args.filesOnly).toBeNull();
    expect(args.container).toBeNull();
    expect(args.agent).toBeNull();
    expect(args.onData).toMatch(/^__CHANNEL__:\d+$/);
    expect(args.onEvent).toMatch(/^__CHANNEL__:\d+$/);
  });

  it('picks the session verbs by the id prefix', async () => {
    const table: [string, string][] = [
      ['serial-1', 'serial_write'],
      ['local-1', 'local_write'],
      ['telnet-1', 'telnet_write'],
      ['0b0e-uuid', 'ssh_write'],
    ];
    for (const [id, cmd] of table) {
      void api.write(id, 'x');
      expect(posted.at(-1)!.cmd).toBe(cmd);
    }
    void api.resize('local-1', 80, 24);
    expect(posted.at(-1)!.cmd).toBe('local_resize');
    const n = posted.length;
    await expect(api.resize('serial-1', 80, 24)).resolves.toBeNull();
    await expect(api.probe('local-1')).resolves.toBe(true);
    expect(posted.length).toBe(n);
    void api.close('telnet-9');
    expect(posted.at(-1)).toMatchObject({ cmd: 'telnet_close', args: { sessionId: 'telnet-9' } });
  });

  it('keeps an id of null equal to one left out', () => {
    void api.saveNote(null, 't', 'b');
    void api.saveNote(undefined, 't', 'b', undefined);
    expect(posted[0].args).toEqual(posted[1].args);
    expect(posted[0].args).toEqual({ id: null, title: 't', body: 'b', teamId: null });
  });
});

describe('errors', () => {
  it('turns plain texts into connection errors and keeps error objects', () => {
    expect(asAppError('command "x": missing required argument "id"')).toEqual({
      kind: 'connection',
      message: 'command "x": missing required argument "id"',
    });
    const e = { kind: 'invalid', message: 'Zarn заблоковано' };
    expect(asAppError(e)).toBe(e);
  });

  it('tells a command this build lacks by its kind and name, not by its text', () => {
    const unknown = { kind: 'unknown_command', name: 'list_tunnels', message: 'Command list_tunnels not found' };
    const cases: [unknown, string, boolean][] = [
      [unknown, 'list_tunnels', true],
      [unknown, 'list_snippets', false],
      ['Command list_tunnels not found', 'list_tunnels', false],
      [{ kind: 'not_found', what: 'list_tunnels' }, 'list_tunnels', false],
    ];
    for (const [e, cmd, lacks] of cases) expect(isUnknownCommand(e, cmd)).toBe(lacks);
  });

  it('shows each kind with its text', () => {
    const cases: [unknown, string][] = [
      [{ kind: 'host_key_changed' }, "Ключ сервера змінився — з'єднання заблоковано"],
      [{ kind: 'auth_failed' }, 'Сервер відхилив автентифікацію'],
      [{ kind: 'not_found', what: 'хост' }, 'Не знайдено: хост'],
      [{ kind: 'proxy_command_untrusted', name: 'web' }, "Команду для підключення до «web» ще не підтверджено на цьому комп'ютері"],
      [{ kind: 'storage', message: 'disk full' }, 'disk full'],
      [{ kind: 'unknown_command', name: 'x', message: 'Command x not found' }, 'Command x not found'],
      ['plain text', 'plain text'],
    ];
    for (const [err, text] of cases) expect(errorText(err)).toBe(text);
  });
});
