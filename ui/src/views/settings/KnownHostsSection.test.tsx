import { act } from 'react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import type { HostCaCandidate, HostCaRow, KnownHostRow } from '../../api/records';
import { initLanguage } from '../../i18n/tr';
import { dialogActions, dialogStore, type ConfirmOptions } from '../../stores/dialogs';
import { fakeBackEnd, type Responder } from '../../test/bridge';
import { fire, render, type Rendered } from '../../test/render';
import { resetStores } from '../../test/stores';
import { KnownHostsSection } from './KnownHostsSection';

let view: Rendered;
let calls: [string, Record<string, unknown>][];
let changes: number;
const onChange = () => changes++;
const settle = () => act(() => new Promise((r) => setTimeout(r, 0)));
const click = (el: Element) => fire(el, new MouseEvent('click', { bubbles: true }));
const $ = <T extends Element = HTMLElement>(sel: string) => view.container.querySelector<T>(sel);
const $$ = (sel: string) => [...view.container.querySelectorAll<HTMLElement>(sel)];
const button = (label: string, within: ParentNode = view.container) => [...within.querySelectorAll<HTMLButtonElement>('button')].find((b) => b.textContent === label)!;
const text = () => view.container.textContent ?? '';
const confirm = () => dialogStore.getState().prompts[0] as unknown as ConfirmOptions & { type: string };
async function answer(value: unknown) {
  (dialogStore.getState().prompts[0].resolve as (v: unknown) => void)(value);
  dialogActions.resolvePrompt();
  await settle();
  await settle();
}
function typeInto(el: HTMLInputElement | HTMLTextAreaElement, value: string) {
  const proto = el instanceof HTMLTextAreaElement ? HTMLTextAreaElement.prototype : HTMLInputElement.prototype;
  act(() => {
    Object.getOwnPropertyDescriptor(proto, 'value')!.set!.call(el, value);
    el.dispatchEvent(new Event('input', { bubbles: true }));
  });
}
const count = (cmd: string) => calls.filter(([c]) => c === cmd).length;

async function show(responders: Record<string, Responder>) {
  calls = [];
  const all: Record<string, Responder> = { known_hosts_list: () => [], host_cas_list: () => [], host_ca_openssh: () => [], ...responders };
  fakeBackEnd(Object.fromEntries(Object.entries(all).map(([cmd, r]) => [cmd, (args: Record<string, unknown>) => (calls.push([cmd, args]), r(args))])));
  view = render(<KnownHostsSection />);
  await settle();
}

const host = (h: string, port = 22, hosts: string[] = []): KnownHostRow => ({ host: h, port, algorithm: 'ssh-ed25519', fingerprint: `SHA256:${h}${port}`, hosts });
const ca = (patterns: string): HostCaRow => ({ patterns, algorithm: 'ssh-ed25519', fingerprint: `SHA256:${patterns}`, comment: 'corp' });

beforeEach(() => {
  initLanguage('uk');
  resetStores();
  changes = 0;
  window.addEventListener('zarn-local-change', onChange);
});
afterEach(() => {
  window.removeEventListener('zarn-local-change', onChange);
  view.unmount();
});

