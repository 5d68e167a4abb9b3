// The tab side of the suggestions: the switch, and the history and command list of each session
// handed over only while that session is the tab's current one.
import { Terminal } from '@xterm/xterm';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { settingsStore } from '../stores/settings';
import { tabActions } from '../stores/tabStore';
import type { Tab } from '../stores/tabs';
import { fakeBackEnd } from '../test/bridge';
import { hostRow } from '../test/hosts';
import { resetStores } from '../test/stores';
import { attachSuggest, suggestOn, type SuggestWiring } from './suggestWiring';

const settle = async () => {
  for (let i = 0; i < 20; i++) await Promise.resolve();
};

const tabOf = (fields: Partial<Tab> = {}): Tab => ({ id: 't', hostId: 'h', status: 'connected', attempt: 0, sftpOpen: false, sessionId: 's-1', suggest: true, ...fields });

let wiring: SuggestWiring | null = null;
afterEach(() => {
  wiring?.stop();
  wiring = null;
  settingsStore.setState({ historySuggest: true });
});

function rig(tab: Tab, held: Record<string, Promise<unknown>> = {}, suggestable = true) {
  resetStores({ hosts: [hostRow('h')], tabs: [tab], activeTabId: tab.id });
  const calls = fakeBackEnd({
    session_history: ({ sessionId }) => held[String(sessionId)] ?? [{ cmd: `top-${sessionId}`, count: 1, ts: null }, { cmd: 7 }],
    session_commands: ({ sessionId }) => [`cmd-${sessionId}`, null],
  });
  const runs: string[] = [];
  const term = new Terminal({ cols: 40, rows: 5 });
  const w = attachSuggest({ tabId: tab.id, term, write: () => undefined, onRun: (c) => runs.push(c), suggestable });
  const spies = {
    history: vi.spyOn(w.controller, 'setServerHistory'),
    commands: vi.spyOn(w.controller, 'setCommands'),
    forget: vi.spyOn(w.controller, 'forgetServer'),
    enabled: vi.spyOn(w.controller, 'setEnabled'),
    reset: vi.spyOn(w.controller, 'reset'),
  };
  wiring = w;
  return { calls, spies, runs, term };
}

describe('the suggestions of a tab', () => {
  it('start from the preference until the tab has its own switch', () => {
    settingsStore.setState({ historySuggest: false });
    expect([suggestOn(tabOf({ suggest: undefined })), suggestOn(tabOf({ suggest: true })), suggestOn(undefined)]).toEqual([false, true, false]);
  });

  it('load the connected session history and commands, dropping malformed entries', async () => {
    const { calls, spies } = rig(tabOf());
    await settle();
    expect(calls.filter((c) => c.startsWith('session_'))).toEqual(['session_history', 'session_commands']);
    expect(spies.history).toHaveBeenLastCalledWith([{ cmd: 'top-s-1', count: 1, ts: null }]);
    expect(spies.commands).toHaveBeenLastCalledWith(['cmd-s-1']);
  });

  it('hand over a reply only while its session is still the current one', async () => {
    let release!: (v: unknown) => void;
    const { spies } = rig(tabOf(), { 's-1': new Promise((r) => (release = r)) });
    await settle();
    tabActions.updateTab('t', { sessionId: 's-2' });
    await settle();
    release([{ cmd: 'late', count: 1, ts: null }]);
    await settle();
    expect(spies.history.mock.calls.map((c) => c[0])).toEqual([[], [{ cmd: 'top-s-2', count: 1, ts: null }]]);
    expect(spies.forget).toHaveBeenCalledTimes(1);
  });

  it('switched off forget the server; switched on load again', async () => {
    const { calls, spies } = rig(tabOf());
    await settle();
    tabActions.updateTab('t', { suggest: false });
    expect(spies.enabled).toHaveBeenLastCalledWith(false);
    expect(spies.history).toHaveBeenLastCalledWith([]);
    expect(spies.commands).toHaveBeenLastCalledWith([]);
    expect(spies.forget).toHaveBeenCalledTimes(1);
    tabActions.updateTab('t', { suggest: true });
    await settle();
    expect(spies.enabled).toHaveBeenLastCalledWith(true);
    expect(calls.filter((c) => c === 'session_history')).toHaveLength(2);
    expect(spies.history).toHaveBeenLastCalledWith([{ cmd: 'top-s-1', count: 1, ts: null }]);
  });

  it('load nothing while off', async () => {
    const { calls } = rig(tabOf({ suggest: false }));
    await settle();
    expect(calls).toEqual([]);
  });

  it('start a new session with no line typed', async () => {
    const { spies } = rig(tabOf());
    await settle();
    tabActions.updateTab('t', { status: 'connecting' });
    expect(spies.reset).not.toHaveBeenCalled();
    tabActions.updateTab('t', { sessionId: 's-2' });
    expect(spies.reset).toHaveBeenCalledWith('await');
  });

  it('in a tab that is no SSH shell suggest nothing, yet report the commands entered', async () => {
    const { calls, runs, term } = rig(tabOf(), {}, false);
    await settle();
    expect(calls).toEqual([]);
    await new Promise<void>((done) => term.write('$ ', done));
    wiring!.controller.onInput('l');
    await new Promise<void>((done) => term.write('ls', done));
    wiring!.controller.onInput('\r');
    expect(runs).toEqual(['ls']);
    tabActions.updateTab('t', { suggest: true });
    await settle();
    expect(calls).toEqual([]);
  });
});
