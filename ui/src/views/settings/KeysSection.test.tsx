import { act } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { SshKeyRow } from '../../api/records';
import { initLanguage } from '../../i18n/tr';
import { dialogStore } from '../../stores/dialogs';
import { __resetClipboardForTest } from '../../terminal/clipboard';
import { fakeBackEnd, type Responder } from '../../test/bridge';
import { hostRow } from '../../test/hosts';
import { keyRow } from '../../test/keys';
import { fire, render, type Rendered } from '../../test/render';
import { resetStores } from '../../test/stores';
import { KeysSection } from './KeysSection';

let view: Rendered;
let calls: [string, Record<string, unknown>][];
const settle = () => act(() => new Promise((r) => setTimeout(r, 0)));
const click = (el: Element) => fire(el, new MouseEvent('click', { bubbles: true }));
const $ = <T extends Element = HTMLElement>(sel: string) => view.container.querySelector<T>(sel);
const $$ = (sel: string) => [...view.container.querySelectorAll<HTMLElement>(sel)];
const button = (label: string, within: ParentNode = view.container) =>
  [...within.querySelectorAll<HTMLButtonElement>('button')].find((b) => b.textContent === label || b.getAttribute('aria-label') === label)!;
const row = (name: string) => $$('.keys-row').find((r) => r.querySelector('.keys-row-name')?.textContent === name)!;
const field = (caption: string) => {
  const c = $$('.z-labelled-caption').find((e) => e.textContent === caption);
  if (!c) throw new Error(`no field ${caption}`);
  return c.parentElement!.querySelector<HTMLInputElement>('input')!;
};
function type(el: HTMLInputElement, text: string) {
  act(() => {
    Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!.call(el, text);
    el.dispatchEvent(new Event('input', { bubbles: true }));
  });
}

async function show(keys: () => SshKeyRow[] | Promise<SshKeyRow[]>, more: Record<string, Responder> = {}) {
  calls = [];
  const responders: Record<string, Responder> = { ssh_keys_list: () => keys(), ...more };
  fakeBackEnd(Object.fromEntries(Object.entries(responders).map(([cmd, r]) => [cmd, (args: Record<string, unknown>) => (calls.push([cmd, args]), r(args))])));
  view = render(<KeysSection />);
  await settle();
}

const ROWS = [
  keyRow('zarn_ed25519', { zarn: true, path: '/data/keys/zarn_ed25519', comment: 'zarn@pc' }),
  keyRow('id_rsa', { algorithm: 'ssh-rsa', bits: 4096, encrypted: true }),
  keyRow('yubi', { algorithm: 'sk-ssh-ed25519@openssh.com', comment: 'token' }),
  keyRow('signed', {
    algorithm: 'ecdsa-sha2-nistp256',
    cert: {
      path: '/home/u/.ssh/signed-cert.pub',
      kind: 'user',
      key_id: 'me',
      principals: ['deploy', 'root'],
      valid_after: 0,
      valid_before: null,
      ca_fingerprint: 'SHA256:ca',
      ca_algorithm: 'ssh-ed25519',
      state: 'ok',
    },
  }),
];

beforeEach(() => {
  initLanguage('uk');
  resetStores();
  __resetClipboardForTest();
});
afterEach(() => {
  view.unmount();
  vi.useRealTimers();
});

