// The root view's start of the tab restore, in a file of its own: the restore runs once per
// page load, and every file here is one.
import { act } from 'react';
import { createRoot } from 'react-dom/client';
import { beforeAll, describe, expect, it } from 'vitest';
import { App } from './App';
import { initLanguage } from './i18n/tr';
import { dialogActions } from './stores/dialogs';
import { lockStore } from './stores/lock';
import { settingsStore } from './stores/settings';
import { signInStore } from './stores/signin';
import { tabStore } from './stores/tabStore';
import { fakeBackEnd } from './test/bridge';
import { hostRow } from './test/hosts';
import { installTerminalDom } from './test/terminalDom';

beforeAll(() => {
  initLanguage('uk');
  // The restored tabs open their terminals.
  installTerminalDom();
  (globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;
});

describe('App', () => {
  it('brings the last tabs back once the first data is in, and the palette opens a workspace', async () => {
    let answerHosts: () => void = () => {};
    const hostsAnswered = new Promise<void>((r) => (answerHosts = r));
    fakeBackEnd({
      auth_status: () => ({ configured: false, account: null }),
      list_hosts: async () => {
        await hostsAnswered;
        return [hostRow('a', { name: 'alpha' }), hostRow('b', { name: 'beta' })];
      },
      list_groups: () => [],
      list_snippets: () => [],
      list_tunnels: () => [],
      list_notes: () => [],
      list_variables: () => [],
      local_shells: () => [],
    });
    localStorage.setItem('zarn-session', JSON.stringify({ v: 1, tabs: [{ hostId: 'a' }, { hostId: 'gone' }], active: 0, split: [] }));
    settingsStore.setState({ restoreTabs: true, workspaces: [{ id: 'w1', name: 'Обидва', tabs: [{ hostId: 'b' }, { hostId: 'a' }], active: 0, split: [0, 1] }] });
    signInStore.setState({ ready: false });
    lockStore.setState({ known: false, status: null, locked: false });
    const host = document.createElement('div');
    document.body.appendChild(host);
    const root = createRoot(host);
    await act(async () => root.render(<App />));
    expect(tabStore.getState().tabs).toEqual([]);
    answerHosts();
    await act(async () => {
      await hostsAnswered;
      await new Promise((r) => setTimeout(r, 0));
    });
    expect(tabStore.getState().tabs.map((t) => t.hostId)).toEqual(['a']);

    act(() => dialogActions.setPalette(true));
    const entry = host.querySelector<HTMLElement>('[data-key="workspace:w1"]');
    await act(async () => entry!.click());
    const { tabs, split } = tabStore.getState();
    expect(tabs.map((t) => t.hostId)).toEqual(['a', 'b', 'a']);
    expect(split).toEqual([tabs[1].id, tabs[2].id]);
    expect(host.querySelector('.zp-palette')).toBeNull();
    await act(async () => root.unmount());
    host.remove();
  });
});
