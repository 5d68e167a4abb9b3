import { afterEach, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { initLanguage } from '../i18n/tr';
import { dialogStore, type PromptRecord } from '../stores/dialogs';
import { resetStores, seedStores } from '../test/stores';
import { terminalRegistry, type TerminalHandle } from './registry';
import { hostRow } from '../test/hosts';
import { insertSnippet } from './insertSnippet';
import { forgetAnswersForTest } from '../snippets/placeholders';

beforeAll(() => initLanguage('uk'));

let pasted: string[];
let focused: number;
let safePaste: boolean;

function handle(): TerminalHandle {
  return {
    paste: async (t) => {
      pasted.push(t);
      return true;
    },
    selection: '',
    get safePaste() {
      return safePaste;
    },
    guarded: false,
    recentOutput: () => '',
    lastRun: () => '',
    onSelection: () => () => undefined,
    focus: () => void focused++,
    openSearch: () => undefined,
  };
}

const snippet = (command: string) => ({ id: 's1', name: 'Deploy', command, team_id: null });
const tick = () => new Promise((r) => setTimeout(r, 0));

async function nextPrompt(): Promise<PromptRecord> {
  for (let i = 0; i < 20 && dialogStore.getState().prompts.length === 0; i++) await tick();
  const [first] = dialogStore.getState().prompts;
  seedStores({ prompts: [] });
  return first;
}

beforeEach(() => {
  pasted = [];
  focused = 0;
  safePaste = false;
  forgetAnswersForTest();
  resetStores({
    hosts: [hostRow('h1')],
    tabs: [{ id: 't1', hostId: 'h1', status: 'connected' } as never],
    activeTabId: 't1',
    variables: [{ id: 'v1', name: 'svc', value: 'nginx', team_id: null }] as never,
    snippetPicker: true,
  });
  terminalRegistry.set('t1', handle());
});
afterEach(() => terminalRegistry.clear());

describe('choosing a snippet in the picker', () => {
  it('pastes a fully resolved one-line snippet at once, trimmed so it does not run', async () => {
    await insertSnippet(snippet('systemctl restart {{svc}}\n'));
    expect(pasted).toEqual(['systemctl restart nginx']);
    expect(dialogStore.getState().prompts).toEqual([]);
    expect(dialogStore.getState().snippetPicker).toBe(false);
    expect(focused).toBe(1);
  });

  it('asks once for {{host}} then {{host:db1}}, prefilled db1', async () => {
    const done = insertSnippet(snippet('ping -c1 {{host}} && ssh {{host:db1}}'));
    const prompt = await nextPrompt();
    expect(prompt.type).toBe('fields');
    if (prompt.type !== 'fields') return;
    expect(prompt.fields).toEqual([{ name: 'host', initial: 'db1', placeholder: 'db1' }]);
    expect(prompt.preview!({ host: 'x' })).toBe('ping -c1 x && ssh x');
    prompt.resolve({ host: 'db2' });
    await done;
    expect(pasted).toEqual(['ping -c1 db2 && ssh db2']);
  });

  it('asks before a multi-line paste without bracketed paste; a refusal pastes nothing', async () => {
    const done = insertSnippet(snippet('cd /srv\nmake\n'));
    const prompt = await nextPrompt();
    expect(prompt.type === 'confirm' && prompt.title).toBe('Вставити кілька рядків?');
    prompt.resolve(false as never);
    await done;
    expect(pasted).toEqual([]);
    expect(focused).toBe(1);

    safePaste = true;
    await insertSnippet(snippet('cd /srv\nmake\n'));
    expect(pasted).toEqual(['cd /srv\nmake']);
  });

  it('opens the snippets dialog when the active tab is not connected', async () => {
    seedStores({ tabs: [{ id: 't1', hostId: 'h1', status: 'closed' } as never] });
    await insertSnippet(snippet('ls'));
    expect(pasted).toEqual([]);
    expect(dialogStore.getState().snippetsDialog.open).toBe(true);
  });
});