describe('the keys section', () => {
  it('lists nothing until the reply, then one row per key with its labels and badges', async () => {
    let reply!: (rows: SshKeyRow[]) => void;
    await show(() => new Promise((r) => (reply = r)));
    expect($('h3')!.textContent).toBe('Ключі SSH');
    expect($$('.keys-row')).toEqual([]);
    expect(view.container.textContent).not.toContain('ключів не знайдено');
    await act(async () => reply(ROWS));
    await settle();
    const shown = $$('.keys-row').map((r) => [
      r.querySelector('.keys-row-name')!.textContent,
      r.querySelector('[data-key-alg]')!.textContent,
      [...r.querySelectorAll('.keys-badge')].map((b) => [b.textContent, b.getAttribute('title')]),
      r.querySelector('.keys-faint')?.textContent ?? '',
    ]);
    expect(shown).toEqual([
      ['Ключ Zarn', 'Ed25519', [], 'zarn@pc'],
      ['id_rsa', 'RSA 4096', [['фраза', 'Файл захищено фразою']], ''],
      ['yubi', 'FIDO2', [], 'token'],
      ['signed', 'ECDSA nistp256', [['сертифікат', 'Сертифікат безстроковий']], ''],
    ]);
    expect(row('signed').querySelector('.keys-badge')!.className).toContain('keys-badge-ok');
  });

  it.each([
    ['an empty list', () => []],
    [
      'a failed list',
      () => {
        throw { kind: 'invalid', message: 'Zarn заблоковано' };
      },
    ],
  ])('%s shows the empty text', async (_, reply) => {
    await show(reply);
    expect(view.container.textContent).toContain(
      'У теці ~/.ssh ключів не знайдено. Створіть ключ — ним можна входити на сервери замість пароля, а відкриту частину додати на GitHub.',
    );
  });

  it('a click on the name opens and closes the details: public key, fingerprint, path, certificate', async () => {
    await show(() => ROWS);
    const r = row('signed');
    expect(r.querySelector('.keys-details')).toBeNull();
    click(r.querySelector('.keys-row-name')!);
    expect([...r.querySelectorAll('.keys-details > *')].map((e) => e.textContent)).toEqual([
      'ssh-ed25519 AAAAsigned',
      'SHA256:signed',
      '/home/u/.ssh/signed',
      'Сертифікат безстроковий · вхід як: deploy, root',
    ]);
    click(r.querySelector('.keys-row-name')!);
    expect(r.querySelector('.keys-details')).toBeNull();
  });

  it('with 3,000 keys draws only the rows in view, and a row opened, scrolled away and back is still open', async () => {
    await show(() => Array.from({ length: 3000 }, (_, i) => keyRow(`k${String(i).padStart(4, '0')}`)));
    const box = $('[data-keys-list]')!;
    const scrollTo = (top: number) =>
      act(() => {
        Object.defineProperty(box, 'clientHeight', { configurable: true, value: 400 });
        box.scrollTop = top;
        box.dispatchEvent(new Event('scroll'));
      });
    scrollTo(0);
    expect($$('.keys-row').length).toBeLessThan(40);
    click(row('k0001').querySelector('.keys-row-name')!);
    scrollTo(52 * 2990);
    expect($$('.keys-row').length).toBeLessThan(40);
    expect(row('k2999')).toBeDefined();
    expect(row('k0001')).toBeUndefined();
    scrollTo(0);
    expect(row('k0001').querySelector('.keys-row-name')!.getAttribute('aria-expanded')).toBe('true');
    expect(row('k0001').querySelector('.keys-public')).not.toBeNull();
  });

  it('copies the public key with a check mark for 1.5 s, and reveals the file in its folder', async () => {
    await show(() => ROWS, { 'plugin:clipboard-manager|write_text': () => null, ssh_key_reveal: () => null });
    vi.useFakeTimers();
    const copy = button('Копіювати відкритий ключ', row('id_rsa'));
    const icon = () => copy.querySelector('path')!.getAttribute('d');
    const before = icon();
    click(copy);
    await act(async () => {
      await vi.advanceTimersByTimeAsync(1);
    });
    expect(calls).toContainEqual(['plugin:clipboard-manager|write_text', { text: 'ssh-ed25519 AAAAid_rsa' }]);
    expect(icon()).toBe('M3 8.5l3 3 7-7');
    await act(async () => {
      await vi.advanceTimersByTimeAsync(1500);
    });
    expect(icon()).toBe(before);
    click(button('Показати в теці', row('id_rsa')));
    await act(async () => {
      await vi.advanceTimersByTimeAsync(1);
    });
    expect(calls.at(-1)).toEqual(['ssh_key_reveal', { path: '/home/u/.ssh/id_rsa' }]);
  });

  it('"Додати на сервер…" starts the install flow of that key', async () => {
    await show(() => ROWS);
    resetStores({ hosts: [hostRow('web')], tabs: [{ id: '1', hostId: 'web', status: 'connected', attempt: 0, sftpOpen: false, sessionId: 's1' }] });
    click(button('Додати на сервер…', row('id_rsa')));
    await settle();
    expect(dialogStore.getState().prompts[0]).toMatchObject({ type: 'choose', title: 'Додати ключ «id_rsa» на сервер' });
  });
});

