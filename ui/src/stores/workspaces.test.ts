import { beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import type { HostRow } from '../api/records';
import { initLanguage } from '../i18n/tr';
import { hostRow } from '../test/hosts';
import { pageState, resetStores, seedStores } from '../test/stores';
import { dialogActions, dialogStore, type PromptRecord } from './dialogs';
import { settingsStore, type Workspace } from './settings';
import { tabStore } from './tabStore';
import type { Tab } from './tabs';
import { openWorkspace, saveWorkspace, upsertWorkspace, workspaceFromTabs } from './workspaces';

const tab = (id: string, hostId = `h-${id}`, extra: Partial<Tab> = {}): Tab => ({ id, hostId, status: 'connected', attempt: 0, sftpOpen: false, ...extra });
const tabs = (n: number) => Array.from({ length: n }, (_, i) => tab(`t${i + 1}`));
const ws = (id: string, name = id, hostIds: string[] = ['a'], extra: Partial<Workspace> = {}): Workspace => ({
  id, name, tabs: hostIds.map((hostId) => ({ hostId })), active: 0, split: [], ...extra,
});
const toasts = () => dialogStore.getState().toasts.map((t) => [t.text, t.tone]);
const stored = () => settingsStore.getState().workspaces as Workspace[];

// Answers the prompt on screen, once it is there, as its dialog would.
async function answer(value: unknown): Promise<Omit<PromptRecord, 'resolve'>> {
  await vi.waitFor(() => expect(dialogStore.getState().prompts.length).toBeGreaterThan(0));
  const { resolve, ...shown } = dialogStore.getState().prompts[0];
  (resolve as (v: unknown) => void)(value);
  dialogActions.resolvePrompt();
  return shown;
}

beforeAll(() => initLanguage('uk'));
beforeEach(() => {
  resetStores();
  settingsStore.setState({ workspaces: [] });
});

describe('workspaceFromTabs', () => {
  it('keeps the first 20 tabs with only their hosts, panels, containers and agents', () => {
    const open = [tab('x', 'a', { sftpOpen: true, suggest: false, attachName: 'zarn', agent: true, container: { engine: 'kubectl', name: 'pod' } }), ...tabs(24)];
    const w = workspaceFromTabs(open, 't22', ['t1', 't23'], 'id', `  ${'n'.repeat(45)} `)!;
    expect(w.tabs).toHaveLength(20);
    expect(w.tabs[0]).toEqual({ hostId: 'a', sftp: true, container: { engine: 'kubectl', name: 'pod' }, agent: true });
    expect([w.id, w.name, w.active, w.split]).toEqual(['id', 'n'.repeat(40), 0, []]);
    expect(workspaceFromTabs([], null, [], 'id', 'n')).toBeNull();
  });
});

describe('upsertWorkspace', () => {
  const thirty = Array.from({ length: 30 }, (_, i) => ws(`w${i}`));
  it.each<[string, Workspace[], Workspace, [string, string][]]>([
    ['a new name is appended', [ws('a', 'Prod')], ws('b', 'Backups'), [['a', 'Prod'], ['b', 'Backups']]],
    ['the same id is replaced in place', [ws('a', 'Prod'), ws('b', 'Dev')], ws('a', 'Prod', ['z']), [['a', 'Prod'], ['b', 'Dev']]],
    ['a name in other letter case keeps the old id and takes the new name', [ws('a', 'Dev'), ws('b', 'Прод')], ws('new', ' пРОД '), [['a', 'Dev'], ['b', ' пРОД ']]],
    ['a 31st drops the oldest', thirty, ws('w30'), thirty.slice(1).map((w) => [w.id, w.name] as [string, string]).concat([['w30', 'w30']])],
  ])('%s', (_name, list, added, expected) => {
    const out = upsertWorkspace(list, added);
    expect(out.map((w) => [w.id, w.name])).toEqual(expected);
    expect(out.length).toBeLessThanOrEqual(30);
  });
});

describe('saveWorkspace', () => {
  it('asks nothing without open tabs', async () => {
    await saveWorkspace();
    expect(dialogStore.getState().prompts).toEqual([]);
  });

  it('saves the open tabs under the typed name and says how many', async () => {
    seedStores({ tabs: [tab('t1', 'a', { sftpOpen: true }), tab('t2', 'b'), tab('t3', 'c')], activeTabId: 't3', split: ['t3', 't1'] });
    const saving = saveWorkspace();
    expect(await answer(' Прод ')).toMatchObject({ type: 'input', title: 'Зберегти вкладки як робочий простір', label: 'Назва', initial: '', confirmLabel: 'Зберегти' });
    await saving;
    expect(stored()).toEqual([{ id: expect.any(String), name: 'Прод', tabs: [{ hostId: 'a', sftp: true }, { hostId: 'b' }, { hostId: 'c' }], active: 2, split: [2, 0] }]);
    expect(toasts()).toEqual([['Робочий простір «Прод»: вкладок — 3', 'ok']]);
  });

  it.each([
    ['a blank name', ['   '], 1],
    ['a closed name prompt', [null], 1],
    ['a refused replacement', ['prod', false], 2],
  ])('changes nothing after %s', async (_name, answers, asked) => {
    settingsStore.setState({ workspaces: [ws('old', 'Prod')] });
    seedStores({ tabs: [tab('t1')], activeTabId: 't1' });
    const saving = saveWorkspace();
    const shown = [];
    for (const a of answers) shown.push(await answer(a));
    await saving;
    expect(shown).toHaveLength(asked);
    expect(stored()).toEqual([ws('old', 'Prod')]);
    expect(toasts()).toEqual([]);
  });

  it('asks before replacing a workspace of the same name in other letter case, which keeps its id', async () => {
    settingsStore.setState({ workspaces: [ws('old', 'Prod', ['x', 'y'])] });
    seedStores({ tabs: [tab('t1', 'a')], activeTabId: 't1' });
    const saving = saveWorkspace();
    await answer('PROD');
    expect(await answer(true)).toMatchObject({
      type: 'confirm',
      title: 'Замінити «Prod»?',
      message: 'Робочий простір з такою назвою вже є. Замінити його поточними вкладками?',
      confirmLabel: 'Замінити',
    });
    await saving;
    expect(stored()).toEqual([ws('old', 'PROD', ['a'])]);
  });

  it('replaces a given workspace with the open tabs without asking', async () => {
    settingsStore.setState({ workspaces: [ws('w1', 'Dev', ['x']), ws('w2', 'Prod', ['y'])] });
    seedStores({ tabs: [tab('t1', 'a'), tab('t2', 'b')], activeTabId: 't2' });
    await saveWorkspace(stored()[1]);
    expect(dialogStore.getState().prompts).toEqual([]);
    expect(stored()).toEqual([ws('w1', 'Dev', ['x']), ws('w2', 'Prod', ['a', 'b'], { active: 1 })]);
  });
});

describe('openWorkspace', () => {
  const hosts: HostRow[] = [hostRow('a'), hostRow('b'), hostRow('files', { sftp_only: true } as Partial<HostRow>)];

  it('opens the tabs whose hosts exist and counts the rest in a toast', () => {
    seedStores({ hosts });
    openWorkspace(ws('w', 'W', ['a', 'gone', 'b']));
    expect(tabStore.getState().tabs.map((t) => t.hostId)).toEqual(['a', 'b']);
    expect(toasts()).toEqual([['Відкрито 2 з 3: решти хостів уже немає', 'ok']]);
  });

  it('with no host left shows the error and changes nothing', () => {
    seedStores({ hosts, tabs: [tab('o1', 'a')], activeTabId: 'o1', paletteOpen: true });
    const before = pageState();
    openWorkspace(ws('w', 'W', ['gone', 'x']));
    expect(toasts()).toEqual([['Хостів цього простору вже немає', 'error']]);
    const after = pageState();
    expect([after.tabs, after.activeTabId, after.paletteOpen]).toEqual([before.tabs, before.activeTabId, true]);
  });

  it('appends after four open tabs, takes its front tab and replaces the split', () => {
    seedStores({
      hosts, localHosts: [hostRow('local:sh', { kind: 'local' })],
      tabs: [tab('o1', 'a', { attachName: 'zarn' }), tab('o2', 'b'), tab('o3', 'a'), tab('o4', 'b')],
      activeTabId: 'o1', split: ['o1', 'o2', 'o3'], broadcast: true, paletteOpen: true,
    });
    openWorkspace(ws('w', 'W', ['a', 'local:sh', 'files'], { active: 2, split: [1, 0] }));
    const s = pageState();
    const added = s.tabs.slice(4);
    expect(added.map((t) => [t.hostId, t.attachName, t.filesOnly ?? false, t.sftpOpen])).toEqual([
      ['a', 'zarn-2', false, false],
      ['local:sh', 'zarn', false, false],
      ['files', 'zarn', true, true],
    ]);
    expect([s.activeTabId, s.split, s.broadcast, s.paletteOpen]).toEqual([added[2].id, [added[1].id, added[0].id], false, false]);
    expect(toasts()).toEqual([]);
  });
});
