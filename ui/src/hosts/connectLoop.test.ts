// The SSH connect loop against a scripted ssh_connect on the fake bridge: every error kind, the
// limit of six calls, and what the server sends while the connect signs in.
import { afterEach, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { __receiveForTest } from '../api/ipc';
import { initLanguage } from '../i18n/tr';
import type { HostRow } from '../api/records';
import { catalogueStore } from '../stores/catalogue';
import { dialogActions, dialogStore, type PromptRecord } from '../stores/dialogs';
import { tabActions, tabStore } from '../stores/tabStore';
import { resetStores, seedStores } from '../test/stores';
import { fakeBackEnd, type Responder } from '../test/bridge';
import { bannerText, hostKeyTitleName } from './connectLoop';
import { ConnectStop } from '../terminal/sources';
import { sshSource } from '../terminal/sshSource';

beforeAll(() => initLanguage('uk'));

const WEB: HostRow = {
  id: 'h-web', name: 'web', hostname: 'web.example', port: 22, username: 'anna', group_id: null, color: '',
  auth_type: 'password', key_path: null, has_secret: true, created_at: 0, jump_host_id: null, kind: 'ssh',
  serial: null, agent_forward: false,
};
const BASTION: HostRow = { ...WEB, id: 'h-bastion', name: 'bastion', hostname: 'bastion.example', port: 2222 };

const unknownKey = (host = 'web.example', port = 22, pending = 'p1') => ({
  kind: 'unknown_host_key', pending_id: pending, host, port, algorithm: 'ssh-ed25519', fingerprint: 'SHA256:abc',
});

class Fail {
  constructor(readonly error: unknown) {}
}

interface Call {
  cmd: string;
  args: Record<string, unknown>;
}

let calls: Call[];
let stopAnswering: (() => void) | null = null;

/** The back end: ssh_connect takes its answers from `script` in turn; other commands as given. */
function backEnd(script: unknown[], more: Record<string, Responder> = {}) {
  calls = [];
  const record = (cmd: string, respond: Responder): Responder => (args) => {
    calls.push({ cmd, args });
    return respond(args);
  };
  const responders: Record<string, Responder> = {
    ssh_connect: (args) => {
      const next = script.shift();
      if (typeof next === 'function') return next(args);
      if (next instanceof Fail) throw next.error;
      if (next === undefined) throw new Error('ssh_connect called more often than scripted');
      return next;
    },
    trust_host_key: () => null,
    proxy_command_trust: () => null,
    ssh_auth_respond: () => null,
    list_hosts: () => [WEB],
    list_groups: () => [],
    ...more,
  };
  fakeBackEnd(Object.fromEntries(Object.entries(responders).map(([cmd, r]) => [cmd, record(cmd, r)])));
}

/** Answers every prompt that reaches the front of the queue, as its dialog would. */
function answerPrompts(policy: (p: PromptRecord) => unknown): PromptRecord[] {
  const seen: PromptRecord[] = [];
  let last: PromptRecord | undefined;
  stopAnswering?.();
  stopAnswering = dialogStore.subscribe((s) => {
    const first = s.prompts[0];
    if (!first || first === last) return;
    last = first;
    seen.push(first);
    queueMicrotask(() => {
      (first.resolve as (a: unknown) => void)(policy(first));
      dialogActions.resolvePrompt();
    });
  });
  return seen;
}

/** Opens an SSH tab's session the way the terminal does; answers the session id or the stop. */
async function open(host: HostRow = WEB) {
  const tabId = tabActions.openTab(host.id);
  const tab = tabStore.getState().tabs.find((t) => t.id === tabId)!;
  const printed: string[] = [];
  const result = await sshSource
    .open({ tab, cols: 100, rows: 30 }, { output: { data: () => undefined, failed: () => undefined }, onClosed: () => undefined, print: (t) => printed.push(t) })
    .then((id): { id?: string; error?: unknown } => ({ id }), (e: unknown) => ({ error: e }));
  return { ...result, printed, connects: calls.filter((c) => c.cmd === 'ssh_connect').map((c) => c.args) };
}

const stopText = (r: { error?: unknown }) => (r.error instanceof ConnectStop ? r.error.text : r.error);
const typed = (secret: string, remember = false) => ({ secret, remember });
const commands = () => calls.map((c) => c.cmd).filter((c) => !c.startsWith('list_'));

beforeEach(() => {
  resetStores({ hosts: [WEB, BASTION, { ...WEB, id: 'h-key', auth_type: 'key' }, { ...WEB, id: 'h-agent', auth_type: 'agent' }] });
});
afterEach(() => {
  stopAnswering?.();
  stopAnswering = null;
});

describe('the SSH connect loop', () => {
  it('trusts an unknown key when the user agrees, tells the page, and connects again', async () => {
    backEnd([new Fail(unknownKey()), 'sid-1']);
    const seen = answerPrompts(() => true);
    let changed = 0;
    const onChange = () => changed++;
    window.addEventListener('zarn-local-change', onChange);
    const r = await open();
    window.removeEventListener('zarn-local-change', onChange);
    expect(r).toMatchObject({ id: 'sid-1' });
    expect(seen.map((p) => [p.type, p.type === 'hostkey' && p.hostName])).toEqual([['hostkey', 'web']]);
    expect(commands()).toEqual(['ssh_connect', 'trust_host_key', 'ssh_connect']);
    expect(calls.find((c) => c.cmd === 'trust_host_key')!.args).toEqual({ pendingId: 'p1' });
    expect(changed).toBe(1);
    // the tab's own fields and the terminal's size go with every call
    expect(r.connects[1]).toMatchObject({ hostId: 'h-web', cols: 100, rows: 30, secret: null, remember: false, attachName: 'zarn', filesOnly: false });
    expect(r.printed[0]).toContain('Підключення до anna@web.example:22…');
  });

  it("names a jump host's key by host:port, then asks for the target's key in a second dialog", async () => {
    backEnd([new Fail(unknownKey('bastion.example', 2222, 'p-jump')), new Fail(unknownKey('web.example', 22, 'p-web')), 'sid-2']);
    seedStores({ hosts: catalogueStore.getState().hosts.map((h) => (h.id === 'h-web' ? { ...h, jump_host_id: 'h-bastion' } : h)) });
    const seen = answerPrompts(() => true);
    const r = await open(catalogueStore.getState().hosts[0]);
    expect(r).toMatchObject({ id: 'sid-2' });
    expect(seen.map((p) => p.type === 'hostkey' && p.hostName)).toEqual(['bastion.example:2222', 'web']);
    expect(calls.filter((c) => c.cmd === 'trust_host_key').map((c) => c.args.pendingId)).toEqual(['p-jump', 'p-web']);
    expect(r.printed[0]).toContain('Підключення до anna@web.example:22 через bastion…');
  });

  // Each row: what ssh_connect answers, how prompts are answered, the host, the stop text, the
  // prompt types seen and the commands called.
  it.each<[string, unknown[], (p: PromptRecord) => unknown, string, string, string[], string[]]>([
    ['a refused key', [new Fail(unknownKey())], () => false, 'h-web', 'Підключення скасовано: ключ сервера не підтверджено', ['hostkey'], ['ssh_connect']],
    ['a failed trust', [new Fail(unknownKey())], () => true, 'h-web', 'Не знайдено: ключ', ['hostkey'], ['ssh_connect', 'trust_host_key']],
    ['a cancelled password', [new Fail({ kind: 'need_password' })], () => null, 'h-web', 'Підключення скасовано', ['secret'], ['ssh_connect']],
    ['a key the server refuses', [new Fail({ kind: 'auth_failed' })], () => null, 'h-key', 'Сервер відхилив ключ', [], ['ssh_connect']],
    ['an agent sign-in refused', [new Fail({ kind: 'auth_failed' })], () => null, 'h-agent', 'Сервер відхилив автентифікацію', [], ['ssh_connect']],
    ['a refused proxy command', [new Fail({ kind: 'proxy_command_untrusted', host_id: 'h-web', name: 'web', command: 'nc %h %p' })], () => false, 'h-web', 'Підключення скасовано: команду для підключення не підтверджено', ['confirm'], ['ssh_connect']],
  ])('stops on %s', async (_what, script, policy, hostId, text, types, cmds) => {
    backEnd(script, { trust_host_key: () => { throw { kind: 'not_found', what: 'ключ' }; } });
    const seen = answerPrompts(policy);
    const r = await open(catalogueStore.getState().hosts.find((h) => h.id === hostId));
    expect(stopText(r)).toBe(text);
    expect(seen.map((p) => p.type)).toEqual(types);
    expect(commands()).toEqual(cmds);
  });

  it('a changed key stops without a retry; its dialog comes after the stop and trusts nothing', async () => {
    const changed = { kind: 'host_key_changed', host: 'web.example', port: 22, algorithm: 'ssh-ed25519', fingerprint: 'SHA256:new', known_fingerprints: ['SHA256:old'] };
    backEnd([new Fail(changed)]);
    const seen = answerPrompts(() => undefined);
    const r = await open();
    expect(stopText(r)).toBe('УВАГА: ключ сервера змінився. Підключення заблоковано.');
    expect(seen).toEqual([]);
    await (r.error as ConnectStop).after!();
    expect(seen.map((p) => p.type === 'hostkey_changed' && [p.err.fingerprint, p.host.id])).toEqual([['SHA256:new', 'h-web']]);
    expect(commands()).toEqual(['ssh_connect']);
  });

  it('asks for the password with the right line and sends what was typed, with its remember flag, to every later call', async () => {
    backEnd([new Fail({ kind: 'auth_failed' }), new Fail({ kind: 'auth_failed' }), new Fail({ kind: 'need_password' }), 'sid-3']);
    const answers = [typed('wrong', true), typed('right', true), typed('right2', false)];
    const seen = answerPrompts(() => answers.shift());
    const r = await open();
    expect(r).toMatchObject({ id: 'sid-3' });
    expect(seen.map((p) => p.type === 'secret' && [p.mode, p.error ?? null])).toEqual([
      ['password', 'Збережений пароль не підійшов'],
      ['password', 'Неправильний пароль'],
      ['password', null],
    ]);
    expect(r.connects.map((a) => [a.secret, a.remember])).toEqual([[null, false], ['wrong', true], ['right', true], ['right2', false]]);
    // a typed secret that was not to be remembered leaves the host list as it was
    expect(calls.some((c) => c.cmd === 'list_hosts')).toBe(false);
  });

  it('asks a key host for its passphrase and reloads the hosts after a remembered one', async () => {
    backEnd([new Fail({ kind: 'need_passphrase' }), new Fail({ kind: 'wrong_passphrase' }), 'sid-4']);
    const seen = answerPrompts(() => typed('pp', true));
    const r = await open(catalogueStore.getState().hosts.find((h) => h.id === 'h-key'));
    expect(r).toMatchObject({ id: 'sid-4' });
    expect(seen.map((p) => p.type === 'secret' && [p.mode, p.error ?? null])).toEqual([
      ['passphrase', null],
      ['passphrase', 'Фраза ключа не підходить'],
    ]);
    await Promise.resolve();
    expect(calls.some((c) => c.cmd === 'list_hosts')).toBe(true);
  });

  it('runs a confirmed proxy command after trusting it', async () => {
    const untrusted = { kind: 'proxy_command_untrusted', host_id: 'h-web', name: 'web', command: 'cloudflared access ssh --hostname %h' };
    backEnd([new Fail(untrusted), 'sid-5']);
    const seen = answerPrompts(() => true);
    const r = await open();
    expect(r).toMatchObject({ id: 'sid-5' });
    const confirm = seen[0];
    expect(confirm.type === 'confirm' && [confirm.title, confirm.code, confirm.focusCancel]).toEqual([
      "Запустити команду на цьому комп'ютері?",
      'cloudflared access ssh --hostname %h',
      true,
    ]);
    expect(calls.find((c) => c.cmd === 'proxy_command_trust')!.args).toEqual({ hostId: 'h-web', command: 'cloudflared access ssh --hostname %h' });
  });

  it.each([
    ['team', "Хост «web» з командного сейфу підключається через команду. Zarn виконає її на цьому комп'ютері:"],
    ['import', "Хост «web» імпортовано з іншої програми, і він підключається через команду. Zarn виконає її на цьому комп'ютері:"],
    ['backup', "Хост «web» прийшов з резервної копії, іншого пристрою чи давнішого імпорту й підключається через команду. Zarn виконає її на цьому комп'ютері:"],
  ])('the proxy command question of a line from %s says where it came from', async (origin, message) => {
    backEnd([new Fail({ kind: 'proxy_command_untrusted', host_id: 'h-web', name: 'web', command: 'nc %h %p', origin }), 'sid-6']);
    const seen = answerPrompts(() => true);
    await open();
    expect(seen[0].type === 'confirm' && seen[0].message).toBe(message);
  });

  it('stops when trusting the proxy command fails, and shows why', async () => {
    backEnd([new Fail({ kind: 'proxy_command_untrusted', host_id: 'h-web', name: 'web', command: 'x' })], {
      proxy_command_trust: () => { throw { kind: 'invalid', message: 'Zarn заблоковано' }; },
    });
    answerPrompts(() => true);
    const r = await open();
    expect(stopText(r)).toBe('Підключення скасовано: команду для підключення не підтверджено');
    expect(dialogStore.getState().toasts.map((t) => [t.text, t.tone])).toEqual([['Zarn заблоковано', 'error']]);
  });

  it('hands any other error back as the back end gave it', async () => {
    const refused = { kind: 'connection', message: 'Connection refused' };
    backEnd([new Fail(refused)]);
    answerPrompts(() => null);
    const r = await open();
    expect(r.error).toEqual(refused);
    expect(commands()).toEqual(['ssh_connect']);
  });

  it('makes six calls at most: "Забагато спроб" without a seventh call and without a question nobody can use', async () => {
    backEnd(Array.from({ length: 7 }, () => new Fail({ kind: 'auth_failed' })));
    const seen = answerPrompts(() => typed('again'));
    const r = await open();
    expect(stopText(r)).toBe('Забагато спроб');
    expect(r.connects).toHaveLength(6);
    expect(seen).toHaveLength(5);
  });

  it('gives up on the limit whatever the retries were', async () => {
    const untrusted = { kind: 'proxy_command_untrusted', host_id: 'h-web', name: 'web', command: 'x' };
    backEnd([new Fail(unknownKey()), new Fail({ kind: 'need_password' }), new Fail(untrusted), new Fail(unknownKey()), new Fail({ kind: 'wrong_passphrase' }), new Fail(unknownKey()), 'never']);
    answerPrompts((p) => (p.type === 'secret' ? typed('x') : true));
    const r = await open();
    expect(stopText(r)).toBe('Забагато спроб');
    expect(r.connects).toHaveLength(6);
  });

  it('ends without a word once nobody waits for it', async () => {
    backEnd([new Fail({ kind: 'need_password' }), 'sid-late']);
    let gone = false;
    answerPrompts(() => {
      gone = true;
      return typed('pw');
    });
    const tabId = tabActions.openTab('h-web');
    const tab = tabStore.getState().tabs.find((t) => t.id === tabId)!;
    const err = await sshSource
      .open({ tab, cols: 80, rows: 24, abandoned: () => gone }, { output: { data: () => undefined, failed: () => undefined }, onClosed: () => undefined, print: () => undefined })
      .catch((e: unknown) => e);
    expect(err).toBeInstanceOf(ConnectStop);
    expect((err as ConnectStop).text).toBe('');
    expect(commands()).toEqual(['ssh_connect']);
  });
});

describe('while a connect signs in', () => {
  const channelId = (v: unknown) => Number(String(v).replace('__CHANNEL__:', ''));

  it('answers each keyboard-interactive round through ssh_auth_respond, null when cancelled', async () => {
    let finish!: (v: unknown) => void;
    const request = { name: '', instructions: '', prompts: [{ prompt: 'Password: ', echo: false }, { prompt: 'Verification code:', echo: false }] };
    backEnd([
      (args: Record<string, unknown>) => {
        const ch = channelId(args.onEvent);
        __receiveForTest([
          ['c', ch, 0, { type: 'auth_prompt', request_id: 'r1', request }],
          ['c', ch, 1, { type: 'auth_prompt', request_id: 'r2', request: { ...request, prompts: [request.prompts[1]] } }],
        ]);
        return new Promise((resolve) => (finish = resolve));
      },
    ], {
      ssh_auth_respond: (args) => {
        if (args.requestId === 'r2') finish('sid-kbd');
        return null;
      },
    });
    const seen = answerPrompts((p) => (p.type === 'kbd' && p.request.prompts.length === 2 ? ['pw', '123456'] : null));
    const r = await open();
    expect(r).toMatchObject({ id: 'sid-kbd' });
    expect(seen.map((p) => p.type === 'kbd' && [p.host.id, p.request.prompts.length])).toEqual([['h-web', 2], ['h-web', 1]]);
    expect(calls.filter((c) => c.cmd === 'ssh_auth_respond').map((c) => c.args)).toEqual([
      { requestId: 'r1', answers: ['pw', '123456'] },
      { requestId: 'r2', answers: null },
    ]);
  });

  it('writes the banner with CR LF line ends and without control sequences', async () => {
    backEnd([
      (args: Record<string, unknown>) => {
        __receiveForTest([['c', channelId(args.onEvent), 0, { type: 'banner', text: 'Welcome\nto prod\r\n\x1b]0;owned\x07\x1b[31mred' }]]);
        return 'sid-b';
      },
    ]);
    const r = await open();
    expect(r.printed.slice(1)).toEqual(['Welcome\r\nto prod\r\n]0;owned[31mred\r\n']);
  });

  it.each([
    ['one line', 'one line\r\n'],
    ['a\r\nb\n', 'a\r\nb\r\n\r\n'],
    ['tab\tkept, bell\x07 and C1 \x9b gone', 'tab\tkept, bell and C1  gone\r\n'],
    ['lone\rCR', 'loneCR\r\n'],
  ])('bannerText(%j)', (text, out) => expect(bannerText(text)).toBe(out));
});

describe('hostKeyTitleName', () => {
  it.each([
    [{ kind: 'unknown_host_key', host: 'web.example', port: 22 }, 'web'],
    [{ kind: 'unknown_host_key', host: 'web.example', port: 2200 }, 'web.example:2200'],
    [{ kind: 'unknown_host_key', host: '10.0.0.1', port: 22 }, '10.0.0.1:22'],
  ])('%j → %s', (err, name) => expect(hostKeyTitleName(err, WEB)).toBe(name));
});