describe('the trusted-servers section', () => {
  it('lists each server with its saved hosts, algorithm and fingerprint', async () => {
    await show({ known_hosts_list: () => [host('db.lan', 22, ['База', 'Репліка']), host('10.0.0.5', 2222)] });
    expect(text()).toContain('Ключі серверів, яким ви довірились при першому підключенні. Якщо ключ сервера зміниться, Zarn не підключиться — так видно підміну.');
    expect($$('[data-known-host]').map((r) => [...r.querySelectorAll('.keys-row-name, .keys-faint')].map((e) => e.textContent))).toEqual([
      ['db.lan', 'База, Репліка', 'ssh-ed25519 · SHA256:db.lan22'],
      ['10.0.0.5:2222', 'ssh-ed25519 · SHA256:10.0.0.52222'],
    ]);
  });

  it.each([
    ['an empty list', () => []],
    [
      'a failed list',
      () => {
        throw { kind: 'storage', message: 'ні' };
      },
    ],
  ])('%s shows the empty text', async (_, reply) => {
    await show({ known_hosts_list: reply });
    expect(text()).toContain("Поки немає — з'являться після першого підключення.");
  });

  it('has no search with 5 servers; with 6 it filters, and says when nothing matches', async () => {
    const five = [host('a.lan', 2222), host('b.lan', 22, ['box-2222']), host('c.lan'), host('d2222.lan'), host('e.lan')];
    await show({ known_hosts_list: () => five });
    expect($('input')).toBeNull();
    view.unmount();
    await show({ known_hosts_list: () => [...five, host('f.lan')] });
    const search = $<HTMLInputElement>('input')!;
    expect([search.placeholder, search.getAttribute('aria-label')]).toEqual(['Пошук', 'Пошук довірених серверів']);
    typeInto(search, '2222');
    expect($$('[data-known-host]').map((r) => r.dataset.knownHost)).toEqual(['a.lan:2222', 'b.lan', 'd2222.lan']);
    typeInto(search, 'zzz');
    expect($$('[data-known-host]')).toEqual([]);
    expect(text()).toContain('Нічого не знайдено');
  });

  it('with 10,000 servers puts only the rows in view in the DOM, filters them all, and forgets the last one scrolled to', async () => {
    const many = Array.from({ length: 10_000 }, (_, i) => host(`s${String(i).padStart(5, '0')}.invalid`));
    await show({ known_hosts_list: () => many, known_host_remove: () => null });
    const box = $('[data-known-hosts-list]')!;
    Object.defineProperty(box, 'clientHeight', { configurable: true, value: 400 });
    act(() => box.dispatchEvent(new Event('scroll')));
    expect($$('[data-known-host]').length).toBeLessThan(40);
    act(() => {
      box.scrollTop = 74 * 9_990;
      box.dispatchEvent(new Event('scroll'));
    });
    const drawn = $$('[data-known-host]').map((r) => r.dataset.knownHost);
    expect(drawn.length).toBeLessThan(40);
    expect(drawn.at(-1)).toBe('s09999.invalid');
    click(button('Забути', $('[data-known-host="s09999.invalid"]')!));
    await settle();
    expect(confirm().title).toBe('Забути ключ сервера s09999.invalid?');

    typeInto($<HTMLInputElement>('input')!, 'S0999');
    expect($$('[data-known-host]').map((r) => r.dataset.knownHost)).toEqual(Array.from({ length: 10 }, (_, i) => `s0999${i}.invalid`));
  });

  it('"Забути" asks, removes the row by host, port and fingerprint, tells the sync and reloads', async () => {
    let rows = [host('db.lan', 2222)];
    await show({
      known_hosts_list: () => rows,
      known_host_remove: () => {
        rows = [];
        return null;
      },
    });
    click(button('Забути'));
    await settle();
    expect(confirm()).toMatchObject({
      type: 'confirm',
      title: 'Забути ключ сервера db.lan:2222?',
      message:
        "Наступного разу Zarn покаже відбиток ключа й спитає, чи довіряти серверу. Робіть так, якщо сервер перевстановили або змінили ключ — інакше краще з'ясувати, чому ключ інший.",
      confirmLabel: 'Забути',
      danger: true,
    });
    await answer(true);
    expect(calls.find(([c]) => c === 'known_host_remove')).toEqual(['known_host_remove', { host: 'db.lan', port: 2222, fingerprint: 'SHA256:db.lan2222' }]);
    expect(changes).toBe(1);
    expect(count('known_hosts_list')).toBe(2);
    expect($$('[data-known-host]')).toEqual([]);
  });

  it('declined, nothing is removed; a refusal is an error toast', async () => {
    await show({
      known_hosts_list: () => [host('db.lan')],
      known_host_remove: () => {
        throw { kind: 'storage', message: 'Немає доступу' };
      },
    });
    click(button('Забути'));
    await settle();
    await answer(false);
    expect(count('known_host_remove')).toBe(0);
    click(button('Забути'));
    await settle();
    await answer(true);
    expect(dialogStore.getState().toasts.map((t) => [t.text, t.tone])).toEqual([['Немає доступу', 'error']]);
    expect(changes).toBe(0);
  });
});

