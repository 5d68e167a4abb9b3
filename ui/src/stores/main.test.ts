import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { fakeBackEnd } from '../test/bridge';
import { initialMainState, mainActions, mainStore } from './main';

const lists = {
  list_hosts: () => [{ id: 'h1', name: 'web', hostname: 'w', tags: ['prod'] }],
  list_groups: () => [],
  list_snippets: () => [{ id: 's1' }],
  list_tunnels: () => [],
  list_notes: () => [{ id: 'n1' }],
  list_variables: () => [],
};

beforeEach(() => mainStore.setState(initialMainState()));
afterEach(() => vi.useRealTimers());

describe('load', () => {
  it('treats failing notes as empty and still marks the catalogue loaded', async () => {
    fakeBackEnd({ ...lists, list_notes: () => { throw { kind: 'storage', message: 'x' }; } });
    const changed = vi.fn();
    window.addEventListener('zarn-local-change', changed);
    await mainActions.load();
    window.removeEventListener('zarn-local-change', changed);
    const s = mainStore.getState();
    expect(s.hosts).toHaveLength(1);
    expect(s.snippets).toHaveLength(1);
    expect(s.notes).toEqual([]);
    expect(s.hostsLoaded).toBe(true);
    expect(changed).toHaveBeenCalledTimes(1);
  });

  it('changes nothing when the hosts cannot be listed', async () => {
    fakeBackEnd({ ...lists, list_hosts: () => { throw { kind: 'invalid', message: 'Zarn заблоковано' }; } });
    await expect(mainActions.load()).rejects.toEqual({ kind: 'invalid', message: 'Zarn заблоковано' });
    expect(mainStore.getState()).toEqual(initialMainState());
  });
});

describe('toasts', () => {
  it('vanish 3500 ms after each was raised, in order', () => {
    vi.useFakeTimers();
    mainActions.toast('first');
    vi.advanceTimersByTime(1000);
    mainActions.toast('second', 'error');
    vi.advanceTimersByTime(2499);
    expect(mainStore.getState().toasts.map((t) => t.text)).toEqual(['first', 'second']);
    vi.advanceTimersByTime(1);
    expect(mainStore.getState().toasts.map((t) => t.text)).toEqual(['second']);
    vi.advanceTimersByTime(1000);
    expect(mainStore.getState().toasts).toEqual([]);
  });
});

describe('local shells and agents', () => {
  it('opens the preferred shell, else the first, else says there is none', async () => {
    fakeBackEnd({ local_shells: () => [{ id: 'bash', name: 'bash' }, { id: 'zsh', name: 'zsh' }] });
    await mainActions.loadLocalShells();
    expect(mainStore.getState().localHosts.map((h) => h.id)).toEqual(['local:bash', 'local:zsh']);
    expect(mainActions.localShellToOpen('zsh')?.id).toBe('local:zsh');
    expect(mainActions.localShellToOpen('gone')?.id).toBe('local:bash');
    mainStore.setState({ localHosts: [] });
    expect(mainActions.localShellToOpen()).toBeNull();
    expect(mainStore.getState().toasts.at(-1)?.tone).toBe('error');
  });

  it('stores an agent state only when it changed', () => {
    const a = { name: 's', state: 'working', at: 1 };
    expect(mainActions.setAgentState('h', a)).toBeUndefined();
    const before = mainStore.getState().agents;
    expect(mainActions.setAgentState('h', { ...a })).toEqual(a);
    expect(mainStore.getState().agents).toBe(before);
    mainActions.setAgentSessions('h', ['a', 'b']);
    const withSessions = mainStore.getState().agents;
    mainActions.setAgentSessions('h', ['a', 'b']);
    expect(mainStore.getState().agents).toBe(withSessions);
  });
});
