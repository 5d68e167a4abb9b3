import { afterEach, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { initLanguage } from '../i18n/tr';
import { catalogueStore } from '../stores/catalogue';
import { dialogStore, type PromptRecord } from '../stores/dialogs';
import { resetStores, seedStores } from '../test/stores';
import { fakeBackEnd } from '../test/bridge';
import { groupRow, hostRow } from '../test/hosts';
import { deleteGroup, deleteHost, moveGroup, moveHost, reorderOnto, renameGroup, TEAM_SHARE_OK_KEY } from './actions';
import type { TeamInfo } from './sections';

beforeAll(() => initLanguage('uk'));

const member = (name: string) => ({ email: `${name}@example.invalid`, name, role: 'member' as const, status: 'active' as const, code: null, expires_at: null });
const teams: TeamInfo[] = [
  { id: 'T', name: 'Ops', role: 'member', has_key: true, members: ['a', 'b', 'c', 'd'].map(member) },
  { id: 'RO', name: 'Audit', role: 'connect', has_key: true },
];

let calls: [string, Record<string, unknown>][] = [];
let failing: Record<string, unknown> = {};

function backEnd(hosts = [hostRow('a'), hostRow('b'), hostRow('c'), hostRow('x', { group_id: 'g' })]) {
  calls = [];
  failing = {};
  const answer = (cmd: string, value: (args: Record<string, unknown>) => unknown) => (args: Record<string, unknown>) => {
    calls.push([cmd, args]);
    if (cmd in failing) throw failing[cmd];
    return value(args);
  };
  const names = ['delete_host', 'save_host', 'move_to_team', 'reorder_hosts', 'save_group', 'delete_group'];
  fakeBackEnd({
    list_hosts: () => hosts,
    list_groups: () => [groupRow('g')],
    list_snippets: () => [],
    list_tunnels: () => [],
    list_notes: () => [],
    list_variables: () => [],
    ...Object.fromEntries(names.map((n) => [n, answer(n, (args) => (n === 'save_group' ? groupRow('new') : n === 'save_host' ? args.input : null))])),
  });
  seedStores({ hosts, groups: [groupRow('g')] });
}

const commands = () => calls.map(([c]) => c);
const tick = () => new Promise((r) => setTimeout(r, 0));

/** Waits for the next prompt and answers it. */
async function answer(value: unknown): Promise<PromptRecord> {
  for (let i = 0; i < 50 && dialogStore.getState().prompts.length === 0; i++) await tick();
  const p = dialogStore.getState().prompts[0];
  (p.resolve as (v: unknown) => void)(value);
  seedStores({ prompts: dialogStore.getState().prompts.slice(1) });
  return p;
}

const lastToast = () => dialogStore.getState().toasts.at(-1);

beforeEach(() => {
  resetStores();
  localStorage.clear();
  backEnd();
});
afterEach(() => localStorage.clear());

describe('deleting', () => {
  it('asks, deletes the host and reloads', async () => {
    const done = deleteHost(hostRow('a', { name: 'Web' }));
    const prompt = await answer(true);
    await done;
    expect(prompt).toMatchObject({ type: 'confirm', title: 'Видалити хост?', message: '«Web» і збережений для нього секрет буде видалено.', danger: true });
    expect(calls[0]).toEqual(['delete_host', { id: 'a' }]);
    expect(catalogueStore.getState().hostsLoaded).toBe(true);
  });

  it('does nothing when the question is declined', async () => {
    const done = deleteHost(hostRow('a'));
    await answer(false);
    await done;
    expect(calls).toEqual([]);
  });

  it('reloads the groups even when deleting one fails, and says why', async () => {
    failing.delete_group = { kind: 'storage', message: 'disk full' };
    const done = deleteGroup(groupRow('g', { name: 'Web' }));
    expect(await answer(true)).toMatchObject({ message: 'Хости з «Web» залишаться, але без групи.' });
    await done;
    expect(lastToast()).toMatchObject({ text: 'disk full', tone: 'error' });
    expect(catalogueStore.getState().hostsLoaded).toBe(true);
  });
});

describe('groups', () => {
  it('renames with the typed name, and not for a blank one', async () => {
    let done = renameGroup(groupRow('g', { name: 'Old' }));
    expect(await answer('New')).toMatchObject({ type: 'input', title: 'Перейменувати групу', initial: 'Old' });
    await done;
    expect(calls).toEqual([['save_group', { id: 'g', name: 'New' }]]);
    done = renameGroup(groupRow('g'));
    await answer('   ');
    await done;
    expect(calls).toHaveLength(1);
  });

  it('moves a personal group only when there is a team to move it into', async () => {
    await moveGroup(groupRow('g'), []);
    expect(dialogStore.getState().prompts).toEqual([]);
    const done = moveGroup(groupRow('g', { name: 'Web' }), teams);
    const choose = await answer('T');
    expect(choose).toMatchObject({ type: 'choose', title: 'Перемістити групу «Web»', options: [{ value: 'T', label: 'Ops', hint: 'Команда · учасників: 4' }] });
    expect(await answer(true)).toMatchObject({ title: 'Поділитися з командою «Ops»?' });
    await done;
    expect(calls).toEqual([['move_to_team', { kind: 'group', id: 'g', teamId: 'T' }]]);
  });
});

describe('moving hosts', () => {
  it('refuses a serial host for a team before any command', async () => {
    expect(await moveHost(hostRow('s', { kind: 'serial' }), { teamId: 'T', groupId: null }, teams)).toBe(false);
    expect(lastToast()?.text).toBe('Serial-порт живе лише на цьому ПК — його не можна передати в команду');
    expect(calls).toEqual([]);
  });

  it('refuses a team where the user may only connect, naming that team', async () => {
    expect(await moveHost(hostRow('a'), { teamId: 'RO', groupId: null }, teams)).toBe(false);
    expect(lastToast()?.text).toBe('У команді «Audit» у вас роль «Лише підключення» — змінювати не можна');
    expect(await moveHost(hostRow('a', { team_id: 'RO' }), { teamId: null, groupId: null }, teams)).toBe(false);
    expect(calls).toEqual([]);
  });

  it('shares without asking once the question was turned off, then saves the group', async () => {
    localStorage.setItem(TEAM_SHARE_OK_KEY, '1');
    expect(await moveHost(hostRow('a'), { teamId: 'T', groupId: null }, teams)).toBe(true);
    expect(commands()).toEqual(['move_to_team', 'save_host']);
    expect(calls[0][1]).toEqual({ kind: 'host', id: 'a', teamId: 'T' });
    expect(calls[1][1].input).toMatchObject({ id: 'a', group_id: null });
  });

  it('always asks before taking a host out of a team', async () => {
    localStorage.setItem(TEAM_SHARE_OK_KEY, '1');
    const done = moveHost(hostRow('a', { team_id: 'T', name: 'Web' }), { teamId: null, groupId: null }, teams);
    expect(await answer(false)).toMatchObject({ title: 'Прибрати з команди «Ops»?', message: '«Web»: у колег зникне, у вас залишиться в особистому.' });
    expect(await done).toBe(false);
    expect(calls).toEqual([]);
  });
});

describe('reordering', () => {
  it('moves a host of another group next to the target, then sends the whole list', async () => {
    const x = catalogueStore.getState().hosts.find((h) => h.id === 'x')!;
    await reorderOnto(x, 'b', true);
    expect(commands()).toEqual(['save_host', 'reorder_hosts']);
    expect(calls[0][1].input).toMatchObject({ id: 'x', group_id: null });
    expect(calls[1][1]).toEqual({ ids: ['a', 'b', 'x', 'c'] });
  });

  it('does not reload after a refused reorder and shows the error', async () => {
    failing.reorder_hosts = { kind: 'invalid', message: 'Zarn заблоковано' };
    const a = catalogueStore.getState().hosts[0];
    await reorderOnto(a, 'c', false);
    expect(lastToast()).toMatchObject({ text: 'Zarn заблоковано', tone: 'error' });
    expect(catalogueStore.getState().hostsLoaded).toBe(false);
  });

  it('leaves a target the user may not change alone', async () => {
    backEnd([hostRow('a'), hostRow('r', { team_id: 'RO' })]);
    await reorderOnto(hostRow('a'), 'r', false, teams);
    expect(calls).toEqual([]);
  });
});
