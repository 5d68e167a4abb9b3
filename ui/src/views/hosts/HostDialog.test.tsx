import { act } from 'react';
import { afterEach, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { initLanguage } from '../../i18n/tr';
import type { HostRow } from '../../api/records';
import { dialogActions, dialogStore } from '../../stores/dialogs';
import { resetStores, seedStores } from '../../test/stores';
import { fakeBackEnd } from '../../test/bridge';
import { hostRow } from '../../test/hosts';
import { fire, key, render, type Rendered } from '../../test/render';
import { HostDialogHost } from './HostDialog';

beforeAll(() => initLanguage('uk'));

let view: Rendered;
let saved: Record<string, unknown>[];
let saveAnswer: (input: Record<string, unknown>) => unknown;

function open(host: HostRow | null, hosts: HostRow[] = []) {
  saved = [];
  fakeBackEnd({
    list_hosts: () => hosts,
    list_groups: () => [],
    list_snippets: () => [],
    list_tunnels: () => [],
    list_notes: () => [],
    list_variables: () => [],
    save_host: ({ input }) => {
      saved.push(input as Record<string, unknown>);
      return saveAnswer(input as Record<string, unknown>);
    },
  });
  seedStores({ hosts });
  view = render(<HostDialogHost />);
  act(() => dialogActions.openHostDialog(host));
}

const dialog = () => document.querySelector<HTMLElement>('.z-dialog');
const settle = () => act(() => new Promise((r) => setTimeout(r, 0)));
const button = (text: string) => [...document.querySelectorAll<HTMLButtonElement>('.z-dialog button')].find((b) => b.textContent === text)!;
const click = (el: Element) => fire(el, new MouseEvent('click', { bubbles: true }));

function field(label: string): HTMLInputElement | HTMLTextAreaElement | HTMLSelectElement {
  const caption = [...document.querySelectorAll('.z-labelled-caption')].find((c) => c.textContent === label);
  const el = caption?.parentElement?.querySelector<HTMLInputElement>('input, textarea, select');
  if (!el) throw new Error(`no field ${label}`);
  return el;
}

function type(el: HTMLInputElement | HTMLTextAreaElement, text: string) {
  const proto = el instanceof HTMLTextAreaElement ? HTMLTextAreaElement.prototype : HTMLInputElement.prototype;
  act(() => {
    Object.getOwnPropertyDescriptor(proto, 'value')!.set!.call(el, text);
    el.dispatchEvent(new Event('input', { bubbles: true }));
  });
}

function choose(el: HTMLSelectElement, value: string) {
  act(() => {
    el.value = value;
    el.dispatchEvent(new Event('change', { bubbles: true }));
  });
}

beforeEach(() => {
  resetStores();
  saveAnswer = (input) => ({ ...input, id: 'new-id' });
});
afterEach(() => view?.unmount());

describe('the host editor', () => {
  it('saves a new telnet host with port 23, no user and its address as the name, then closes', async () => {
    open(null);
    expect(dialog()?.querySelector('h2')?.textContent).toBe('Нове підключення');
    click(button('Telnet'));
    expect(field('Порт').value).toBe('23');
    expect(field("Користувач (необов'язково)").value).toBe('');
    type(field('Адреса') as HTMLInputElement, ' switch.lan ');
    // The port keeps only what is typed as digits.
    type(field('Порт') as HTMLInputElement, '2:3x');
    expect(field('Порт').value).toBe('23');
    click(button('Зберегти'));
    await settle();
    expect(saved).toHaveLength(1);
    expect(saved[0]).toMatchObject({ id: null, name: 'switch.lan', hostname: 'switch.lan', port: 23, username: '', kind: 'telnet', auth_type: 'password', jump_host_id: null });
    expect(dialogStore.getState().hostDialog.open).toBe(false);
    expect(dialog()).toBeNull();
  });

  it('keeps the dialog open with the reason when the environment has a repeated name', async () => {
    open(hostRow('h', { name: 'web' }));
    click(button('Підключення'));
    type(field('Змінні оточення') as HTMLTextAreaElement, 'A=1\na=2\nA=3');
    click(button('Зберегти'));
    await settle();
    expect(saved).toEqual([]);
    expect(dialog()?.querySelector('.hd-error')?.textContent).toBe('Змінна «A» повторюється');
  });

  it('adds typed tags on comma, space and Enter without saving, then sends them', async () => {
    open(hostRow('h'));
    const input = document.querySelector<HTMLInputElement>('.tag-input input')!;
    type(input, 'Prod,');
    type(input, '#Web ');
    type(input, ' db');
    fire(input, key('Enter'));
    expect([...document.querySelectorAll('.tag-chip')].map((c) => c.textContent?.replace('×', ''))).toEqual(['#prod', '#web', '#db']);
    await settle();
    expect(saved).toEqual([]);
    type(input, 'last');
    click(button('Зберегти'));
    await settle();
    expect(saved[0].tags).toEqual(['prod', 'web', 'db', 'last']);
  });

  it('shows the back end refusal in the error box and keeps what was typed', async () => {
    saveAnswer = () => {
      throw { kind: 'invalid', message: 'Некоректна адреса хоста' };
    };
    open(null);
    type(field('Адреса') as HTMLInputElement, 'a b');
    click(button('Зберегти'));
    await settle();
    expect(dialog()?.querySelector('.hd-error')?.textContent).toBe('Некоректна адреса хоста');
    expect(field('Адреса').value).toBe('a b');
  });

  it('edits the proxy: SOCKS5 takes 1080 for the HTTP default, a password field only with a user', async () => {
    open(hostRow('h', { has_proxy_secret: true, proxy: { type: 'http', host: 'p.corp', port: 3128, username: 'me' } }));
    click(button('Підключення'));
    expect(document.querySelector<HTMLInputElement>('[aria-label="Пароль проксі"]')?.placeholder).toBe('Пароль збережено — залиште порожнім');
    click(button('SOCKS5'));
    expect(field('Порт проксі').value).toBe('1080');
    type(field("Користувач (необов'язково)") as HTMLInputElement, '  ');
    expect(document.querySelector('[aria-label="Пароль проксі"]')).toBeNull();
    type(field('Порт проксі') as HTMLInputElement, '8080');
    click(button('HTTP'));
    expect(field('Порт проксі').value).toBe('8080');
    click(button('Зберегти'));
    await settle();
    expect(saved[0]).toMatchObject({ proxy: { type: 'http', host: 'p.corp', port: 8080, username: '  ' }, jump_host_id: null });
  });

  it('shows the attach session and the command after connecting only on a host that holds one, to clear it', async () => {
    const captions = () => [...document.querySelectorAll('.z-labelled-caption')].map((c) => c.textContent);
    const cases: { name: string; fields: Partial<HostRow>; attach: boolean; startup: boolean }[] = [
      { name: 'plain host', fields: {}, attach: false, startup: false },
      { name: 'blank startup, other attach text', fields: { startup: ' \n ', attach: 'Tmux' }, attach: false, startup: false },
      { name: 'tmux', fields: { attach: 'tmux' }, attach: true, startup: false },
      { name: 'screen and a startup command', fields: { attach: 'screen', startup: 'cd /srv' }, attach: true, startup: true },
    ];
    for (const c of cases) {
      open(hostRow('h', c.fields));
      click(button('Підключення'));
      expect(captions().includes('Сесія переживає обрив'), c.name).toBe(c.attach);
      expect(captions().includes('Команда після підключення'), c.name).toBe(c.startup);
      expect(captions().includes('Змінні оточення'), c.name).toBe(true);
      view.unmount();
    }
    open(hostRow('h', { attach: 'tmux', startup: 'cd /srv' }));
    click(button('Підключення'));
    expect(document.body.textContent).toContain('Ще не підтримується: хост підключиться, коли тут вибрано «Ні — звичайний shell».');
    choose(field('Сесія переживає обрив') as HTMLSelectElement, '');
    type(field('Команда після підключення') as HTMLTextAreaElement, '');
    click(button('Зберегти'));
    await settle();
    expect(saved[0]).toMatchObject({ attach: '', startup: '' });
  });

  it('offers as jump hosts only SSH hosts that do not hop through the edited one', () => {
    const hosts = [hostRow('h'), hostRow('via-h', { name: 'via', jump_host_id: 'h' }), hostRow('bastion', { name: 'bastion' }), hostRow('t', { kind: 'telnet' })];
    open(hosts[0], hosts);
    click(button('Підключення'));
    const select = document.querySelector<HTMLSelectElement>('[aria-label="Підключатися через"]')!;
    expect([...select.options].map((o) => o.value)).toEqual(['direct', 'bastion', 'new', 'command', 'proxy']);
    choose(select, 'bastion');
    expect([...document.querySelectorAll('.route-chip')].map((c) => c.textContent)).toEqual(['Цей ПК', 'h']);
    choose(select, 'command');
    click(button('Cloudflare Tunnel'));
    expect((document.querySelector('.hd-mono') as HTMLInputElement).value).toBe('cloudflared access ssh --hostname %h');
  });
});
