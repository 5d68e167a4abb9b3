import { afterEach, beforeAll, describe, expect, it } from 'vitest';
import type { HostRow } from '../../api/records';
import { initLanguage } from '../../i18n/tr';
import { dialogActions, dialogStore, type ConfirmPrompt } from '../../stores/dialogs';
import type { Tab } from '../../stores/tabs';
import { fakeBackEnd } from '../../test/bridge';
import { hostRow } from '../../test/hosts';
import { fire, render, type Rendered } from '../../test/render';
import { resetStores } from '../../test/stores';
import { SshBar } from './SshBar';

beforeAll(() => initLanguage('uk'));

let view: Rendered | null = null;
afterEach(() => {
  view?.unmount();
  view = null;
});

const agentTab = (fields: Partial<Tab> = {}): Tab => ({
  id: 'ag', hostId: 'h', status: 'connected', attempt: 0, sftpOpen: false, sessionId: 's-ag', agent: true, attachName: 'zarn-codex', ...fields,
});

function show(host: HostRow, tab: Tab) {
  resetStores({ hosts: [host], tabs: [tab], activeTabId: tab.id });
  view = render(<SshBar tab={tab} host={host} />);
  // The agent's chips alone: the assistant's switch and the resource strip that lead the bar are
  // other tests'.
  const bar = view.container.cloneNode(true) as HTMLElement;
  bar.querySelectorAll('.ai-switch, [data-resource-strip], [data-suggest-switch]').forEach((e) => e.remove());
  return [bar.textContent, [...bar.querySelectorAll('button:not([data-notes-button]):not([data-search-button])')].map((b) => b.textContent)];
}

describe('the agent chip', () => {
  it.each<[string, Partial<HostRow>, Partial<Tab>, string, string[]]>([
    ['all there', { ai_seen: { tools: ['codex', 'tmux'], at: 1 } }, {}, 'GPTtmux · zarn-codex', []],
    ['never checked', {}, {}, 'GPTtmux · zarn-codex', []],
    ['the agent missing', { ai_seen: { tools: ['tmux'], at: 1 } }, {}, 'GPTtmux · zarn-codexНемає Codex (OpenAI) — встановити', ['Немає Codex (OpenAI) — встановити']],
    ['tmux missing', { ai_seen: { tools: ['codex'], at: 1 } }, { attachMissing: true }, 'GPTбез tmuxВстановити tmux', ['Встановити tmux']],
    ['screen missing, which has no install command', { attach: 'screen' }, { attachMissing: true }, 'GPTбез screen', []],
    ['not connected', {}, { status: 'closed', sessionId: undefined }, '', []],
  ])('%s', (_, host, tab, text, buttons) => {
    expect(show(hostRow('h', { ai: { agent: 'codex' }, ...host }), agentTab(tab))).toEqual([text, buttons]);
  });

  it("types tmux's install command into its own tab once confirmed", async () => {
    const written: unknown[] = [];
    fakeBackEnd({ ai_install_command: ({ tool }) => (tool === 'tmux' ? 'sudo apt install -y tmux' : null), ssh_write: ({ sessionId, data }) => void written.push([sessionId, data]) });
    show(hostRow('h', { ai: { agent: 'codex' } }), agentTab({ attachMissing: true }));
    fire(view!.container.querySelector('.term-bar-button')!, new MouseEvent('click', { bubbles: true }));
    await expect.poll(() => dialogStore.getState().prompts.length).toBe(1);
    const p = dialogStore.getState().prompts[0] as ConfirmPrompt;
    expect(p.code).toBe('sudo apt install -y tmux');
    p.resolve(true);
    dialogActions.resolvePrompt();
    await expect.poll(() => written).toEqual([['s-ag', 'sudo apt install -y tmux']]);
  });
});
