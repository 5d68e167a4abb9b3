import { beforeAll, describe, expect, it } from 'vitest';
import type { HostRow } from '../api/records';
import type { TeamInfo } from '../hosts/sections';
import { initLanguage } from '../i18n/tr';
import type { InputOptions } from '../stores/dialogs';
import { pasteCandidates, pasteChoice, pastePasswordFlow, type PasteReply } from './pastePassword';

beforeAll(() => initLanguage('uk'));

function host(id: string, over: Partial<HostRow> = {}): HostRow {
  return {
    id, name: id, hostname: `${id}.lan`, port: 22, username: 'u', group_id: null, color: '#7aa2f7', auth_type: 'password',
    key_path: null, has_secret: true, created_at: 0, jump_host_id: null, kind: 'ssh', serial: null, agent_forward: false,
    ...over,
  };
}

const TEAMS: TeamInfo[] = [
  { id: 'ops', name: 'Ops', role: 'member', has_key: true },
  { id: 'ro', name: 'Read-only', role: 'connect', has_key: true },
];

describe('the hosts a chip offers', () => {
  it.each<[string, Partial<HostRow>, boolean]>([
    ['a personal password host with a saved password', {}, true],
    ['a telnet host with one', { kind: 'telnet' }, true],
    ['a team host of a member', { team_id: 'ops' }, true],
    ['a key host', { auth_type: 'key', key_path: '/k' }, false],
    ['a password host without a saved one', { has_secret: false }, false],
    ['a serial host', { kind: 'serial' }, false],
    ['a team host with the role "connect"', { team_id: 'ro' }, false],
  ])('%s: %s', (_name, over, offered) => {
    expect(pasteCandidates([host('h', over)], TEAMS).length === 1).toBe(offered);
  });

  it('puts the tab\'s own host first and the others in the menu', () => {
    const all = [host('a'), host('b'), host('c')];
    expect(pasteChoice(all, 'b')).toEqual({ own: all[1], others: [all[0], all[2]] });
    expect(pasteChoice(all, 'x')).toEqual({ own: null, others: all });
  });
});

const reply = (over: Partial<PasteReply>): PasteReply => ({ done: false, need: null, attempts_left: 5, wait_seconds: 0, ...over });

/** Answers the paste calls in order and the secret questions with `answers`, recording both. */
function script(replies: (PasteReply | Error)[], answers: (string | null)[]) {
  const calls: (string | null)[] = [];
  const asked: InputOptions[] = [];
  const toasts: string[] = [];
  const deps = {
    paste: async (sessionId: string, hostId: string, confirm: string | null) => {
      expect([sessionId, hostId]).toEqual(['s-1', 'other']);
      calls.push(confirm);
      const r = replies.shift()!;
      if (r instanceof Error) throw r;
      return r;
    },
    askSecret: async (options: InputOptions) => (asked.push(options), answers.shift() ?? null),
    toast: (text: string) => void toasts.push(text),
  };
  return { deps, calls, asked, toasts };
}

describe('pasting a saved password', () => {
  const other = host('other', { name: 'db' });

  it('ends at once when the back end typed it', async () => {
    const s = script([reply({ done: true })], []);
    expect(await pastePasswordFlow(s.deps, 's-1', other)).toBe(true);
    expect([s.calls, s.asked, s.toasts]).toEqual([[null], [], []]);
  });

  it('asks for the PIN, says how many tries are left after a wrong one, and pastes with the right one', async () => {
    const s = script(
      [reply({ need: 'pin' }), reply({ need: 'pin', attempts_left: 4 }), reply({ done: true })],
      ['1111', '2468'],
    );
    expect(await pastePasswordFlow(s.deps, 's-1', other)).toBe(true);
    expect(s.calls).toEqual([null, '1111', '2468']);
    expect(s.asked.map((a) => [a.title, a.label, a.confirmLabel, a.secret, a.error])).toEqual([
      ['Пароль хоста «db»', 'PIN Zarn', 'Вставити', true, undefined],
      ['Пароль хоста «db»', 'PIN Zarn', 'Вставити', true, 'Неправильний PIN. Залишилось спроб: 4'],
    ]);
    expect(s.asked[0].note).toBe('Це пароль іншого хоста, тому Zarn спершу питає PIN — як для «Показати пароль».');
    expect(s.toasts).toEqual([]);
  });

  it('names the lock password when that is the lock', async () => {
    const s = script([reply({ need: 'password' }), reply({ need: 'password', attempts_left: 2 })], ['x', null]);
    expect(await pastePasswordFlow(s.deps, 's-1', other)).toBe(false);
    expect(s.asked.map((a) => [a.label, a.error])).toEqual([
      ['Пароль Zarn', undefined],
      ['Пароль Zarn', 'Неправильний пароль Zarn. Залишилось спроб: 2'],
    ]);
  });

  it('stops with a toast after too many attempts', async () => {
    const s = script([reply({ need: 'pin' }), reply({ need: 'pin', attempts_left: 0, wait_seconds: 30 })], ['0000']);
    expect(await pastePasswordFlow(s.deps, 's-1', other)).toBe(false);
    expect([s.calls, s.asked.length, s.toasts]).toEqual([[null, '0000'], 1, ['Забагато спроб — зачекайте 30 с']]);
  });

  it.each<[string, (PasteReply | Error)[], (string | null)[], string[]]>([
    ['a refusal shows its text', [Object.assign(new Error('x'), { kind: 'invalid', message: 'Для цього хоста немає збереженого пароля' })], [], ['Для цього хоста немає збереженого пароля']],
    ['cancelling the question', [reply({ need: 'pin' })], [null], []],
  ])('%s ends without a paste', async (_name, replies, answers, toasts) => {
    const s = script(replies, answers);
    expect(await pastePasswordFlow(s.deps, 's-1', other)).toBe(false);
    expect(s.toasts).toEqual(toasts);
  });
});
