// The connection dialogs as PromptHost shows them: one at a time, what each shows, and what
// answering, Enter and Escape give back to the asker.
import { act } from 'react';
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { __receiveForTest } from '../../api/ipc';
import { initLanguage } from '../../i18n/tr';
import type { AuthPromptRequest, HostRow } from '../../api/records';
import { dialogActions, dialogStore } from '../../stores/dialogs';
import { tabActions, tabStore } from '../../stores/tabStore';
import { resetStores } from '../../test/stores';
import { sshSource } from '../../terminal/sshSource';
import { fakeBackEnd } from '../../test/bridge';
import { hostKeyFileCommand, isCodePrompt, kbdCanContinue, promptLabel } from './connectPrompts';
import { PromptHost } from './PromptHost';
import { fire, key, render, type Rendered } from '../../test/render';

const roles = vi.hoisted(() => ({ connectOnly: false }));
vi.mock('./connectPrompts', async (original) => {
  const real = await original<typeof import('./connectPrompts')>();
  return { ...real, connectOnlyHost: (host: { readonly [key: string]: unknown }) => real.connectOnlyHost(host, () => (roles.connectOnly ? 'connect' : null)) };
});

const WEB: HostRow = {
  id: 'h-web', name: 'web', hostname: 'web.example', port: 22, username: 'anna', group_id: null, color: '',
  auth_type: 'password', key_path: null, has_secret: false, created_at: 0, jump_host_id: null, kind: 'ssh',
  serial: null, agent_forward: false,
};
const unknownKey = (host: string, pending: string, algorithm = 'ssh-ed25519') => ({
  kind: 'unknown_host_key', pending_id: pending, host, port: 22, algorithm, fingerprint: `SHA256:${pending}`,
});

let view: Rendered;
beforeAll(() => initLanguage('uk'));
beforeEach(() => {
  resetStores({ hosts: [WEB, { ...WEB, id: 'h-db', name: 'db', hostname: 'db.example' }] });
  roles.connectOnly = false;
  view = render(<PromptHost />);
});
afterEach(() => {
  view.unmount();
  vi.useRealTimers();
});

const dialogs = () => view.container.querySelectorAll('[role="dialog"]');
const title = () => view.container.querySelector('[role="dialog"] h2')?.textContent ?? null;
const body = () => view.container.querySelector('.z-dialog-body')?.textContent ?? '';
const button = (text: string) => [...view.container.querySelectorAll('button')].find((b) => b.textContent === text)!;
const inputs = () => [...view.container.querySelectorAll<HTMLInputElement>('.z-dialog-body input')];
const settle = () => act(async () => { for (let i = 0; i < 10; i++) await Promise.resolve(); });
function typeInto(input: HTMLInputElement, value: string) {
  const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!;
  act(() => {
    setter.call(input, value);
    input.dispatchEvent(new Event('input', { bubbles: true }));
  });
}
function ask<T>(asking: () => Promise<T>): Promise<T> {
  let p!: Promise<T>;
  act(() => void (p = asking()));
  return p;
}
const openTab = (hostId: string) => {
  const id = tabActions.openTab(hostId);
  return tabStore.getState().tabs.find((t) => t.id === id)!;
};
const callbacks = { output: { data: () => undefined, failed: () => undefined }, onClosed: () => undefined, print: () => undefined };

