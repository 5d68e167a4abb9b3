// Starting a tunnel against a scripted tunnel_start on the fake bridge: the questions it asks and
// what it does with the answers, the limit of six calls, what it shows and what it keeps quiet,
// the server's events during the start, and the automatic start after a terminal of the host
// connects, with the secret typed for it.
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { __receiveForTest } from '../api/ipc';
import type { HostRow, Tunnel } from '../api/records';
import { initLanguage } from '../i18n/tr';
import { catalogueStore } from '../stores/catalogue';
import { dialogActions, dialogStore, type PromptRecord } from '../stores/dialogs';
import { tabActions, tabStore } from '../stores/tabStore';
import type { Tab } from '../stores/tabs';
import { sshSource } from '../terminal/sshSource';
import { fakeBackEnd, type Responder } from '../test/bridge';
import { resetStores } from '../test/stores';
import { autoStartTunnels, startTunnel, stopTunnel } from './tunnelActions';
import { tunnelOf } from './tunnelRules';

beforeAll(() => initLanguage('uk'));

const WEB: HostRow = {
  id: 'h-web', name: 'web', hostname: 'web.example', port: 22, username: 'anna', group_id: null, color: '',
  auth_type: 'password', key_path: null, has_secret: false, created_at: 0, jump_host_id: null, kind: 'ssh',
  serial: null, agent_forward: false,
};
const KEY_HOST: HostRow = { ...WEB, id: 'h-key', name: 'keyed', auth_type: 'key' };
const TEAM_HOST: HostRow = { ...WEB, id: 'h-team', name: 'shared', team_id: 't1' };

const row = (id: string, over: Record<string, unknown> = {}) => ({
  id, host_id: 'h-web', name: id, local_port: 15432, remote_host: 'localhost', remote_port: 5432, auto_start: false, kind: 'local', local_host: 'localhost', ...over,
});
const PG: Tunnel = tunnelOf(row('pg'));
const running = (id: string, hostId = 'h-web') => ({ tunnel_id: id, host_id: hostId, local_port: 15432, link: 'up', kind: 'local', waiting: false, connections: 0, total: 0, last_error: null });

class Fail {
  constructor(readonly error: unknown) {}
}

interface Call {
  cmd: string;
  args: Record<string, unknown>;
}

let calls: Call[];
let statusRows: unknown[];
let stopAnswering: (() => void) | null = null;