describe('the key creation form', () => {
  const defaults = (args: Record<string, unknown>) =>
    args.kind === 'rsa' ? { name: 'id_rsa_2', comment: 'u@pc', dir: '/home/u/.ssh' } : { name: 'id_ed25519', comment: 'u@pc', dir: '/home/u/.ssh' };

  async function openForm(more: Record<string, Responder> = {}, keys: () => SshKeyRow[] = () => ROWS) {
    await show(keys, { ssh_key_defaults: defaults, ...more });
    click(button('Створити ключ…'));
    await settle();
  }
  const radio = (value: string) => $<HTMLInputElement>(`input[type="radio"][value="${value}"]`)!;
  const create = () => button('Створити');

  it('proposes a name and comment for the kind; a typed name stays when the kind changes', async () => {
    await openForm();
    expect(button('Створити ключ…')).toBeUndefined();
    expect(radio('ed25519').checked).toBe(true);
    expect([...$$('.keys-kind')].map((k) => k.textContent)).toEqual(['Ed25519рекомендовано — короткий і швидкий', 'RSA 4096для старих серверів і пристроїв']);
    expect(field('Назва файлу').value).toBe('id_ed25519');
    expect(field('Коментар').value).toBe('u@pc');
    expect(view.container.textContent).toContain('Буде збережено: /home/u/.ssh/id_ed25519');

    click(radio('rsa'));
    await settle();
    expect(calls.filter(([c]) => c === 'ssh_key_defaults').map(([, a]) => a.kind)).toEqual(['ed25519', 'rsa']);
    expect(field('Назва файлу').value).toBe('id_rsa_2');

    type(field('Назва файлу'), 'work');
    type(field('Коментар'), '');
    click(radio('ed25519'));
    await settle();
    expect(field('Назва файлу').value).toBe('work');
    expect(field('Коментар').value).toBe('u@pc');
    expect(view.container.textContent).toContain('Буде збережено: /home/u/.ssh/work');
  });

  it.each([
    ['', '', 'Без фрази будь-хто, хто скопіює файл, зможе ним входити.', false, true],
    ['s3cret', '', 'Файл ключа буде зашифровано.', false, false],
    ['s3cret', 's3cre', 'Файл ключа буде зашифровано.', true, false],
    ['s3cret', 's3cret', 'Файл ключа буде зашифровано.', false, true],
  ])('passphrase %j and %j: the hint, the mismatch line, the button', async (p1, p2, hint, mismatch, enabled) => {
    await openForm();
    type(field("Фраза (необов'язково)"), p1);
    type(field('Повторіть фразу'), p2);
    expect(view.container.textContent).toContain(hint);
    expect(view.container.textContent!.includes('Фрази не збігаються')).toBe(mismatch);
    expect(create().disabled).toBe(!enabled);
  });

  it('needs a name', async () => {
    await openForm();
    type(field('Назва файлу'), '   ');
    expect(create().disabled).toBe(true);
  });

  it('creates the key with trimmed texts, closes, and shows the new row highlighted and open', async () => {
    const made = keyRow('work', { comment: 'me' });
    let listed = ROWS;
    await openForm(
      {
        ssh_key_generate: () => {
          listed = [...ROWS, made];
          return made;
        },
      },
      () => listed,
    );
    type(field('Назва файлу'), ' work ');
    type(field('Коментар'), ' me ');
    type(field("Фраза (необов'язково)"), 'pw');
    type(field('Повторіть фразу'), 'pw');
    click(create());
    await settle();
    await settle();
    expect(calls.find(([c]) => c === 'ssh_key_generate')).toEqual(['ssh_key_generate', { name: 'work', kind: 'ed25519', comment: 'me', passphrase: 'pw' }]);
    expect(dialogStore.getState().toasts.map((t) => t.text)).toEqual(['Ключ «work» створено']);
    expect($('[data-key-form]')).toBeNull();
    expect(calls.filter(([c]) => c === 'ssh_keys_list')).toHaveLength(2);
    const fresh = row('work');
    expect(fresh.className).toContain('keys-row-fresh');
    expect(fresh.querySelector('.keys-details')).not.toBeNull();
    expect(row('id_rsa').className).not.toContain('keys-row-fresh');
  });

  it('without a passphrase sends null; a refusal stays in the form and both passphrase fields empty', async () => {
    await openForm({
      ssh_key_generate: () => {
        throw { kind: 'invalid', message: 'Файл /home/u/.ssh/id_ed25519 уже є — виберіть іншу назву' };
      },
    });
    click(create());
    await settle();
    expect(calls.find(([c]) => c === 'ssh_key_generate')![1]).toEqual({ name: 'id_ed25519', kind: 'ed25519', comment: 'u@pc', passphrase: null });
    expect($('[data-key-form] [role="alert"]')!.textContent).toBe('Файл /home/u/.ssh/id_ed25519 уже є — виберіть іншу назву');

    type(field("Фраза (необов'язково)"), 'a');
    type(field('Повторіть фразу'), 'a');
    click(create());
    await settle();
    expect(field("Фраза (необов'язково)").value).toBe('');
    expect(field('Повторіть фразу').value).toBe('');
  });

  it('"Скасувати" closes the form', async () => {
    await openForm();
    click(button('Скасувати'));
    expect($('[data-key-form]')).toBeNull();
    expect(button('Створити ключ…')).toBeDefined();
  });
});