describe('hostkey', () => {
  it('two connects that meet unknown keys at once show two dialogs one after the other', async () => {
    const trusted: unknown[] = [];
    const script: Record<string, unknown[]> = { 'h-web': [unknownKey('web.example', 'p-web'), 'sid-web'], 'h-db': [unknownKey('db.example', 'p-db'), 'sid-db'] };
    fakeBackEnd({
      ssh_connect: (args) => {
        const next = script[args.hostId as string].shift();
        if (typeof next === 'string') return next;
        throw next;
      },
      trust_host_key: (args) => (trusted.push(args.pendingId), null),
    });
    const web = sshSource.open({ tab: openTab('h-web'), cols: 80, rows: 24 }, callbacks);
    const db = sshSource.open({ tab: openTab('h-db'), cols: 80, rows: 24 }, callbacks);
    await settle();
    expect(dialogStore.getState().prompts.map((p) => p.type)).toEqual(['hostkey', 'hostkey']);
    expect(dialogs()).toHaveLength(1);
    expect(title()).toBe(' Нове підключення до web');
    expect(body()).toContain('Сервер web.example:22 ще невідомий. Перевірте, що відбиток збігається з ключем сервера');
    expect(body()).toContain('ssh-keygen -lf /etc/ssh/ssh_host_ed25519_key.pub');
    act(() => button('Довіряю і підключаюсь').click());
    await settle();
    expect(dialogs()).toHaveLength(1);
    expect(title()).toBe(' Нове підключення до db');
    act(() => button('Довіряю і підключаюсь').click());
    expect(await web).toBe('sid-web');
    expect(await db).toBe('sid-db');
    expect(trusted).toEqual(['p-web', 'p-db']);
    expect(dialogs()).toHaveLength(0);
  });

  it('Escape refuses the key', async () => {
    const answer = ask(() => dialogActions.ask('hostkey', { err: unknownKey('web.example', 'p'), hostName: 'web' }));
    fire(window, key('Escape'));
    expect(await answer).toBe(false);
  });

  it.each([
    ['ssh-ed25519', 'ed25519'],
    ['ecdsa-sha2-nistp256', 'ecdsa'],
    ['rsa-sha2-512', 'rsa'],
    ['ssh-dss', 'rsa'],
    [undefined, 'rsa'],
  ])('the key file to check for %s is the %s one', (algorithm, type) => {
    expect(hostKeyFileCommand(algorithm)).toBe(`ssh-keygen -lf /etc/ssh/ssh_host_${type}_key.pub`);
  });
});

describe('hostkey_changed', () => {
  it('shows the saved and the new fingerprints; Escape only closes it', async () => {
    const err = { kind: 'host_key_changed', host: 'web.example', port: 22, algorithm: 'ssh-ed25519', fingerprint: 'SHA256:new', known_fingerprints: ['SHA256:old1', 'SHA256:old2'] };
    const answer = ask(() => dialogActions.ask('hostkey_changed', { err, host: WEB }));
    expect(title()).toBe(' Ключ сервера змінився!');
    expect(view.container.querySelector('.z-dialog-danger')).not.toBeNull();
    expect([...view.container.querySelectorAll('.zc-fingerprint')].map((e) => e.textContent)).toEqual(['SHA256:old1', 'SHA256:old2', 'SHA256:new']);
    expect(body()).toContain('або атаку «людина посередині». Підключення заблоковано.');
    expect(body()).toContain('Ключ, який надіслав сервер (ssh-ed25519)');
    // only the acknowledgement: nothing here trusts the new key
    expect([...view.container.querySelectorAll('.z-dialog-foot button')].map((b) => b.textContent)).toEqual(['Зрозуміло']);
    fire(window, key('Escape'));
    expect(await answer).toBeUndefined();
    expect(dialogs()).toHaveLength(0);
  });
});