/** tunnel_start answers from `script` in turn (a running tunnel is then in the status). */
function backEnd(script: unknown[], more: Record<string, Responder> = {}) {
  calls = [];
  statusRows = [];
  const responders: Record<string, Responder> = {
    tunnel_start: (args) => {
      const next = script.shift();
      const value = typeof next === 'function' ? next(args) : next;
      if (value instanceof Fail) throw value.error;
      if (value === undefined) throw new Error('tunnel_start called more often than scripted');
      statusRows.push(running(String(args.tunnelId)));
      return value;
    },
    tunnel_status: () => statusRows,
    tunnel_stop: (args) => {
      statusRows = statusRows.filter((s) => (s as { tunnel_id: string }).tunnel_id !== args.tunnelId);
      return null;
    },
    trust_host_key: () => null,
    proxy_command_trust: () => null,
    ssh_auth_respond: () => null,
    list_hosts: () => [WEB],
    list_groups: () => [],
    list_snippets: () => [],
    list_tunnels: () => [],
    ...more,
  };
  fakeBackEnd(
    Object.fromEntries(
      Object.entries(responders).map(([cmd, r]) => [
        cmd,
        (args: Record<string, unknown>) => {
          calls.push({ cmd, args });
          return r(args);
        },
      ]),
    ),
  );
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

const commands = () => calls.map((c) => c.cmd).filter((c) => !c.startsWith('list_'));
const starts = () => calls.filter((c) => c.cmd === 'tunnel_start').map((c) => c.args);
const toasts = () => dialogStore.getState().toasts.map((t) => [t.tone, t.text]);
const channelId = (v: unknown) => Number(String(v).replace('__CHANNEL__:', ''));
const typed = (secret: string, remember = false) => ({ secret, remember });

beforeEach(() => {
  resetStores({ hosts: [WEB, KEY_HOST, TEAM_HOST], tunnels: [row('pg')] });
});
afterEach(() => {
  stopAnswering?.();
  stopAnswering = null;
});

describe('starting a tunnel', () => {
  it('asks a password host for its password once, starts, and reloads the hosts after a remembered one', async () => {
    backEnd([new Fail({ kind: 'need_password' }), running('pg')]);
    const seen = answerPrompts(() => typed('pw', true));
    expect(await startTunnel(PG)).toBe(true);
    expect(seen.map((p) => p.type === 'secret' && [p.mode, p.error ?? null])).toEqual([['password', null]]);
    expect(starts().map((a) => [a.tunnelId, a.secret, a.remember])).toEqual([['pg', null, false], ['pg', 'pw', true]]);
    expect(Object.keys(catalogueStore.getState().tunnelStatus)).toEqual(['pg']);
    expect(calls.some((c) => c.cmd === 'list_hosts')).toBe(true);
    expect(toasts()).toEqual([]);
  });

  it('signs in with the secret it was given, and leaves the hosts alone when nothing is to be remembered', async () => {
    backEnd([running('pg')]);
    expect(await startTunnel(PG, { secret: 'from-terminal' })).toBe(true);
    expect(starts().map((a) => [a.secret, a.remember])).toEqual([['from-terminal', false]]);
    expect(calls.some((c) => c.cmd === 'list_hosts')).toBe(false);
  });

  it('trusts an unknown server key, tells the page, and starts again', async () => {
    backEnd([new Fail({ kind: 'unknown_host_key', pending_id: 'p1', host: 'web.example', port: 22 }), running('pg')]);
    const seen = answerPrompts(() => true);
    let changed = 0;
    const onChange = () => changed++;
    window.addEventListener('zarn-local-change', onChange);
    expect(await startTunnel(PG)).toBe(true);
    window.removeEventListener('zarn-local-change', onChange);
    expect(seen.map((p) => p.type === 'hostkey' && p.hostName)).toEqual(['web']);
    expect(commands()).toEqual(['tunnel_start', 'trust_host_key', 'tunnel_start', 'tunnel_status']);
    expect(changed).toBe(1);
  });

  it('runs a confirmed proxy command of a team host after trusting it', async () => {
    const untrusted = { kind: 'proxy_command_untrusted', host_id: 'h-web', name: 'web', command: 'cloudflared access ssh --hostname %h' };
    backEnd([new Fail(untrusted), running('pg')]);
    const seen = answerPrompts(() => true);
    expect(await startTunnel(PG)).toBe(true);
    expect(seen.map((p) => p.type === 'confirm' && [p.code, p.confirmLabel, p.focusCancel])).toEqual([[untrusted.command, 'Довіряю, запустити', true]]);
    expect(calls.find((c) => c.cmd === 'proxy_command_trust')!.args).toEqual({ hostId: 'h-web', command: untrusted.command });
    expect(starts()).toHaveLength(2);
  });

  it('opens the changed-key dialog and tries no further', async () => {
    const changed = { kind: 'host_key_changed', host: 'web.example', port: 22, fingerprint: 'SHA256:new', known_fingerprints: ['SHA256:old'] };
    backEnd([new Fail(changed)]);
    const seen = answerPrompts(() => undefined);
    expect(await startTunnel(PG)).toBe(false);
    expect(seen.map((p) => p.type === 'hostkey_changed' && [p.err.fingerprint, p.host.id])).toEqual([['SHA256:new', 'h-web']]);
    expect(commands()).toEqual(['tunnel_start']);
    expect(toasts()).toEqual([]);
  });

  it('gives up after six failed attempts with "Забагато спроб"; there is no seventh call', async () => {
    backEnd(Array.from({ length: 7 }, () => new Fail({ kind: 'auth_failed' })));
    const seen = answerPrompts(() => typed('wrong'));
    expect(await startTunnel(PG)).toBe(false);
    expect(starts()).toHaveLength(6);
    expect(seen).toHaveLength(5);
    expect(seen.map((p) => p.type === 'secret' && p.error)).toEqual(['Збережений пароль не підійшов', ...Array(4).fill('Неправильний пароль')]);
    expect(toasts()).toEqual([['error', 'Забагато спроб']]);
  });

  // Each row: what tunnel_start answers, how prompts are answered, the host, the quiet flag, the
  // toasts shown and the prompts seen.
  it.each<[string, unknown, unknown, Tunnel, boolean, string[][], string[]]>([
    ['another failure, named with the tunnel', { kind: 'invalid', message: 'Віддалені та SOCKS-тунелі ще не підтримуються' }, null, PG, false, [['error', 'Тунель «pg»: Віддалені та SOCKS-тунелі ще не підтримуються']], []],
    ['the same failure when quiet', { kind: 'connection', message: 'Порт 15432 на цьому комп\'ютері вже зайнятий — оберіть інший' }, null, PG, true, [], []],
    ['a refused key of a key host', { kind: 'auth_failed' }, null, { ...PG, host_id: 'h-key' }, false, [['error', 'Сервер відхилив ключ']], []],
    ['a declined server key', { kind: 'unknown_host_key', pending_id: 'p1', host: 'web.example', port: 22 }, false, PG, false, [], ['hostkey']],
    ['a cancelled password', { kind: 'need_password' }, null, PG, false, [], ['secret']],
    ['a declined proxy command', { kind: 'proxy_command_untrusted', host_id: 'h-web', name: 'web', command: 'nc %h %p' }, false, PG, false, [], ['confirm']],
  ])('ends on %s', async (_what, error, answer, tunnel, quiet, shown, types) => {
    backEnd([new Fail(error)]);
    const seen = answerPrompts(() => answer);
    expect(await startTunnel(tunnel, { quiet })).toBe(false);
    expect(toasts()).toEqual(shown);
    expect(seen.map((p) => p.type)).toEqual(types);
    expect(starts()).toHaveLength(1);
  });

  it('does nothing for a tunnel whose host is not in the list', async () => {
    backEnd([]);
    expect(await startTunnel({ ...PG, host_id: 'gone' })).toBe(false);
    expect(calls).toEqual([]);
  });

  it("answers the server's questions through ssh_auth_respond and shows a banner only when it carries a web address", async () => {
    const request = { name: '', instructions: '', prompts: [{ prompt: 'Verification code:', echo: false }] };
    let finish!: (v: unknown) => void;
    backEnd([
      (args: Record<string, unknown>) => {
        const ch = channelId(args.onEvent);
        __receiveForTest([
          ['c', ch, 0, { type: 'banner', text: 'Welcome to prod' }],
          ['c', ch, 1, { type: 'banner', text: 'Sign in at https://sso.example/device' }],
          ['c', ch, 2, { type: 'auth_prompt', request_id: 'r1', request }],
        ]);
        return new Promise((resolve) => (finish = resolve));
      },
    ], {
      ssh_auth_respond: () => {
        finish(running('pg'));
        return null;
      },
    });
    const seen = answerPrompts(() => ['123456']);
    expect(await startTunnel(PG)).toBe(true);
    expect(seen.map((p) => p.type === 'kbd' && p.host.id)).toEqual(['h-web']);
    expect(calls.find((c) => c.cmd === 'ssh_auth_respond')!.args).toEqual({ requestId: 'r1', answers: ['123456'] });
    expect(toasts()).toEqual([['ok', 'Sign in at https://sso.example/device']]);
  });

  it('stops a tunnel and reads the status again, even when the stop fails', async () => {
    backEnd([], { tunnel_stop: () => { throw { kind: 'invalid', message: 'x' }; } });
    statusRows = [];
    catalogueStore.setState({ tunnelStatus: { pg: running('pg') } });
    await stopTunnel('pg');
    expect(commands()).toEqual(['tunnel_stop', 'tunnel_status']);
    expect(catalogueStore.getState().tunnelStatus).toEqual({});
  });
});

/** Opens an SSH tab's session the way the terminal does; answers the session id or the error. */
async function openTerminal(hostId: string, tabFields: Partial<Tab> = {}) {
  const tabId = tabActions.openTab(hostId);
  tabActions.updateTab(tabId, tabFields);
  const tab = tabStore.getState().tabs.find((t) => t.id === tabId)!;
  return sshSource
    .open({ tab, cols: 80, rows: 24 }, { output: { data: () => undefined, failed: () => undefined }, onClosed: () => undefined, print: () => undefined })
    .catch((e: unknown) => e);
}

describe('the automatic start after a terminal connects', () => {
  it('starts the marked tunnels that do not run yet, one after another', async () => {
    resetStores({
      hosts: [WEB],
      tunnels: [row('a', { auto_start: true }), row('b', { auto_start: true }), row('c', { auto_start: true }), row('manual'), row('other', { auto_start: true, host_id: 'h-key' })],
    });
    const held: (() => void)[] = [];
    let open = 0;
    let most = 0;
    backEnd(
      Array.from({ length: 2 }, () => () =>
        new Promise((resolve) => {
          most = Math.max(most, ++open);
          held.push(() => {
            open--;
            resolve({});
          });
        }),
      ),
      { tunnel_status: () => [running('b'), ...statusRows] },
    );
    const done = autoStartTunnels('h-web', 'typed');
    for (let n = 0; n < 2; n++) {
      await vi.waitFor(() => expect(held).toHaveLength(1));
      held.shift()!();
    }
    await done;
    expect(starts().map((a) => [a.tunnelId, a.secret])).toEqual([['a', 'typed'], ['c', 'typed']]);
    expect(most).toBe(1);
  });

  it("never starts a team host's remote tunnel by itself", async () => {
    resetStores({
      hosts: [TEAM_HOST],
      tunnels: [row('back', { host_id: 'h-team', kind: 'remote', auto_start: true }), row('fwd', { host_id: 'h-team', auto_start: true })],
    });
    backEnd([{}]);
    await autoStartTunnels('h-team');
    expect(starts().map((a) => a.tunnelId)).toEqual(['fwd']);
  });

  // Each row: the host, the tab's own fields, what ssh_connect answers in turn, and the secrets
  // the tunnel starts were given (none: the tunnel was not started).
  it.each<[string, HostRow, Partial<Tab>, unknown[], (string | null)[]]>([
    ['signs in with the password typed for the terminal', WEB, {}, [new Fail({ kind: 'need_password' }), 'sid-1'], ['typed-pw']],
    ['leaves a saved secret to the back end', { ...WEB, has_secret: true }, {}, ['sid-1'], [null]],
    ['a files-only host starts nothing', { ...WEB, sftp_only: true }, {}, ['sid-1'], []],
    ['a tab opened for its files starts nothing', WEB, { filesOnly: true }, ['sid-1'], []],
    ['a terminal that did not connect starts nothing', WEB, {}, [new Fail({ kind: 'connection', message: 'refused' })], []],
  ])('a terminal connect %s', async (_what, host, tabFields, connects, secrets) => {
    resetStores({ hosts: [host], tunnels: [row('pg', { auto_start: true })] });
    backEnd([running('pg')], {
      ssh_connect: () => {
        const next = connects.shift();
        if (next instanceof Fail) throw next.error;
        return next;
      },
    });
    answerPrompts(() => typed('typed-pw'));
    await openTerminal(host.id, tabFields);
    if (secrets.length > 0) await vi.waitFor(() => expect(Object.keys(catalogueStore.getState().tunnelStatus)).toEqual(['pg']));
    expect(starts().map((a) => a.secret)).toEqual(secrets);
    expect(commands().filter((c) => c.startsWith('tunnel_'))).toEqual(secrets.length > 0 ? ['tunnel_status', 'tunnel_start', 'tunnel_status'] : []);
  });
});
