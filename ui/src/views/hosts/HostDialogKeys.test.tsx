import { act } from 'react';
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import type { CertInfo, CertInfoReply, HostRow } from '../../api/records';
import { initLanguage } from '../../i18n/tr';
import { certDate } from '../../keys/keyLabels';
import { dialogActions, dialogStore } from '../../stores/dialogs';
import { fakeBackEnd, type Responder } from '../../test/bridge';
import { hostRow } from '../../test/hosts';
import { keyRow } from '../../test/keys';
import { fire, render, type Rendered } from '../../test/render';
import { resetStores } from '../../test/stores';
import { HostDialogHost } from './HostDialog';

const FIDO_NOTE = 'Ключ безпеки FIDO2 (YubiKey тощо). При підключенні система попросить торкнутися ключа або ввести PIN — тримайте його під рукою.';

beforeAll(() => initLanguage('uk'));

let view: Rendered;
let calls: [string, Record<string, unknown>][];
const settle = () => act(() => new Promise((r) => setTimeout(r, 0)));
const click = (el: Element) => fire(el, new MouseEvent('click', { bubbles: true }));
const button = (text: string) => [...document.querySelectorAll<HTMLButtonElement>('.z-dialog button')].find((b) => b.textContent === text)!;
function field<T extends Element = HTMLInputElement>(label: string): T | null {
  const caption = [...document.querySelectorAll('.z-dialog .z-labelled-caption')].find((c) => c.textContent === label);
  return caption?.parentElement?.querySelector<T>('input, select') ?? null;
}
function type(el: HTMLInputElement, text: string) {
  act(() => {
    Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!.call(el, text);
    el.dispatchEvent(new Event('input', { bubbles: true }));
  });
}

function open(host: HostRow | null, responders: Record<string, Responder>) {
  calls = [];
  fakeBackEnd(Object.fromEntries(Object.entries(responders).map(([cmd, r]) => [cmd, (args: Record<string, unknown>) => (calls.push([cmd, args]), r(args))])));
  view = render(<HostDialogHost />);
  act(() => dialogActions.openHostDialog(host));
}

const KEYS = [keyRow('zarn_ed25519', { zarn: true, path: '/data/keys/zarn_ed25519' }), keyRow('id_rsa', { algorithm: 'ssh-rsa', bits: 4096, encrypted: true, comment: 'old' })];

beforeEach(() => resetStores());
afterEach(() => {
  view?.unmount();
  vi.useRealTimers();
});