describe('secret', () => {
  it('is answered only with a text; Enter submits it with the keyring box as ticked', async () => {
    const answer = ask(() => dialogActions.ask('secret', { mode: 'password', host: WEB, error: 'Неправильний пароль' }));
    expect(title()).toBe('Пароль для anna@web.example');
    expect(view.container.querySelector('.zc-error')?.textContent).toBe('Неправильний пароль');
    const [field, box] = inputs();
    expect([field.type, field.autocomplete, document.activeElement === field]).toEqual(['password', 'off', true]);
    expect(box.parentElement?.textContent).toBe("Зберегти в системній в'язці ключів");
    expect(box.checked).toBe(true);
    expect(button('Підключитися').disabled).toBe(true);
    fire(field, key('Enter'));
    expect(dialogStore.getState().prompts).toHaveLength(1);
    typeInto(field, ' s3cret ');
    act(() => box.click());
    fire(field, key('Enter'));
    expect(await answer).toEqual({ secret: ' s3cret ', remember: false });
  });

  it('a passphrase is asked under its own label; cancelling gives null', async () => {
    const answer = ask(() => dialogActions.ask('secret', { mode: 'passphrase', host: WEB }));
    expect(title()).toBe('Фраза ключа для anna@web.example');
    expect(view.container.querySelector('.zc-error')).toBeNull();
    act(() => button('Скасувати').click());
    expect(await answer).toBeNull();
  });

  it('a connect-only team host offers no storing and never asks for it', async () => {
    roles.connectOnly = true;
    const answer = ask(() => dialogActions.ask('secret', { mode: 'password', host: { ...WEB, team_id: 't1' } }));
    expect(inputs().map((i) => i.type)).toEqual(['password']);
    expect(body()).toContain('Хост команди, ваша роль — «Лише підключення»');
    typeInto(inputs()[0], 'pw');
    act(() => button('Підключитися').click());
    expect(await answer).toEqual({ secret: 'pw', remember: false });
  });

  it('connectOnlyHost: only a team host whose role is "connect"', async () => {
    const { connectOnlyHost } = await vi.importActual<typeof import('./connectPrompts')>('./connectPrompts');
    const role = (r: string | null) => () => r;
    expect(connectOnlyHost({ team_id: 't1' }, role('connect'))).toBe(true);
    expect(connectOnlyHost({ team_id: 't1' }, role('admin'))).toBe(false);
    expect(connectOnlyHost({ team_id: null }, role('connect'))).toBe(false);
    expect(connectOnlyHost({}, role('connect'))).toBe(false);
  });
});

