// The tab bar's chip of running tunnels and its pop-up, and the tunnels button over a terminal.
import { act } from 'react';
import { afterEach, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import type { HostRow } from '../../api/records';
import { initLanguage } from '../../i18n/tr';
import { catalogueStore } from '../../stores/catalogue';
import { dialogStore } from '../../stores/dialogs';
import { fakeBackEnd } from '../../test/bridge';
import { fire, key, mouse, render, type Rendered } from '../../test/render';
import { resetStores } from '../../test/stores';
import { TunnelsChip, TunnelsPaneButton } from './TunnelsChip';

beforeAll(() => initLanguage('uk'));

const WEB: HostRow = {
  id: 'h-web', name: 'web', hostname: 'web.example', port: 22, username: 'anna', group_id: null, color: '',
  auth_type: 'key', key_path: null, has_secret: false, created_at: 0, jump_host_id: null, kind: 'ssh',
  serial: null, agent_forward: false,
};
const DB: HostRow = { ...WEB, id: 'h-db', name: 'db' };
const row = (id: string, hostId: string) => ({ id, host_id: hostId, name: id, local_port: 15432, remote_host: 'localhost', remote_port: 5432, auto_start: false, kind: 'local', local_host: 'localhost' });
const status = (id: string, hostId: string, over: Record<string, unknown> = {}) => ({ tunnel_id: id, host_id: hostId, link: 'up', waiting: false, connections: 0, last_error: null, ...over });

let view: Rendered;
let calls: [string, Record<string, unknown>][];
let runningNow: Record<string, unknown>[];

const settle = () => act(() => new Promise((r) => setTimeout(r, 0)));
const q = (sel: string) => document.querySelector<HTMLElement>(sel);
const button = (text: string, within: ParentNode = document) => [...within.querySelectorAll('button')].find((b) => b.textContent === text)!;
const seed = (statuses: Record<string, unknown>[]) => {
  runningNow = statuses;
  act(() => catalogueStore.setState({ tunnelStatus: Object.fromEntries(statuses.map((s) => [String(s.tunnel_id), s])) }));
};

beforeEach(() => {
  resetStores({ hosts: [WEB, DB], tunnels: [row('pg', 'h-web'), row('redis', 'h-db')] });
  calls = [];
  runningNow = [];
  fakeBackEnd({
    tunnel_stop: (args) => {
      calls.push(['tunnel_stop', args]);
      runningNow = runningNow.filter((s) => s.tunnel_id !== args.tunnelId);
      return null;
    },
    tunnel_status: () => runningNow,
    tunnel_start: (args) => {
      calls.push(['tunnel_start', args]);
      return status(String(args.tunnelId), 'h-web');
    },
  });
  view = render(
    <>
      <TunnelsChip />
      <TunnelsPaneButton hostId="h-web" />
      <p id="outside">outside</p>
    </>,
  );
});
afterEach(() => view.unmount());

describe('the tunnels chip', () => {
  it('is there only while tunnels run, with the tone and title of the worst of them', () => {
    expect(q('.tn-chip')).toBeNull();
    const cases: [Record<string, unknown>[], string, string, boolean][] = [
      [[status('pg', 'h-web')], 'tn-tone-running', 'Відкриті тунелі', false],
      [[status('pg', 'h-web'), status('redis', 'h-db', { waiting: true })], 'tn-tone-waiting', "Тунель відновлює з'єднання", true],
      [[status('pg', 'h-web', { link: 'needs_login', waiting: true }), status('redis', 'h-db', { waiting: true })], 'tn-tone-login', 'Тунель чекає на вхід', false],
    ];
    for (const [statuses, tone, title, spinner] of cases) {
      seed(statuses);
      const chip = q('.tn-chip')!;
      expect([chip.textContent, chip.classList.contains(tone), chip.title, !!chip.querySelector('.z-spinner')]).toEqual([`Тунелі: ${statuses.length}`, true, title, spinner]);
    }
  });

  it('lists the running tunnels in its pop-up, stops them all, and closes when none runs', async () => {
    seed([status('pg', 'h-web', { link: 'needs_login' }), status('redis', 'h-db', { waiting: true })]);
    fire(q('.tn-chip')!, mouse('click'));
    const lines = [...document.querySelectorAll('.tn-chip-line')].map((l) => [l.querySelector('.tn-name')!.textContent, l.querySelector('.tn-route')!.textContent]);
    expect(lines).toEqual([
      ['pg · web', 'localhost:15432 → localhost:5432'],
      ['redis · db', 'localhost:15432 → localhost:5432'],
    ]);
    expect(q('[data-tunnel="redis"]')!.textContent).toContain("Відновлює з'єднання…");
    fire(button('Увійти, щоб відновити', q('[data-tunnel="pg"]')!), mouse('click'));
    await settle();
    expect(calls).toEqual([['tunnel_start', expect.objectContaining({ tunnelId: 'pg' })]]);

    fire(button('Закрити всі тунелі'), mouse('click'));
    await settle();
    expect(calls.slice(1)).toEqual([['tunnel_stop', { tunnelId: 'pg' }], ['tunnel_stop', { tunnelId: 'redis' }]]);
    expect(q('.tn-chip')).toBeNull();
    seed([status('pg', 'h-web')]);
    expect(q('.tn-popup')).toBeNull();
  });

  it('closes on a press outside and on Escape; its configure button opens the host dialog', () => {
    seed([status('pg', 'h-web')]);
    fire(q('.tn-chip')!, mouse('click'));
    fire(q('.tn-popup')!, mouse('mousedown'));
    expect(q('.tn-popup')).not.toBeNull();
    expect(button('Закрити всі тунелі')).toBeUndefined();
    fire(q('#outside')!, mouse('mousedown'));
    expect(q('.tn-popup')).toBeNull();

    fire(q('.tn-chip')!, mouse('click'));
    fire(window, key('Escape'));
    expect(q('.tn-popup')).toBeNull();

    fire(q('.tn-chip')!, mouse('click'));
    fire(button('Налаштувати тунелі хоста'), mouse('click'));
    expect(q('.tn-popup')).toBeNull();
    expect(dialogStore.getState().tunnelsFor).toBe('h-web');
  });
});

describe('the tunnels button over a terminal', () => {
  it("counts the host's running tunnels and opens its dialog", () => {
    const b = q('[data-tunnels-button]')!;
    expect([b.textContent, b.title]).toEqual(['Тунелі', 'Тунелі до сервісів на сервері']);
    seed([status('pg', 'h-web'), status('redis', 'h-db')]);
    expect(b.textContent).toBe('Тунелі1');
    fire(b, mouse('click'));
    expect(dialogStore.getState().tunnelsFor).toBe('h-web');
  });
});
