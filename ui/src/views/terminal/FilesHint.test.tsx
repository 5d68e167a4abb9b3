// The SFTP-only hint of an SSH tab against the fake bridge: the server's words show it, "Сховати"
// puts it away for good, and "Відкрити лише файли" opens the same tab again as files only.
import { act } from 'react';
import { afterEach, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { __receiveForTest } from '../../api/ipc';
import type { HostRow } from '../../api/records';
import { initLanguage } from '../../i18n/tr';
import { dialogStore } from '../../stores/dialogs';
import { tabStore, useTabs } from '../../stores/tabStore';
import { fire, mouse, render, type Rendered } from '../../test/render';
import { resetStores } from '../../test/stores';
import { resetEvents, settle, shows, startTab, tabBackEnd, type TabBackEnd } from '../../test/terminalTab';
import { installTerminalDom } from '../../test/terminalDom';
import type { TerminalController } from '../../terminal/controller';
import { FilesHint } from './FilesHint';

beforeAll(() => {
  initLanguage('uk');
  installTerminalDom();
});

const HOST: HostRow = {
  id: 'h-drop', name: 'drop', hostname: 'drop.example', port: 22, username: 'up', group_id: null, color: '',
  auth_type: 'password', key_path: null, has_secret: true, created_at: 0, jump_host_id: null, kind: 'ssh',
  serial: null, agent_forward: false,
};

let controller: TerminalController | null = null;
let view: Rendered | null = null;
let calls: TabBackEnd['calls'];
const tab = () => tabStore.getState().tabs[0];

function Hint() {
  const t = useTabs((s) => s.tabs[0]);
  return t.filesHint === true ? <FilesHint tab={t} /> : null;
}

beforeEach(() => {
  resetStores({ hosts: [HOST] });
  resetEvents();
  let n = 0;
  ({ calls } = tabBackEnd('ssh_connect', 'ssh', () => `sid-${++n}`));
});
afterEach(() => {
  controller?.dispose();
  controller = null;
  view?.unmount();
  view = null;
});

async function connected(): Promise<{ c: TerminalController; say: (text: string) => void }> {
  const c = startTab('h-drop');
  controller = c;
  await c.connect();
  const channel = Number(String(calls[0].args.onData).replace('__CHANNEL__:', ''));
  let seq = 0;
  const say = (text: string) => __receiveForTest([['c', channel, seq++, btoa(text), true]]);
  view = render(<Hint />);
  return { c, say };
}

describe('the SFTP-only hint', () => {
  it("shows for the server's words and opens the tab again as files only", async () => {
    const { c, say } = await connected();
    say('This account is currently not available.\r\n');
    await shows(c, 'not available');
    await act(settle);
    const hint = view!.container.querySelector<HTMLElement>('[data-files-hint]')!;
    expect(hint.textContent).toContain('Схоже, цей акаунт дозволяє лише передавати файли.');
    const attempt = tab().attempt;
    fire(hint.querySelector('[data-files-only-open]')!, mouse('click'));
    expect(tab()).toMatchObject({ filesOnly: true, attempt: attempt + 1 });
    expect(tab().filesHint).toBeUndefined();
    expect(tab().sessionId).toBeUndefined();
    expect(dialogStore.getState().toasts.map((t) => t.text)).toEqual([
      'Щоб цей хост завжди відкривався так — у вікні хоста → «Підключення» увімкніть «Лише файли (SFTP)».',
    ]);
    await c.connect();
    await settle();
    expect(calls.filter((x) => x.cmd === 'ssh_close').map((x) => x.args)).toEqual([{ sessionId: 'sid-1' }]);
    expect(calls.filter((x) => x.cmd === 'ssh_connect').map((x) => x.args.filesOnly)).toEqual([false, true]);
    expect(tab()).toMatchObject({ status: 'connected', sessionId: 'sid-2', filesOnly: true, sftpOpen: true });
  });

  it('stays away once put away, even when the words come again', async () => {
    const { c, say } = await connected();
    say('Only SFTP here.\r\n');
    await shows(c, 'Only SFTP');
    await act(settle);
    fire([...view!.container.querySelectorAll<HTMLElement>('button')].find((b) => b.textContent === 'Сховати')!, mouse('click'));
    expect(tab().filesHint).toBe(false);
    await act(() => c.connect());
    const channel = Number(String(calls.filter((x) => x.cmd === 'ssh_connect')[1].args.onData).replace('__CHANNEL__:', ''));
    __receiveForTest([['c', channel, 0, btoa('Only SFTP here, again.\r\n'), true]]);
    await shows(c, 'again');
    await act(settle);
    expect([tab().filesHint, view!.container.querySelector('[data-files-hint]')]).toEqual([false, null]);
  });

  it('a plain shell shows no hint', async () => {
    const { c, say } = await connected();
    say('Welcome to Debian\r\nup@drop:~$ ');
    await shows(c, 'up@drop');
    await act(settle);
    expect([tab().filesHint, view!.container.querySelector('[data-files-hint]')]).toEqual([undefined, null]);
  });
});
