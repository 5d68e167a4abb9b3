// What the views show of a tunnel: its route, the address to copy, the tone of a row and the chip.
import { beforeAll, describe, expect, it } from 'vitest';
import { initLanguage } from '../i18n/tr';
import { chipTone, localAddress, routeText, statusOf, toneOf, tunnelOf } from './tunnelRules';

beforeAll(() => initLanguage('uk'));

const HOST = { name: 'prod' };
const tunnel = (fields: Record<string, unknown>) =>
  tunnelOf({ id: 't', host_id: 'h', name: 'n', local_port: 15432, remote_host: 'db.internal', remote_port: 5432, auto_start: false, ...fields });
const status = (fields: Record<string, unknown>) => statusOf({ tunnel_id: 't', host_id: 'h', local_port: 1, link: 'up', waiting: false, connections: 0, last_error: null, ...fields });

describe('a tunnel as shown', () => {
  it.each<[string, Record<string, unknown>, string, string | null]>([
    ['local', { kind: 'local' }, 'localhost:15432 → db.internal:5432', 'localhost:15432'],
    ['no kind, as local', {}, 'localhost:15432 → db.internal:5432', 'localhost:15432'],
    ['remote', { kind: 'remote', local_port: 3000, remote_port: 8080, local_host: '192.168.1.20' }, 'prod:8080 → 192.168.1.20:3000', null],
    ['remote without a PC address', { kind: 'remote', local_port: 3000, remote_port: 8080, local_host: '' }, 'prod:8080 → localhost:3000', null],
    ['dynamic', { kind: 'dynamic', local_port: 1080 }, '127.0.0.1:1080 → будь-яка адреса через prod', '127.0.0.1:1080'],
  ])('%s', (_kind, fields, route, address) => {
    expect(routeText(tunnel(fields), HOST)).toBe(route);
    expect(localAddress(tunnel(fields))).toBe(address);
  });

  it('takes its tone from the link first, then from waiting', () => {
    const rows = [undefined, status({}), status({ waiting: true }), status({ link: 'needs_login', waiting: true })];
    expect(rows.map(toneOf)).toEqual(['idle', 'running', 'waiting', 'login']);
  });

  it('gives the chip the worst tone among the running tunnels', () => {
    expect(chipTone([status({}), status({})])).toEqual({ tone: 'running', title: 'Відкриті тунелі' });
    expect(chipTone([status({}), status({ waiting: true })])).toEqual({ tone: 'waiting', title: "Тунель відновлює з'єднання" });
    expect(chipTone([status({ waiting: true }), status({ link: 'needs_login' })])).toEqual({ tone: 'login', title: 'Тунель чекає на вхід' });
  });
});
