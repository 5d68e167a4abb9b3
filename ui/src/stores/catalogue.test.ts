import { beforeEach, describe, expect, it, vi } from 'vitest';
import { fakeBackEnd } from '../test/bridge';
import { initialPageState, pageState, resetStores } from '../test/stores';
import { catalogueActions } from './catalogue';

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

  it('changes nothing when the hosts cannot be listed', async () => {
    fakeBackEnd({ ...lists, list_hosts: () => { throw { kind: 'invalid', message: 'Zarn заблоковано' }; } });
    await expect(catalogueActions.load()).rejects.toEqual({ kind: 'invalid', message: 'Zarn заблоковано' });
    expect(pageState()).toEqual(initialPageState());
  });
});