describe('kbd', () => {
  const request: AuthPromptRequest = {
    name: 'Two-factor',
    instructions: 'Line one\nLine two',
    prompts: [
      { prompt: 'Password: ', echo: false },
      { prompt: 'Verification code:', echo: false },
    ],
  };

  it('masks a password, shows a one-time code in clear with the authenticator hint, and keeps the first field focused', async () => {
    vi.useFakeTimers();
    const answer = ask(() => dialogActions.ask('kbd', { host: WEB, request }));
    expect(title()).toBe(' Сервер web питає');
    expect(view.container.querySelector('.zc-request-name')?.textContent).toBe('Two-factor');
    expect(view.container.querySelector('.zc-instructions')?.textContent).toBe('Line one\nLine two');
    const [pw, code] = inputs();
    expect([...view.container.querySelectorAll('.z-labelled-caption')].map((e) => e.textContent)).toEqual(['Password', 'Verification code']);
    expect([pw.type, pw.autocomplete]).toEqual(['password', 'off']);
    expect([code.type, code.inputMode, code.autocomplete, code.className]).toEqual(['text', 'numeric', 'one-time-code', 'z-field zc-code']);
    expect(body()).toContain('Код з вашого застосунку-автентифікатора (Google Authenticator, Aegis тощо).');
    // a terminal that grabs the focus on connecting gives it back
    expect(document.activeElement).toBe(pw);
    act(() => code.focus());
    act(() => void vi.advanceTimersByTime(150));
    expect(document.activeElement).toBe(pw);

    typeInto(pw, 'hunter2');
    expect(button('Продовжити').disabled).toBe(true);
    fire(pw, key('Enter'));
    expect(dialogStore.getState().prompts).toHaveLength(1);
    typeInto(code, '123456');
    fire(code, key('Enter'));
    expect(await answer).toEqual(['hunter2', '123456']);
  });

  it('round trip: the server asks during a connect, the answers go back with ssh_auth_respond', async () => {
    const responses: unknown[] = [];
    let finish!: (v: string) => void;
    fakeBackEnd({
      ssh_connect: (args) => {
        const ch = Number(String(args.onEvent).replace('__CHANNEL__:', ''));
        __receiveForTest([['c', ch, 0, { type: 'auth_prompt', request_id: 'req-7', request: { name: '', instructions: '', prompts: [{ prompt: 'Token:', echo: true }, { prompt: 'PIN:', echo: false }] } }]]);
        return new Promise((resolve) => (finish = resolve));
      },
      ssh_auth_respond: (args) => {
        responses.push(args);
        finish('sid-kbd');
        return null;
      },
    });
    const opened = sshSource.open({ tab: openTab('h-web'), cols: 80, rows: 24 }, callbacks);
    await settle();
    expect(title()).toBe(' Сервер web питає');
    expect(view.container.querySelector('.zc-request-name')).toBeNull();
    const [token, pin] = inputs();
    // an echoed answer may stay empty, a hidden one may not
    typeInto(pin, '0000');
    expect(token.value).toBe('');
    act(() => button('Продовжити').click());
    expect(await opened).toBe('sid-kbd');
    expect(responses).toEqual([{ requestId: 'req-7', answers: ['', '0000'] }]);
  });

  it('a cancelled round sends null', async () => {
    const responses: unknown[] = [];
    fakeBackEnd({
      ssh_connect: (args) => {
        const ch = Number(String(args.onEvent).replace('__CHANNEL__:', ''));
        __receiveForTest([['c', ch, 0, { type: 'auth_prompt', request_id: 'req-8', request }]]);
        return new Promise(() => undefined);
      },
      ssh_auth_respond: (args) => (responses.push(args), null),
    });
    void sshSource.open({ tab: openTab('h-web'), cols: 80, rows: 24 }, callbacks);
    await settle();
    fire(window, key('Escape'));
    await settle();
    expect(responses).toEqual([{ requestId: 'req-8', answers: null }]);
  });

  it.each([
    ['uk', 'Ключ безпеки FIDO2', 'Невірний PIN — спробуйте ще раз', 'PIN ключа безпеки', 'Сервер web питає'],
    ['en', 'FIDO2 security key', 'Wrong PIN — try again', 'Security key PIN', 'web asks'],
  ])("a security key PIN question in %s: the program's own texts in the page's language, masked", async (lang, name, instructions, label, heading) => {
    initLanguage(lang as 'uk' | 'en');
    try {
      const pinRequest = { name: 'Ключ безпеки FIDO2', instructions: 'Невірний PIN — спробуйте ще раз', prompts: [{ prompt: 'PIN ключа безпеки:', echo: false }] };
      const answer = ask(() => dialogActions.ask('kbd', { host: WEB, request: pinRequest }));
      expect(title()).toBe(` ${heading}`);
      expect(view.container.querySelector('.zc-request-name')?.textContent).toBe(name);
      expect(view.container.querySelector('.zc-instructions')?.textContent).toBe(instructions);
      expect([...view.container.querySelectorAll('.z-labelled-caption')].map((e) => e.textContent)).toEqual([label]);
      const [pin] = inputs();
      expect(pin.type).toBe('password');
      typeInto(pin, '4321');
      fire(pin, key('Enter'));
      expect(await answer).toEqual(['4321']);
    } finally {
      initLanguage('uk');
    }
  });

  it('a server text stays as it came in the English window', async () => {
    initLanguage('en');
    try {
      const answer = ask(() => dialogActions.ask('kbd', { host: WEB, request: { name: 'Двофакторний вхід', instructions: '', prompts: [{ prompt: 'Пароль:', echo: false }] } }));
      expect(view.container.querySelector('.zc-request-name')?.textContent).toBe('Двофакторний вхід');
      act(() => button('Cancel').click());
      expect(await answer).toBeNull();
    } finally {
      initLanguage('uk');
    }
  });

  it.each([
    ['Password:', 'Password', false],
    ['  Verification code:  ', 'Verification code', true],
    ['Код підтвердження', 'Код підтвердження', true],
    ['One-time PASSCODE::', 'One-time PASSCODE:', true],
    ['OTP', 'OTP', true],
    ['Enter token', 'Enter token', true],
    ['Username:', 'Username', false],
  ])('%j is labelled %j (code: %s)', (prompt, label, code) => {
    expect(promptLabel(prompt)).toBe(label);
    expect(isCodePrompt(prompt)).toBe(code);
  });

  it('kbdCanContinue: every hidden answer filled, echoed ones may be empty', () => {
    const r = (...echo: boolean[]) => ({ name: '', instructions: '', prompts: echo.map((e) => ({ prompt: 'x', echo: e })) });
    expect(kbdCanContinue(r(true, false), ['', 'a'])).toBe(true);
    expect(kbdCanContinue(r(true, false), ['a', ''])).toBe(false);
    expect(kbdCanContinue(r(), [])).toBe(true);
  });
});