describe('the certificate-authority section', () => {
  const section = () => $('[data-section="host-cas"]')!;
  const candidate: HostCaCandidate = { view: ca('*.corp.lan'), key: 'ssh-ed25519 AAAAcand corp' };

  it('follows the trusted servers and lists the trusted CAs, "усі сервери" for a "*" among the patterns', async () => {
    await show({ host_cas_list: () => [ca('*.corp.lan,!test.corp.lan'), ca('db-*, *')] });
    expect($('[data-section="known-hosts"]')!.lastElementChild).toBe(section());
    expect(section().querySelector('h3')!.textContent).toBe('Центри сертифікації (CA)');
    expect($$('[data-ca]').map((r) => [r.dataset.ca, r.querySelector('.keys-badge')?.textContent ?? null, r.querySelector('.keys-faint')!.textContent])).toEqual([
      ['*.corp.lan,!test.corp.lan', null, 'ssh-ed25519 · SHA256:*.corp.lan,!test.corp.lan'],
      ['db-*, *', 'усі сервери', 'ssh-ed25519 · SHA256:db-*, *'],
    ]);
  });

  it('offers the OpenSSH CAs the program lacks; "Довіряти" adds one by its own key and refreshes', async () => {
    let offered = [candidate];
    await show({
      host_ca_openssh: () => offered,
      host_ca_add: () => {
        offered = [];
        return ca('*.corp.lan');
      },
    });
    const box = $('[data-ca-candidates]')!;
    expect(box.textContent).toContain('У ~/.ssh/known_hosts (OpenSSH) є центри, яких немає в Zarn:');
    expect(box.textContent).toContain('*.corp.lanSHA256:*.corp.lan');
    click(button('Довіряти', box));
    await settle();
    await settle();
    expect(calls.find(([c]) => c === 'host_ca_add')).toEqual(['host_ca_add', { key: 'ssh-ed25519 AAAAcand corp', patterns: '*.corp.lan' }]);
    expect(dialogStore.getState().toasts.map((t) => t.text)).toEqual(['Центр сертифікації для *.corp.lan додано']);
    expect(changes).toBe(1);
    expect([count('host_cas_list'), count('host_ca_openssh')]).toEqual([2, 2]);
    expect($('[data-ca-candidates]')).toBeNull();
  });

  it('"Не довіряти" asks, removes by patterns and fingerprint and refreshes', async () => {
    await show({ host_cas_list: () => [ca('db-*')], host_ca_remove: () => null });
    click(button('Не довіряти'));
    await settle();
    expect(confirm()).toMatchObject({
      title: 'Не довіряти центру db-*?',
      message: 'Сервери з сертифікатами цього центру Zarn знову перевірятиме за ключем: незнайомий — спитає, змінений — не підключиться.',
      confirmLabel: 'Не довіряти',
      danger: true,
    });
    await answer(true);
    expect(calls.find(([c]) => c === 'host_ca_remove')).toEqual(['host_ca_remove', { patterns: 'db-*', fingerprint: 'SHA256:db-*' }]);
    expect(changes).toBe(1);
    expect(count('host_cas_list')).toBe(2);
  });

  describe('the add form', () => {
    const keyArea = () => section().querySelector<HTMLTextAreaElement>('textarea')!;
    const patternsField = () => section().querySelector<HTMLInputElement>('[data-ca-form] input')!;
    const trust = () => button('Довіряти', section().querySelector('[data-ca-form]')!);
    const hint = () => section().querySelector('[data-ca-form] .z-labelled-hint')!.textContent;
    async function openForm(more: Record<string, Responder> = {}) {
      await show({ host_ca_openssh: () => [candidate], ...more });
      click(button('Додати центр…'));
    }

    it('replaces the header button and the OpenSSH offer while open', async () => {
      await openForm();
      expect(button('Додати центр…')).toBeUndefined();
      expect($('[data-ca-candidates]')).toBeNull();
      expect([...section().querySelectorAll('[data-ca-form] .z-labelled-caption')].map((c) => c.textContent)).toEqual([
        'Відкритий ключ центру (вміст ca.pub)',
        'Для яких серверів',
      ]);
      click(button('Скасувати'));
      expect(section().querySelector('[data-ca-form]')).toBeNull();
      expect($('[data-ca-candidates]')).not.toBeNull();
    });

    it('a pasted OpenSSH CA line fills empty patterns; typed patterns stay', async () => {
      await openForm();
      typeInto(keyArea(), '@cert-authority db-* ssh-ed25519 AAAAx ca');
      expect(patternsField().value).toBe('db-*');
      typeInto(patternsField(), 'web-*');
      typeInto(keyArea(), '@cert-authority other-* ssh-ed25519 AAAAx ca');
      expect(patternsField().value).toBe('web-*');
    });

    it.each([
      ['*.corp.lan', "Через кому; «*» — будь-які символи, «!» — виняток (напр. *.corp.example.com,!test.corp.example.com). Ім'я сервера має бути в його сертифікаті."],
      ['db-*, *', '«*» — довіряти цьому центру для БУДЬ-ЯКОГО сервера. Так варто лише для центру вашої компанії, і лише якщо ви підключаєтесь тільки до її серверів.'],
    ])('the patterns %j bring the hint %j', async (patterns, text) => {
      await openForm();
      typeInto(patternsField(), patterns);
      expect(hint()).toBe(text);
    });

    it.each([
      ['', '', false],
      ['ssh-ed25519 AAAA', '  ', false],
      ['  ', 'db-*', false],
      ['ssh-ed25519 AAAA', 'db-*', true],
    ])('key %j and patterns %j: "Довіряти" enabled %s', async (key, patterns, enabled) => {
      await openForm();
      typeInto(keyArea(), key);
      typeInto(patternsField(), patterns);
      expect(trust().disabled).toBe(!enabled);
    });

    it('adds the trimmed key and patterns, says so, closes and refreshes', async () => {
      await openForm({ host_ca_add: () => ca('db-*') });
      typeInto(keyArea(), '  ssh-ed25519 AAAAca corp\n');
      typeInto(patternsField(), ' db-* ');
      click(trust());
      await settle();
      await settle();
      expect(calls.find(([c]) => c === 'host_ca_add')).toEqual(['host_ca_add', { key: 'ssh-ed25519 AAAAca corp', patterns: 'db-*' }]);
      expect(dialogStore.getState().toasts.map((t) => t.text)).toEqual(['Центр сертифікації для db-* додано']);
      expect(section().querySelector('[data-ca-form]')).toBeNull();
      expect(changes).toBe(1);
      expect(count('host_cas_list')).toBe(2);
    });

    it('a refusal stays in the form', async () => {
      await openForm({
        host_ca_add: () => {
          throw { kind: 'invalid', message: 'Це не відкритий ключ SSH (очікується рядок ssh-ed25519 AAAA… з файлу ca.pub)' };
        },
      });
      typeInto(keyArea(), 'nonsense');
      typeInto(patternsField(), 'db-*');
      click(trust());
      await settle();
      expect(section().querySelector('[data-ca-form] [role="alert"]')!.textContent).toBe(
        'Це не відкритий ключ SSH (очікується рядок ssh-ed25519 AAAA… з файлу ca.pub)',
      );
      expect(changes).toBe(0);
    });
  });
});
