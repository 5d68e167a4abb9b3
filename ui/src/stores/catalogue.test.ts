import { beforeEach, describe, expect, it, vi } from 'vitest';
import { fakeBackEnd } from '../test/bridge';
import { initialPageState, pageState, resetStores } from '../test/stores';
import { hostRow } from '../test/hosts';
import { catalogueActions, catalogueStore, HOST_PAGE, hostById, localId, type ItemKind } from './catalogue';
import { dialogActions, dialogStore } from './dialogs';

const lists = {
  list_hosts: () => [{ id: 'h1', name: 'web', hostname: 'w', tags: ['prod'] }],
  list_groups: () => [],
  list_snippets: () => [{ id: 's1' }],
  list_tunnels: () => [],
  list_notes: () => [{ id: 'n1' }],
  list_variables: () => [],
};

beforeEach(() => resetStores());

describe('load', () => {
  it('treats failing notes as empty and still marks the catalogue loaded', async () => {
    fakeBackEnd({ ...lists, list_notes: () => { throw { kind: 'storage', message: 'x' }; } });
    const changed = vi.fn();
    window.addEventListener('zarn-local-change', changed);
    await catalogueActions.load();
    window.removeEventListener('zarn-local-change', changed);
    const s = pageState();
    expect(s.hosts).toHaveLength(1);
    expect(s.snippets).toHaveLength(1);
    expect(s.notes).toEqual([]);
    expect(s.hostsLoaded).toBe(true);
    expect(changed).toHaveBeenCalledTimes(1);
  });

  it('reads a long host list page by page, in order', async () => {
    const all = Array.from({ length: 2 * HOST_PAGE + 7 }, (_, i) => ({ id: `h${i}` }));
    const asked: unknown[] = [];
    const page = (args: Record<string, unknown>) => {
      asked.push(args);
      return all.slice(Number(args.offset), Number(args.offset) + Number(args.limit));
    };
    fakeBackEnd({ ...lists, list_hosts: page });
    await catalogueActions.load();
    expect(pageState().hosts.map((h) => h.id)).toEqual(all.map((h) => h.id));
    expect(asked).toEqual([0, 1, 2].map((i) => ({ offset: i * HOST_PAGE, limit: HOST_PAGE })));
  });

  it('changes nothing when the hosts cannot be listed', async () => {
    fakeBackEnd({ ...lists, list_hosts: () => { throw { kind: 'invalid', message: 'Zarn заблоковано' }; } });
    await expect(catalogueActions.load()).rejects.toEqual({ kind: 'invalid', message: 'Zarn заблоковано' });
    expect(pageState()).toEqual(initialPageState());
  });
});

describe('removing an item', () => {
  // Each kind: its delete command, and the list that must come back without the item.
  const kinds: [ItemKind, string, keyof typeof lists, 'hosts' | 'notes' | 'variables' | 'snippets'][] = [
    ['host', 'delete_host', 'list_hosts', 'hosts'],
    ['note', 'delete_note', 'list_notes', 'notes'],
    ['variable', 'delete_variable', 'list_variables', 'variables'],
    ['snippet', 'delete_snippet', 'list_snippets', 'snippets'],
  ];
  const answerConfirm = async (yes: boolean) => {
    await vi.waitFor(() => expect(dialogStore.getState().prompts).toHaveLength(1));
    const [prompt] = dialogStore.getState().prompts;
    expect(prompt).toMatchObject({ type: 'confirm', title: 'Q', message: 'M', danger: true });
    (prompt.resolve as (a: boolean) => void)(yes);
    dialogActions.resolvePrompt();
  };

  it.each(kinds)('a %s goes once confirmed, and its list is read again', async (kind, del, list, field) => {
    let left = [{ id: 'x' }, { id: 'y' }];
    const calls = fakeBackEnd({ ...lists, [list]: () => left, [del]: ({ id }) => void (left = left.filter((r) => r.id !== id)) });
    const removed = catalogueActions.removeItem(kind, 'x', { title: 'Q', message: 'M' });
    await answerConfirm(true);
    expect(await removed).toBe(true);
    expect(calls).toContain(del);
    expect(catalogueStore.getState()[field].map((r) => r.id)).toEqual(['y']);
  });

  it.each(kinds)('a %s stays when the question is declined, and a failing delete is a toast', async (kind, del) => {
    const calls = fakeBackEnd({ ...lists, [del]: () => { throw { kind: 'storage', message: 'disk full' }; } });
    const declined = catalogueActions.removeItem(kind, 'x', { title: 'Q', message: 'M' });
    await answerConfirm(false);
    expect(await declined).toBe(false);
    expect(calls).toEqual([]);
    const failed = catalogueActions.removeItem(kind, 'x', { title: 'Q', message: 'M' });
    await answerConfirm(true);
    expect(await failed).toBe(false);
    expect(calls).toEqual([del]);
    expect(dialogStore.getState().toasts.at(-1)).toMatchObject({ tone: 'error' });
  });
});

describe('a host by its id', () => {
  it('is the first with the id in the list it is asked of, a local shell among the shells', () => {
    const first = hostRow('a', { name: 'first' });
    const before = { hosts: [first, hostRow('a', { name: 'second' }), hostRow('b')], localHosts: [hostRow(localId('bash'))] };
    const after = { ...before, hosts: [hostRow('b', { name: 'renamed' })] };
    expect(
      [
        [before, 'a'],
        [before, localId('bash')],
        [after, 'a'],
        [after, 'b'],
        [before, 'b'],
      ].map(([state, id]) => hostById(state as typeof before, id as string)?.name ?? null),
    ).toEqual(['first', hostRow(localId('bash')).name, null, 'renamed', hostRow('b').name]);
  });
});
