import { beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { initLanguage } from '../i18n/tr';
import { dialogActions, dialogStore, type ConfirmPrompt } from '../stores/dialogs';
import { tabStore } from '../stores/tabStore';
import type { Tab } from '../stores/tabs';
import { fakeBackEnd } from '../test/bridge';
import { hostRow } from '../test/hosts';
import { resetStores } from '../test/stores';
import { insertInstallCommand, installTarget, runsDownloadedScript } from './insertInstallCommand';

beforeAll(() => initLanguage('uk'));

const tab = (id: string, fields: Partial<Tab> = {}): Tab => ({ id, hostId: 'h', status: 'connected', attempt: 0, sftpOpen: false, sessionId: `s-${id}`, ...fields });

describe('where an install command is typed', () => {
  const plain = tab('plain');
  it.each<[string, Tab[], string | undefined, string | null]>([
    ['the given tab while connected', [plain, tab('agent', { agent: true })], 'agent', 'agent'],
    ['a given tab that is not connected gives way', [tab('agent', { agent: true, status: 'closed', sessionId: undefined }), plain], 'agent', 'plain'],
    [
      'the first plain terminal of the host',
      [tab('other', { hostId: 'x' }), tab('ag', { agent: true }), tab('ct', { container: { engine: 'docker', name: 'c' } }), tab('fo', { filesOnly: true }), plain],
      undefined,
      'plain',
    ],
    ['none', [tab('ag', { agent: true }), tab('cn', { status: 'connecting', sessionId: undefined })], undefined, null],
  ])('%s', (_, tabs, given, expected) => {
    expect(installTarget(tabs, 'h', given)?.id ?? null).toBe(expected);
  });
});

describe('scripts piped from the internet into a shell', () => {
  it.each([
    ['curl -fsSL https://example.com/install.sh | bash', true],
    ['curl -fsSL https://example.com/install.sh|sh', true],
    ['wget -qO- https://example.com/i | sudo -E bash', true],
    ['curl -fsSL https://example.com/i | zsh -s -- --yes', true],
    ['npm install -g @openai/codex', false],
    ['sudo apt install -y tmux', false],
    ['curl -fsSL https://example.com/i -o i.sh; bash i.sh', false],
    ['curl -fsSL https://example.com/i | tee log', false],
  ])('%j: %s', (command, piped) => {
    expect(runsDownloadedScript(command)).toBe(piped);
  });
});

describe('insertInstallCommand', () => {
  let writes: { sessionId: unknown; data: unknown }[];
  let command: unknown;

  beforeEach(() => {
    writes = [];
    command = 'curl -fsSL https://example.com/install.sh | bash';
    resetStores({ hosts: [hostRow('h', { name: 'web' })], tabs: [tab('ag', { agent: true }), tab('plain')], activeTabId: 'ag' });
    fakeBackEnd({
      ai_install_command: ({ hostId, tool }) => {
        if (tool !== 'claude' || hostId !== 'h') throw { kind: 'invalid', message: 'Невідомий інструмент' };
        return command;
      },
      ssh_write: ({ sessionId, data }) => void writes.push({ sessionId, data }),
    });
  });

  const question = async (): Promise<ConfirmPrompt> => {
    await expect.poll(() => dialogStore.getState().prompts.length).toBe(1);
    return dialogStore.getState().prompts[0] as ConfirmPrompt;
  };
  const answer = (p: ConfirmPrompt, yes: boolean) => {
    p.resolve(yes);
    dialogActions.resolvePrompt();
  };

  it('shows the whole command and its danger, and types it without a line end only once confirmed', async () => {
    const done = insertInstallCommand('h', 'claude');
    const p = await question();
    expect(p).toMatchObject({ code: command, note: 'Завантажує й одразу виконує скрипт з інтернету', danger: true, focusCancel: true });
    expect(writes).toEqual([]);
    answer(p, true);
    await done;
    await expect.poll(() => writes).toEqual([{ sessionId: 's-plain', data: command }]);
    expect(tabStore.getState().activeTabId).toBe('plain');
  });

  it('types nothing when the user declines', async () => {
    const done = insertInstallCommand('h', 'claude', 'ag');
    answer(await question(), false);
    await done;
    expect(writes).toEqual([]);
    expect(tabStore.getState().tabs).toHaveLength(2);
  });

  it('asks no danger question for a package manager, and opens a plain tab when no terminal is there', async () => {
    command = 'npm install -g @anthropic-ai/claude-code';
    tabStore.setState({ tabs: [tab('ag', { agent: true })] });
    const done = insertInstallCommand('h', 'claude');
    const p = await question();
    expect(p).toMatchObject({ danger: false, note: undefined });
    answer(p, true);
    await done;
    const opened = tabStore.getState().tabs[1];
    expect(opened).toMatchObject({ hostId: 'h', typeOnConnect: command });
    expect(opened.agent).toBeFalsy();
    expect(writes).toEqual([]);
  });

  it.each([
    ['a line end', 'sudo apt install -y tmux\r'],
    ['an escape sequence', 'echo \u001b[201~ok'],
    ['no text', 7],
  ])('refuses a command with %s before asking', async (_, reply) => {
    command = reply;
    await insertInstallCommand('h', 'claude');
    expect(dialogStore.getState().prompts).toEqual([]);
    expect(dialogStore.getState().toasts.at(-1)).toMatchObject({ tone: 'error' });
    expect(writes).toEqual([]);
  });

  it("shows the back end's refusal", async () => {
    await insertInstallCommand('h', 'Tmux');
    expect(dialogStore.getState().toasts.at(-1)).toMatchObject({ tone: 'error', text: 'Невідомий інструмент' });
  });
});
