import { act } from 'react';
import { afterEach, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { initLanguage } from '../../i18n/tr';
import type { HostRow } from '../../api/records';
import { dialogActions, dialogStore } from '../../stores/dialogs';
import { resetStores, seedStores } from '../../test/stores';
import { fakeBackEnd, type Responder } from '../../test/bridge';
import { hostRow } from '../../test/hosts';
import { fire, key, render, type Rendered } from '../../test/render';
import { emptyTeamsView, teamsStore } from '../../teams/teamsStore';
import { team, teamsViewOf } from '../../test/teams';
import { HostDialogHost } from './HostDialog';

beforeAll(() => initLanguage('uk'));

let view: Rendered;
let saved: Record<string, unknown>[];
let saveAnswer: (input: Record<string, unknown>) => unknown;
let routeCheck: Responder;
let checked: Record<string, unknown>[];
let serialPorts: Responder;
let moved: Record<string, unknown>[];
let audits: Record<string, unknown>[];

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
    route_check: (args) => {
      checked.push(args.input as Record<string, unknown>);
      return routeCheck(args);
    },
    serial_ports: (args) => serialPorts(args),
    move_to_team: (args) => {
      moved.push(args);
      return null;
    },
    team_audit: (args) => {
      audits.push(args);
      return { events: [], more: false, keep_days: 30 };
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
  routeCheck = () => [];
  checked = [];
  serialPorts = () => [];
  moved = [];
  audits = [];
  teamsStore.getState().set(emptyTeamsView());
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

  it.each([
    ['a saved password', { auth_type: 'password', has_secret: true }, 'Показати збережений пароль'],
    ['a saved passphrase', { auth_type: 'key', has_secret: true }, 'Показати збережену passphrase'],
    ['no saved secret', { auth_type: 'password', has_secret: false }, null],
  ] as const)('offers to reveal %s of a saved host, and not once it is marked for deletion', (_, fields, link) => {
    open(hostRow('h1', fields));
    const reveal = () => document.querySelector('[data-secret-reveal]')?.textContent?.trim() ?? null;
    expect(reveal()).toBe(link);
    if (link === null) return;
    click(button('Видалити збережений секрет'));
    expect(reveal()).toBeNull();
  });

  it('closes on Escape at once when nothing was typed, and asks first when something was', async () => {
    const escape = async () => {
      fire(document.activeElement ?? document.body, key('Escape'));
      await settle();
    };
    const answer = async (yes: boolean) => {
      const prompt = dialogStore.getState().prompts[0] as { title: string; resolve: (v: boolean) => void };
      await act(async () => {
        prompt.resolve(yes);
        dialogActions.resolvePrompt();
      });
      await settle();
      return prompt.title;
    };
    open(null);
    // Looking at another of its tabs changes nothing typed.
    click(button('Вигляд і нотатка'));
    await escape();
    expect(dialogStore.getState().prompts).toEqual([]);
    expect(dialogStore.getState().hostDialog.open).toBe(false);

    view.unmount();
    open(null);
    type(field('Адреса') as HTMLInputElement, 'db.invalid');
    await escape();
    expect(await answer(false)).toBe('Відкинути зміни?');
    expect(field('Адреса').value).toBe('db.invalid');
    await escape();
    await answer(true);
    expect(dialogStore.getState().hostDialog.open).toBe(false);
    expect(saved).toEqual([]);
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

  it('edits the attach session and the command after connecting of an SSH host, not of a files-only one', async () => {
    const captions = () => [...document.querySelectorAll('.z-labelled-caption')].map((c) => c.textContent);
    open(hostRow('h'));
    click(button('Підключення'));
    expect(captions()).toEqual(expect.arrayContaining(['Сесія переживає обрив', 'Команда після підключення']));
    const filesOnly = [...document.querySelectorAll('label.hd-switch')].find((l) => l.textContent === 'Лише файли (SFTP)');
    click(filesOnly!.querySelector('input')!);
    expect(captions()).not.toContain('Сесія переживає обрив');
    expect(captions()).not.toContain('Команда після підключення');
    view.unmount();
    open(hostRow('h2', { attach: 'tmux', startup: 'cd /srv' }));
    click(button('Підключення'));
    expect((field('Сесія переживає обрив') as HTMLSelectElement).value).toBe('tmux');
    choose(field('Сесія переживає обрив') as HTMLSelectElement, 'screen');
    type(field('Команда після підключення') as HTMLTextAreaElement, 'cd /var/www');
    click(button('Зберегти'));
    await settle();
    expect(saved[0]).toMatchObject({ attach: 'screen', startup: 'cd /var/www' });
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

describe("the host editor's scope", () => {
  const scopeOptions = () => [...(field('Де зберігати') as HTMLSelectElement).options].map((o) => [o.value, o.textContent]);

  it('is not offered without a team that takes items', () => {
    teamsStore.getState().set(teamsViewOf([team('RO', { name: 'Audit', role: 'connect' }), team('K', { name: 'Later', has_key: false })]));
    open(null);
    expect(() => field('Де зберігати')).toThrow();
  });

  it('offers personal and the teams that take items; a host saved into a team is saved first, then moved', async () => {
    teamsStore.getState().set(teamsViewOf([team('T', { name: 'Ops' }), team('RO', { name: 'Audit', role: 'connect' })]));
    open(null);
    expect(scopeOptions()).toEqual([
      ['', 'Особисте — лише для вас'],
      ['T', 'Команда «Ops»'],
    ]);
    type(field('Адреса') as HTMLInputElement, 'db.lan');
    choose(field('Де зберігати') as HTMLSelectElement, 'T');
    expect(dialog()?.textContent).toContain('Учасники команди побачать адресу, логін, пароль і ключ і зможуть їх змінювати.');
    click(button('Зберегти'));
    await settle();
    expect(saved).toHaveLength(1);
    expect(moved).toEqual([{ kind: 'host', id: 'new-id', teamId: 'T' }]);
    expect(dialog()).toBeNull();
  });

  it('moves a team host back to personal, and moves nothing when the scope stays', async () => {
    teamsStore.getState().set(teamsViewOf([team('T', { name: 'Ops' })]));
    const host = hostRow('h', { team_id: 'T' });
    saveAnswer = (input) => ({ ...host, ...input });
    open(host, [host]);
    expect((field('Де зберігати') as HTMLSelectElement).value).toBe('T');
    click(button('Зберегти'));
    await settle();
    expect(moved).toEqual([]);
    view.unmount();
    open(host, [host]);
    choose(field('Де зберігати') as HTMLSelectElement, '');
    click(button('Зберегти'));
    await settle();
    expect(moved).toEqual([{ kind: 'host', id: 'h', teamId: null }]);
  });

  it('is not offered for a serial host', async () => {
    teamsStore.getState().set(teamsViewOf([team('T', { name: 'Ops' })]));
    open(null);
    click(button('Serial-порт'));
    await settle();
    expect(() => field('Де зберігати')).toThrow();
  });
});

describe("the host editor's history tab", () => {
  const tabs = () => [...document.querySelectorAll('.hd-tab')].map((t) => t.textContent);
  it.each<[string, Parameters<typeof team>[1], string | null, boolean]>([
    ['an owner with the key', { role: 'owner' }, 'T', true],
    ['an admin with the key', { role: 'admin' }, 'T', true],
    ['a member', { role: 'member' }, 'T', false],
    ['an owner without the key', { role: 'owner', has_key: false }, 'T', false],
    ['a personal host', { role: 'owner' }, null, false],
  ])('is offered to %s: %s', async (_, fields, teamId, shown) => {
    teamsStore.getState().set(teamsViewOf([team('T', { name: 'Ops', ...fields })]));
    const host = hostRow('h', { team_id: teamId });
    open(host, [host]);
    expect(tabs().includes('Історія')).toBe(shown);
    if (!shown) return;
    click([...document.querySelectorAll('.hd-tab')].find((t) => t.textContent === 'Історія')!);
    await settle();
    expect(document.querySelector('[data-testid="host-history"]')?.textContent).toContain('Подій ще немає.');
    expect(audits).toEqual([{ teamId: 'T', before: null, itemId: 'h' }]);
  });

  it('is not offered for a host not saved yet', () => {
    teamsStore.getState().set(teamsViewOf([team('T', { name: 'Ops', role: 'owner' })]));
    open(null);
    expect(tabs()).not.toContain('Історія');
  });
});

describe("the host editor's route check", () => {
  const BASTION = hostRow('bastion', { name: 'bastion', hostname: 'bastion.example', username: 'ops', auth_type: 'key' });
  const WEB = hostRow('web', { name: 'web', hostname: 'web.internal', username: 'anna' });
  const step = (name: string, address: string, status: string, message: string | null) => ({ name, address, status, message });
  /** Each shown step: its status class, icon, name, address and message (null: none). */
  const shown = () =>
    [...document.querySelectorAll('.route-step')].map((li) => [
      [...li.classList].find((c) => c !== 'route-step'),
      li.querySelector('.route-step-icon svg') ? 'svg' : li.querySelector('.route-step-icon')?.textContent,
      li.querySelector('.route-step-name')?.textContent,
      li.querySelector('.hd-hint')?.textContent,
      li.querySelector('.route-step-msg')?.textContent ?? null,
      li.querySelector('.route-step-msg')?.className.replace('route-step-msg', '').trim() ?? null,
    ]);
  const works = () => document.querySelector('.route-ok')?.textContent ?? null;
  const checkButton = () => button('Перевірити маршрут');

  function openWeb() {
    open(WEB, [WEB, BASTION]);
    click(button('Підключення'));
    choose(document.querySelector<HTMLSelectElement>('[aria-label="Підключатися через"]')!, 'bastion');
  }

  it('sends the unsaved route, shows a spinner while it runs, then each step and "Маршрут працює"', async () => {
    let answer!: (v: unknown) => void;
    routeCheck = () => new Promise((r) => (answer = r));
    openWeb();
    click(checkButton());
    await settle();
    expect([checkButton().disabled, !!checkButton().querySelector('.route-spinner')]).toEqual([true, true]);
    expect(checked).toHaveLength(1);
    expect(checked[0]).toMatchObject({ id: 'web', name: 'web', hostname: 'web.internal', username: 'anna', port: 22, auth_type: 'password', jump_host_id: 'bastion', proxy: null, kind: 'ssh', serial: null });
    expect('secret' in checked[0]).toBe(false);
    answer([step('bastion', 'ops@bastion.example:22', 'ok', null), step('web', 'anna@web.internal:22', 'reachable', 'Сервер відповідає; пароль не збережено — спитаємо при підключенні')]);
    await settle();
    expect([checkButton().disabled, !!checkButton().querySelector('.route-spinner')]).toEqual([false, false]);
    expect(shown()).toEqual([
      ['route-step-ok', '✓', 'bastion', 'ops@bastion.example:22', null, null],
      ['route-step-reachable', '✓', 'web', 'anna@web.internal:22', 'Сервер відповідає; пароль не збережено — спитаємо при підключенні', ''],
    ]);
    expect(works()).toBe('Маршрут працює');
  });

  it.each<[string, unknown[], unknown[][]]>([
    [
      'a failed jump host and the skipped rest',
      [step('bastion', 'ops@bastion.example:22', 'failed', 'Неправильна фраза ключа'), step('web', 'anna@web.internal:22', 'skipped', null)],
      [
        ['route-step-failed', '✕', 'bastion', 'ops@bastion.example:22', 'Неправильна фраза ключа', 'route-msg-failed'],
        ['route-step-skipped', '–', 'web', 'anna@web.internal:22', 'не перевірено — попередній крок не пройшов', 'route-msg-warn'],
      ],
    ],
    [
      'a server key not yet trusted and a code to come',
      [step('bastion', 'ops@bastion.example:22', 'unknown_key', 'Ключ сервера ще не підтверджено — Zarn покаже його при першому підключенні'), step('web', 'anna@web.internal:22', 'needs_2fa', 'Сервер просить код 2FA — його спитаємо при підключенні')],
      [
        ['route-step-unknown_key', '?', 'bastion', 'ops@bastion.example:22', 'Ключ сервера ще не підтверджено — Zarn покаже його при першому підключенні', 'route-msg-warn'],
        ['route-step-needs_2fa', 'svg', 'web', 'anna@web.internal:22', 'Сервер просить код 2FA — його спитаємо при підключенні', 'route-msg-warn'],
      ],
    ],
  ])('shows %s, and no "Маршрут працює"', async (_what, answer, rows) => {
    routeCheck = () => answer;
    openWeb();
    click(checkButton());
    await settle();
    expect(shown()).toEqual(rows);
    expect(works()).toBeNull();
  });

  it('clears the steps when the route changes, and drops the answer of a check for a route since changed', async () => {
    const answers: ((v: unknown) => void)[] = [];
    routeCheck = () => new Promise((r) => answers.push(r));
    openWeb();
    click(checkButton());
    await settle();
    answers.shift()!([step('bastion', 'a', 'ok', null), step('web', 'b', 'ok', null)]);
    await settle();
    expect(works()).toBe('Маршрут працює');
    const select = document.querySelector<HTMLSelectElement>('[aria-label="Підключатися через"]')!;
    choose(select, 'direct');
    expect([shown(), works()]).toEqual([[], null]);

    click(checkButton());
    await settle();
    choose(select, 'bastion');
    answers.shift()!([step('web', 'b', 'ok', null)]);
    await settle();
    expect([shown(), works()]).toEqual([[], null]);
  });

  it('shows a failed check under the route, and a form without a user in the error box without a check', async () => {
    routeCheck = () => {
      throw { kind: 'invalid', message: 'Хост-посередник не знайдено' };
    };
    openWeb();
    click(checkButton());
    await settle();
    expect(document.querySelector('.route-error')?.textContent).toBe('Хост-посередник не знайдено');

    click(button('Основне'));
    type(field('Користувач') as HTMLInputElement, ' ');
    click(button('Підключення'));
    click(checkButton());
    await settle();
    expect(dialog()?.querySelector('.hd-error')?.textContent).toBe('Заповніть адресу, порт і користувача');
    expect(checked).toHaveLength(1);
  });
});

describe("the host editor's serial section", () => {
  const portButtons = () => [...document.querySelectorAll<HTMLButtonElement>('.hd-ports button')];
  const shown = () => portButtons().map((b) => `${b.textContent}${b.getAttribute('aria-pressed') === 'true' ? ' (on)' : ''}`);
  const hint = () => [...document.querySelectorAll('.z-dialog .hd-hint')].map((p) => p.textContent).find((t) => t?.startsWith('Порти не знайдено')) ?? null;
  const openSerial = async () => {
    open(null);
    click(button('Serial-порт'));
    await settle();
  };
  const usb = { name: '/dev/ttyUSB1', label: 'FT232R USB UART · FTDI' };

  it.each([
    ['the only port, taken as the port', [usb], '/dev/ttyUSB1', ['/dev/ttyUSB1 · FT232R USB UART · FTDI (on)']],
    ['two ports, one without a label: none taken', [{ name: '/dev/ttyS0', label: '' }, usb], '', ['/dev/ttyS0', '/dev/ttyUSB1 · FT232R USB UART · FTDI']],
  ])('lists %s', async (_, list, port, buttons) => {
    serialPorts = () => list;
    await openSerial();
    expect(field('Порт').value).toBe(port);
    expect(shown()).toEqual(buttons);
    expect(hint()).toBeNull();
  });

  it.each([
    ['no ports', () => []],
    ['a failed listing', () => Promise.reject({ kind: 'io', message: 'x' })],
  ])('says how to find a port after %s', async (_, answer) => {
    serialPorts = answer;
    await openSerial();
    expect(portButtons()).toEqual([]);
    expect(hint()).toBe("Порти не знайдено — під'єднайте кабель і натисніть ⟳ (або впишіть назву вручну)");
  });

  it('sets the port a button names, keeps a port typed before the list came, and lists again on ⟳', async () => {
    let answer: (list: unknown) => void = () => undefined;
    serialPorts = () => new Promise((r) => (answer = r));
    await openSerial();
    const refresh = document.querySelector<HTMLButtonElement>('.z-dialog button[aria-label="Знайти порти ще раз"]')!;
    expect([refresh.disabled, refresh.classList.contains('z-spin')]).toEqual([true, true]);
    type(field('Порт') as HTMLInputElement, '/tmp/pty');
    await act(async () => answer([usb]));
    expect(field('Порт').value).toBe('/tmp/pty');
    expect([refresh.disabled, refresh.classList.contains('z-spin')]).toEqual([false, false]);
    click(portButtons()[0]);
    expect(field('Порт').value).toBe('/dev/ttyUSB1');
    expect(shown()).toEqual(['/dev/ttyUSB1 · FT232R USB UART · FTDI (on)']);

    click(refresh);
    await settle();
    expect(portButtons()).toEqual([]);
    await act(async () => answer([usb, { name: '/dev/ttyUSB2', label: 'USB 0403:6015' }]));
    expect(shown()).toEqual(['/dev/ttyUSB1 · FT232R USB UART · FTDI (on)', '/dev/ttyUSB2 · USB 0403:6015']);
  });

  it('folds the line settings under "Додатково" with their summary, and saves what was set there', async () => {
    serialPorts = () => [usb];
    await openSerial();
    const head = () => document.querySelector<HTMLButtonElement>('.hd-fold-head')!;
    expect([head().textContent, head().getAttribute('aria-expanded')]).toEqual(['Додатково · 8N1 · Enter = CR', 'false']);
    expect(() => field('Парність')).toThrow();
    click(head());
    expect([...(field('Біти даних') as HTMLSelectElement).options].map((o) => o.textContent)).toEqual(['8', '7', '6', '5']);
    expect([...(field('Парність') as HTMLSelectElement).options].map((o) => o.textContent)).toEqual(['Немає', 'Парна (even)', 'Непарна (odd)']);
    choose(field('Біти даних') as HTMLSelectElement, '7');
    choose(field('Парність') as HTMLSelectElement, 'even');
    choose(field('Стоп-біти') as HTMLSelectElement, '2');
    choose(field('Керування потоком') as HTMLSelectElement, 'hardware');
    choose(field('Enter надсилає') as HTMLSelectElement, 'crlf');
    click(field('Локальне ехо'));
    expect(head().textContent).toBe('Додатково · 7E2 · RTS/CTS · Enter = CRLF · ехо');
    choose(field('Керування потоком') as HTMLSelectElement, 'software');
    expect(head().textContent).toBe('Додатково · 7E2 · XON/XOFF · Enter = CRLF · ехо');
    type(field('Швидкість, біт/с') as HTMLInputElement, '115 200');
    click(button('Зберегти'));
    await settle();
    expect(saved[0]).toMatchObject({
      kind: 'serial',
      hostname: '/dev/ttyUSB1',
      serial: { baud: 115200, data_bits: 7, parity: 'even', stop_bits: 2, flow: 'software', enter: 'crlf', local_echo: true },
    });
  });
});
