// The tunnels dialog on the fake bridge: its rows and their states, the switch, deleting, and
// the editor from the form to the record save_tunnel gets.
import { act } from 'react';
import { afterEach, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import type { HostRow } from '../../api/records';
import { initLanguage } from '../../i18n/tr';
import { catalogueStore } from '../../stores/catalogue';
import { dialogActions, dialogStore } from '../../stores/dialogs';
import { fakeBackEnd, type Responder } from '../../test/bridge';
import { fire, mouse, render, type Rendered } from '../../test/render';
import { resetStores } from '../../test/stores';
import { TunnelsDialogHost } from './TunnelsDialog';

beforeAll(() => initLanguage('uk'));

const WEB: HostRow = {
  id: 'h-web', name: 'web', hostname: 'web.example', port: 22, username: 'anna', group_id: null, color: '',
  auth_type: 'key', key_path: null, has_secret: false, created_at: 0, jump_host_id: null, kind: 'ssh',
  serial: null, agent_forward: false,
};
const TEAM: HostRow = { ...WEB, id: 'h-team', name: 'shared', team_id: 't1' };
const row = (id: string, over: Record<string, unknown> = {}) => ({
  id, host_id: 'h-web', name: id, local_port: 15432, remote_host: 'localhost', remote_port: 5432, auto_start: false, kind: 'local', local_host: 'localhost', ...over,
});
const running = (id: string, over: Record<string, unknown> = {}) => ({ tunnel_id: id, host_id: 'h-web', local_port: 15432, link: 'up', waiting: false, connections: 2, last_error: null, ...over });

let view: Rendered;
let calls: [string, Record<string, unknown>][];
let saved: Record<string, unknown>[];
let tunnels: Record<string, unknown>[];

function backEnd(more: Record<string, Responder> = {}) {
  calls = [];
  saved = [];
  const responders: Record<string, Responder> = {
    list_tunnels: () => tunnels,
    tunnel_status: () => [],
    save_tunnel: (args) => {
      const t = { ...(args.tunnel as Record<string, unknown>), id: 'new-id' };
      saved.push(args.tunnel as Record<string, unknown>);
      tunnels = [...tunnels, t];
      return t;
    },
    delete_tunnel: (args) => {
      tunnels = tunnels.filter((t) => t.id !== args.id);
      return null;
    },
    tunnel_start: (args) => running(String(args.tunnelId)),
    tunnel_stop: () => null,
    ...more,
  };
  fakeBackEnd(Object.fromEntries(Object.entries(responders).map(([cmd, r]) => [cmd, (args: Record<string, unknown>) => (calls.push([cmd, args]), r(args))])));
}

const settle = () => act(() => new Promise((r) => setTimeout(r, 0)));
const q = <T extends Element = HTMLElement>(sel: string) => document.querySelector<T>(sel);
const all = (sel: string) => [...document.querySelectorAll<HTMLElement>(sel)];
const button = (text: string, within: ParentNode = document) => [...within.querySelectorAll('button')].find((b) => b.textContent === text || b.getAttribute('aria-label') === text)!;
const click = (el: Element) => fire(el, mouse('click'));
function type(label: string, value: string) {
  const input = [...document.querySelectorAll('.z-labelled')].find((l) => l.querySelector('.z-labelled-caption')!.textContent === label)!.querySelector('input')!;
  act(() => {
    const set = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!;
    set.call(input, value);
    input.dispatchEvent(new Event('input', { bubbles: true }));
  });
}
const captions = () => all('.tn-editor .z-labelled-caption').map((c) => c.textContent);

async function open(hostId = 'h-web') {
  act(() => dialogActions.openTunnels(hostId));
  await settle();
}

beforeEach(() => {
  tunnels = [];
  resetStores({ hosts: [WEB, TEAM] });
  backEnd();
  view = render(<TunnelsDialogHost />);
});
afterEach(() => view.unmount());

describe('the tunnel rows', () => {
  it('shows each tunnel of the host with its badges, route and state, and nothing for an unknown host', async () => {
    tunnels = [
      row('db', { auto_start: true }),
      row('hook', { kind: 'remote', remote_port: 8080, local_port: 3000 }),
      row('proxy', { kind: 'dynamic', local_port: 1080, remote_port: 0 }),
      row('lost'),
      row('elsewhere', { host_id: 'h-team' }),
    ];
    resetStores({
      hosts: [WEB, TEAM],
      tunnels,
      tunnelStatus: {
        db: running('db'),
        hook: running('hook', { waiting: true }),
        lost: running('lost', { link: 'needs_login', waiting: true, last_error: 'Потрібен вхід (пароль або код 2FA) — натисніть «Увійти»' }),
        proxy: running('proxy', { last_error: 'SOCKS: непідтримувана версія' }),
      },
    });
    await open('nobody');
    expect(q('.z-dialog')).toBeNull();
    await open();
    expect(q('.z-dialog h2')!.textContent).toBe('Тунелі · web');
    const lines = all('.tn-line').map((l) => ({
      id: l.dataset.tunnel,
      tone: [...l.classList].find((c) => c.startsWith('tn-tone-')),
      badges: [...l.querySelectorAll('.tn-badge')].map((b) => b.textContent),
      route: l.querySelector('.tn-route')!.textContent,
      state: l.querySelector('.tn-state')?.textContent ?? null,
    }));
    expect(lines).toEqual([
      { id: 'db', tone: 'tn-tone-running', badges: ['авто'], route: "localhost:15432 → localhost:5432 · з'єднань: 2", state: null },
      { id: 'hook', tone: 'tn-tone-waiting', badges: ['на сервер'], route: 'web:8080 → localhost:3000', state: 'Сервер ще не відкрив порт — Zarn повторює запит' },
      { id: 'proxy', tone: 'tn-tone-running', badges: ['SOCKS'], route: "127.0.0.1:1080 → будь-яка адреса через web · з'єднань: 2", state: 'SOCKS: непідтримувана версія' },
      {
        id: 'lost',
        tone: 'tn-tone-login',
        badges: [],
        route: 'localhost:15432 → localhost:5432',
        state: "Зв'язок втрачено, а перепідключитися без вас не вийшло (пароль або код 2FA) — порт відкритий і чекаєУвійти",
      },
    ]);
    // A running tunnel is not edited; copying is offered where there is a local address.
    const db = q('[data-tunnel="db"]')!;
    expect(button('Редагувати', db).disabled).toBe(true);
    expect(button('Копіювати адресу localhost:15432', db)).toBeTruthy();
    expect([...q('[data-tunnel="hook"]')!.querySelectorAll('button')].some((b) => b.title.startsWith('Копіювати'))).toBe(false);

    click(button('Увійти', q('[data-tunnel="lost"]')!));
    await settle();
    expect(calls.filter(([c]) => c === 'tunnel_start').map(([, a]) => a.tunnelId)).toEqual(['lost']);
  });

  it('starts and stops a tunnel with its switch', async () => {
    tunnels = [row('db')];
    resetStores({ hosts: [WEB], tunnels });
    backEnd({ tunnel_status: () => (calls.filter(([c]) => c === 'tunnel_start').length > calls.filter(([c]) => c === 'tunnel_stop').length ? [running('db')] : []) });
    await open();
    const toggle = () => q<HTMLInputElement>('[data-tunnel="db"] input[role="switch"]')!;
    expect([toggle().checked, toggle().getAttribute('aria-label')]).toEqual([false, 'Відкрити тунель']);
    click(toggle());
    await settle();
    expect([toggle().checked, toggle().getAttribute('aria-label')]).toEqual([true, 'Закрити тунель']);
    click(toggle());
    await settle();
    expect(toggle().checked).toBe(false);
    expect(calls.map(([c]) => c)).toEqual(['tunnel_start', 'tunnel_status', 'tunnel_stop', 'tunnel_status']);
  });

  it('deletes a tunnel after asking, and reads the lists again', async () => {
    tunnels = [row('db'), row('cache')];
    resetStores({ hosts: [WEB], tunnels });
    await open();
    click(button('Видалити', q('[data-tunnel="db"]')!));
    const question = dialogStore.getState().prompts[0];
    expect(question).toMatchObject({ type: 'confirm', title: 'Видалити тунель?', message: 'db', confirmLabel: 'Видалити', danger: true });
    act(() => {
      (question.resolve as (v: boolean) => void)(true);
      dialogActions.resolvePrompt();
    });
    await settle();
    expect(calls.map(([c, a]) => [c, a.id ?? null])).toEqual([['delete_tunnel', 'db'], ['list_tunnels', null], ['tunnel_status', null]]);
    expect(all('.tn-line').map((l) => l.dataset.tunnel)).toEqual(['cache']);
  });
});

describe('the editor', () => {
  it('is open at once for a host without tunnels, and saves a local tunnel with only its server port', async () => {
    let changed = 0;
    const onChange = () => changed++;
    window.addEventListener('zarn-local-change', onChange);
    await open();
    expect(captions()).toEqual(['Назва', 'Порт на сервері', 'Порт у вас']);
    expect(button('Зберегти').disabled).toBe(true);
    type('Порт на сервері', '54x32');
    expect(button('Зберегти').disabled).toBe(false);
    click(button('Зберегти'));
    await settle();
    window.removeEventListener('zarn-local-change', onChange);
    expect(saved).toEqual([{ id: '', host_id: 'h-web', name: ':5432', kind: 'local', local_port: 5432, remote_host: 'localhost', remote_port: 5432, local_host: 'localhost', auto_start: false }]);
    expect(q('.tn-editor')).toBeNull();
    expect(all('.tn-line').map((l) => l.dataset.tunnel)).toEqual(['new-id']);
    expect(catalogueStore.getState().tunnels).toHaveLength(1);
    expect(changed).toBe(1);
  });

  it('fills a preset and shows the port error without sending anything', async () => {
    await open();
    click(button('HTTP (80)'));
    expect([q<HTMLInputElement>('.tn-editor input:not([type])')!.value]).toEqual(['HTTP']);
    type('Порт у вас', '99999');
    click(button('Зберегти'));
    await settle();
    expect(q('.tn-error')!.textContent).toBe('Порт має бути від 1 до 65535');
    expect(saved).toEqual([]);
  });

  it('shows the back end refusal under the form', async () => {
    backEnd({ save_tunnel: () => { throw { kind: 'invalid', message: 'Тунелі працюють лише через SSH' }; } });
    await open();
    type('Порт на сервері', '22');
    click(button('Зберегти'));
    await settle();
    expect(q('.tn-error')!.textContent).toBe('Тунелі працюють лише через SSH');
    expect(q('.tn-editor')).not.toBeNull();
  });

  it('switches kinds with their own fields; a SOCKS proxy gets its port and name', async () => {
    await open();
    const kind = (label: string) => click([...document.querySelectorAll('.tn-kind')].find((k) => k.querySelector('.tn-kind-label')!.textContent === label)!.querySelector('input')!);
    kind('Сервіс ПК → сервер');
    expect(captions()).toEqual(['Назва', 'Порт на ПК', 'Порт на сервері']);
    click(button('Сервіс на іншій машині вашої мережі або доступ з інших машин?'));
    expect(captions()).toEqual(['Назва', 'Порт на ПК', 'Порт на сервері', 'Адреса сервісу на боці ПК']);
    expect(q('.tn-editor')!.textContent).toContain('Доступний з інших машин, а не лише з самого сервера');
    kind('SOCKS-проксі');
    expect(captions()).toEqual(['Назва', 'Порт у вас']);
    expect(all('.tn-editor input:not([type])').map((i) => (i as HTMLInputElement).value)).toEqual(['SOCKS-проксі', '1080']);
    expect(q('.tn-editor')!.textContent).toContain('адреса 127.0.0.1, порт 1080.');
    click(button('Зберегти'));
    await settle();
    expect(saved).toMatchObject([{ kind: 'dynamic', name: 'SOCKS-проксі', local_port: 1080, remote_port: 0 }]);
  });

  it("replaces the automatic start of a team host's remote tunnel by the note, and saves it off", async () => {
    tunnels = [row('hook', { host_id: 'h-team', kind: 'remote', local_port: 3000, remote_port: 8080, auto_start: true })];
    resetStores({ hosts: [TEAM], tunnels });
    await open('h-team');
    click(button('Редагувати', q('[data-tunnel="hook"]')!));
    expect(q('[data-tunnel-editor="hook"]')).not.toBeNull();
    expect(q('.tn-editor')!.textContent).toContain('Хост командний: зворотні тунелі вмикаються лише вручну');
    expect(q('.tn-editor')!.textContent).not.toContain('Відкривати автоматично');
    click(button('Зберегти'));
    await settle();
    expect(saved).toEqual([{ id: 'hook', host_id: 'h-team', name: 'hook', kind: 'remote', local_port: 3000, remote_host: 'localhost', remote_port: 8080, local_host: 'localhost', auto_start: false }]);
  });

  it('opens for a new tunnel from its button, and closes on cancel', async () => {
    tunnels = [row('db')];
    resetStores({ hosts: [WEB], tunnels });
    await open();
    expect(q('.tn-editor')).toBeNull();
    click(button('Новий тунель'));
    expect(q('[data-tunnel-editor="new"]')).not.toBeNull();
    click(button('Скасувати'));
    expect(q('.tn-editor')).toBeNull();
    click(button('Готово'));
    expect(dialogStore.getState().tunnelsFor).toBeNull();
    expect(q('.z-dialog')).toBeNull();
  });
});