describe('the host editor’s key tools', () => {
  it('"Мої ключі" stands above the key path, shows the key in the field and fills the field with a pick', async () => {
    open(hostRow('h', { auth_type: 'key', key_path: '/home/u/.ssh/id_rsa' }), { ssh_keys_list: () => KEYS, key_file_info: () => null });
    await settle();
    const picker = field<HTMLSelectElement>('Мої ключі')!;
    const captions = [...document.querySelectorAll('.z-dialog .z-labelled-caption')].map((c) => c.textContent);
    expect(captions.indexOf('Мої ключі') + 1).toBe(captions.indexOf('Файл ключа'));
    expect([...picker.options].map((o) => [o.value, o.textContent])).toEqual([
      ['', 'Вибрати з моїх ключів…'],
      ['/data/keys/zarn_ed25519', 'Ключ Zarn · Ed25519'],
      ['/home/u/.ssh/id_rsa', 'id_rsa · RSA 4096 · з фразою · old'],
    ]);
    expect(picker.value).toBe('/home/u/.ssh/id_rsa');
    act(() => {
      picker.value = '/data/keys/zarn_ed25519';
      picker.dispatchEvent(new Event('change', { bubbles: true }));
    });
    expect(field('Файл ключа')!.value).toBe('/data/keys/zarn_ed25519');
    type(field('Файл ключа')!, '/elsewhere/key');
    expect(field<HTMLSelectElement>('Мої ключі')!.value).toBe('');
  });

  it.each([
    ['a chosen file fills the path', () => '/home/u/keys/work', '/home/u/keys/work', []],
    ['a cancel keeps it', () => null, '/k', []],
    [
      'a failure keeps it and says why',
      () => {
        throw { kind: 'invalid', message: 'Немає вікна' };
      },
      '/k',
      ['Немає вікна'],
    ],
  ])('"Огляд": %s', async (_, chosen, path, toasts) => {
    open(hostRow('h', { auth_type: 'key', key_path: '/k' }), { ssh_keys_list: () => [], key_file_info: () => null, 'plugin:dialog|open': chosen });
    click(button('Огляд'));
    await settle();
    expect(calls.find(([c]) => c === 'plugin:dialog|open')).toEqual(['plugin:dialog|open', { options: { title: 'Оберіть приватний ключ', multiple: false, directory: false } }]);
    expect(field('Файл ключа')!.value).toBe(path);
    expect(dialogStore.getState().toasts.map((t) => t.text)).toEqual(toasts);
  });

  it.each([
    ['an empty list', () => []],
    [
      'a failed list',
      () => {
        throw { kind: 'invalid', message: 'Zarn заблоковано' };
      },
    ],
  ])('is not there with %s', async (_, reply) => {
    open(hostRow('h', { auth_type: 'key', key_path: '/k' }), { ssh_keys_list: reply, key_file_info: () => null });
    await settle();
    expect(field('Мої ключі')).toBeNull();
    expect(field('Файл ключа')).not.toBeNull();
  });

  it('asks about the key file 250 ms after the last change of its path and keeps only the newest answer', async () => {
    vi.useFakeTimers();
    const answers: Record<string, { algorithm: string; fido2: boolean; encrypted: boolean } | null> = {
      '/sk': { algorithm: 'sk-ssh-ed25519@openssh.com', fido2: true, encrypted: false },
      '/plain': { algorithm: 'ssh-ed25519', fido2: false, encrypted: false },
    };
    let held: Promise<void> | null = null;
    open(hostRow('h', { auth_type: 'key', key_path: '' }), {
      ssh_keys_list: () => [],
      key_file_info: async ({ path }) => {
        if (held) await held;
        return answers[String(path)] ?? null;
      },
    });
    const asked = () => calls.filter(([c]) => c === 'key_file_info').map(([, a]) => a.path);
    type(field('Файл ключа')!, ' /s');
    await act(() => vi.advanceTimersByTimeAsync(200));
    type(field('Файл ключа')!, ' /sk ');
    await act(() => vi.advanceTimersByTimeAsync(249));
    expect(asked()).toEqual([]);
    await act(() => vi.advanceTimersByTimeAsync(1));
    await act(() => vi.advanceTimersByTimeAsync(1));
    expect(asked()).toEqual(['/sk']);
    expect(document.body.textContent).toContain(FIDO_NOTE);
    expect(field("Сертифікат користувача (необов'язково)")).toBeNull();

    type(field('Файл ключа')!, '/plain');
    expect(document.body.textContent).not.toContain(FIDO_NOTE);
    await act(() => vi.advanceTimersByTimeAsync(300));
    expect(asked()).toEqual(['/sk', '/plain']);
    expect(field("Сертифікат користувача (необов'язково)")).not.toBeNull();

    // A slow answer about a path that was changed meanwhile is dropped.
    let late!: () => void;
    answers['/slow'] = null;
    held = new Promise<void>((r) => (late = r));
    type(field('Файл ключа')!, '/slow');
    await act(() => vi.advanceTimersByTimeAsync(300));
    held = null;
    type(field('Файл ключа')!, '/plain');
    await act(() => vi.advanceTimersByTimeAsync(300));
    answers['/slow'] = answers['/sk'];
    late();
    await act(() => vi.advanceTimersByTimeAsync(1));
    expect(asked()).toEqual(['/sk', '/plain', '/slow', '/plain']);
    expect(document.body.textContent).not.toContain(FIDO_NOTE);
    type(field('Файл ключа')!, '   ');
    await act(() => vi.advanceTimersByTimeAsync(300));
    expect(asked()).toHaveLength(4);
  });

  it('shows the certificate of the key 250 ms after the last change of either path, and only the newest answer', async () => {
    vi.useFakeTimers();
    const now = Math.floor(Date.now() / 1000);
    const cert = (fields: Partial<CertInfo>): CertInfo => ({
      path: '/k-cert.pub',
      kind: 'user',
      key_id: 'ann@corp',
      principals: ['ann', 'deploy'],
      valid_after: now - 86400,
      valid_before: now + 30 * 86400 + 60,
      ca_fingerprint: 'SHA256:ca',
      ca_algorithm: 'ssh-ed25519',
      state: 'ok',
      ...fields,
    });
    const answers: Record<string, CertInfoReply> = {
      '/k|null': { cert: cert({}), error: null },
      '/k|/other-cert.pub': { cert: cert({ key_id: 'bob', principals: [] }), error: 'Сертифікат виданий для іншого ключа' },
      '/k|/gone.pub': { cert: null, error: 'Файл сертифіката не знайдено: /gone.pub' },
      '/bare|null': { cert: null, error: null },
    };
    let held: Promise<void> | null = null;
    open(hostRow('h', { auth_type: 'key', key_path: '' }), {
      ssh_keys_list: () => [],
      key_file_info: () => null,
      cert_info: async ({ keyPath, certPath }) => {
        const wait = held;
        if (wait) await wait;
        return answers[`${String(keyPath)}|${String(certPath)}`];
      },
    });
    const asked = () => calls.filter(([c]) => c === 'cert_info').map(([, a]) => [a.keyPath, a.certPath]);
    const certField = () => field("Сертифікат користувача (необов'язково)")!;
    const shown = () => document.querySelector('[data-cert-view]')?.textContent ?? null;
    const wait = (ms: number) => act(() => vi.advanceTimersByTimeAsync(ms));

    // Nothing is asked while the key path is empty, whatever the certificate path holds.
    type(certField(), '/c.pub');
    await wait(300);
    type(certField(), '  ');
    type(field('Файл ключа')!, ' /k ');
    await wait(200);
    type(certField(), ' ');
    await wait(249);
    expect(asked()).toEqual([]);
    await wait(1);
    await wait(1);
    expect(asked()).toEqual([['/k', null]]);
    expect(shown()).toBe(`Сертифікат «ann@corp» · Сертифікат дійсний до ${certDate(now + 30 * 86400 + 60)} (ще 30 дн.)Вхід як: ann, deploy`);

    type(certField(), ' /other-cert.pub ');
    await wait(251);
    expect(asked()).toEqual([['/k', null], ['/k', '/other-cert.pub']]);
    expect(shown()).toBe(`Сертифікат «bob» · Сертифікат дійсний до ${certDate(now + 30 * 86400 + 60)} (ще 30 дн.)Сертифікат виданий для іншого ключа`);
    expect(document.querySelector('[data-cert-view] [role="alert"]')?.textContent).toBe('Сертифікат виданий для іншого ключа');

    // An answer that comes after a newer change is dropped.
    let late!: () => void;
    held = new Promise<void>((r) => (late = r));
    type(certField(), '/gone.pub');
    await wait(251);
    held = null;
    type(field('Файл ключа')!, '/bare');
    type(certField(), '');
    await wait(251);
    expect(asked().slice(2)).toEqual([['/k', '/gone.pub'], ['/bare', null]]);
    expect(shown()).toBeNull();
    late();
    await wait(1);
    expect(shown()).toBeNull();

    type(field('Файл ключа')!, '/k');
    type(certField(), '/gone.pub');
    await wait(251);
    expect(shown()).toBe('Файл сертифіката не знайдено: /gone.pub');
    // An emptied key path asks nothing and shows nothing.
    type(field('Файл ключа')!, '  ');
    await wait(300);
    expect(asked()).toHaveLength(5);
    expect(shown()).toBeNull();
  });

  it('"Забути ключ сервера" asks with its warning, forgets by host id, tells the sync and says so', async () => {
    let changes = 0;
    const changed = () => changes++;
    window.addEventListener('zarn-local-change', changed);
    open(hostRow('h'), { forget_host_key: () => null });
    const forget = button('Забути ключ сервера');
    expect(forget.title).toBe('Видалити збережений ключ сервера');
    click(forget);
    await settle();
    expect(dialogStore.getState().prompts[0]).toMatchObject({
      type: 'confirm',
      title: 'Забути ключ сервера?',
      message:
        'Робіть це, лише якщо точно знаєте, що ключ сервера змінився легітимно (перевстановлення ОС тощо). Під час наступного підключення ви знову побачите відбиток для підтвердження.',
      confirmLabel: 'Забути ключ',
      danger: true,
    });
    (dialogStore.getState().prompts[0].resolve as (v: boolean) => void)(true);
    dialogActions.resolvePrompt();
    await settle();
    window.removeEventListener('zarn-local-change', changed);
    expect(calls).toEqual([['forget_host_key', { hostId: 'h' }]]);
    expect(changes).toBe(1);
    expect(dialogStore.getState().toasts.map((t) => t.text)).toEqual(['Ключ сервера видалено з довірених']);
  });
});
