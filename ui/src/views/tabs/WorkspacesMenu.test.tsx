import { act } from 'react';
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { initLanguage } from '../../i18n/tr';
import { dialogActions, dialogStore, type PromptRecord } from '../../stores/dialogs';
import { settingsStore, type Workspace } from '../../stores/settings';
import { tabStore } from '../../stores/tabStore';
import type { Tab } from '../../stores/tabs';
import { hostRow } from '../../test/hosts';
import { fire, key, mouse, render, type Rendered } from '../../test/render';
import { resetStores, seedStores } from '../../test/stores';
import { WorkspacesMenu } from './WorkspacesMenu';

beforeAll(() => initLanguage('uk'));

let view: Rendered | undefined;
const tab = (id: string, hostId: string): Tab => ({ id, hostId, status: 'connected', attempt: 0, sftpOpen: false });
const ws = (id: string, name: string, hostIds: string[]): Workspace => ({ id, name, tabs: hostIds.map((hostId) => ({ hostId })), active: 0, split: [] });
const button = () => view!.container.querySelector<HTMLButtonElement>('.ws-button')!;
const menu = () => view!.container.querySelector<HTMLElement>('.ws-menu');
const rowOf = (name: string) => [...view!.container.querySelectorAll<HTMLElement>('.ws-row')].find((r) => r.querySelector('.ws-name')?.textContent === name)!;
const click = (el: Element) => fire(el, mouse('click'));
const stored = () => (settingsStore.getState().workspaces as Workspace[]).map((w) => [w.id, w.name]);

async function answer(value: unknown): Promise<Omit<PromptRecord, 'resolve'>> {
  await vi.waitFor(() => expect(dialogStore.getState().prompts.length).toBeGreaterThan(0));
  const { resolve, ...shown } = dialogStore.getState().prompts[0];
  await act(async () => {
    (resolve as (v: unknown) => void)(value);
    dialogActions.resolvePrompt();
  });
  return shown;
}

beforeEach(() => {
  resetStores({ hosts: [hostRow('a'), hostRow('b')] });
  settingsStore.setState({ workspaces: [] });
});
afterEach(() => {
  view?.unmount();
  view = undefined;
});

describe('the workspaces menu', () => {
  it('explains itself while empty and offers saving only once tabs are open', () => {
    view = render(<WorkspacesMenu />);
    expect(button().title).toBe('Робочі простори: збережені набори вкладок');
    expect(menu()).toBeNull();
    click(button());
    expect(menu()!.textContent).toContain('Робочі простори');
    expect(menu()!.textContent).toContain('Потім усе відкривається одним кліком.');
    const save = menu()!.querySelector<HTMLButtonElement>('.ws-save')!;
    expect([save.textContent, save.disabled, save.title]).toEqual(['Зберегти поточні вкладки як…', true, 'Спершу відкрийте вкладки']);
    act(() => seedStores({ tabs: [tab('t1', 'a')], activeTabId: 't1' }));
    expect([save.disabled, save.title]).toEqual([false, '']);
  });

  it('lists the saved ones, and a click on a row closes the menu and opens its tabs', () => {
    settingsStore.setState({ workspaces: [ws('w1', 'Прод', ['a', 'b']), { id: 'bad', name: '', tabs: [] }] });
    view = render(<WorkspacesMenu />);
    click(button());
    expect([...menu()!.querySelectorAll('.ws-row')].map((r) => r.textContent)).toEqual(['Продвкладок: 2']);
    const open = rowOf('Прод').querySelector<HTMLElement>('.ws-open')!;
    expect(open.title).toBe('Відкрити вкладки «Прод»');
    // No replace button while no tab is open.
    expect([...rowOf('Прод').querySelectorAll('.ws-tool')].map((b) => b.getAttribute('aria-label'))).toEqual(['Перейменувати', 'Видалити']);
    click(open);
    expect(menu()).toBeNull();
    expect(tabStore.getState().tabs.map((t) => t.hostId)).toEqual(['a', 'b']);
  });

  it('renames with a trimmed name of at most 40 characters, and a blank answer changes nothing', async () => {
    settingsStore.setState({ workspaces: [ws('w1', 'Old', ['a'])] });
    view = render(<WorkspacesMenu />);
    click(button());
    click(rowOf('Old').querySelector('[aria-label="Перейменувати"]')!);
    expect(await answer('  ')).toMatchObject({ type: 'input', title: 'Перейменувати робочий простір', label: 'Назва', initial: 'Old', confirmLabel: 'Зберегти' });
    expect(stored()).toEqual([['w1', 'Old']]);
    click(rowOf('Old').querySelector('[aria-label="Перейменувати"]')!);
    await answer(`  ${'x'.repeat(50)}`);
    expect(stored()).toEqual([['w1', 'x'.repeat(40)]]);
  });

  it('deletes only after the danger confirmation', async () => {
    settingsStore.setState({ workspaces: [ws('w1', 'One', ['a']), ws('w2', 'Two', ['b'])] });
    view = render(<WorkspacesMenu />);
    click(button());
    click(rowOf('One').querySelector('[aria-label="Видалити"]')!);
    expect(await answer(false)).toMatchObject({
      type: 'confirm',
      title: 'Видалити «One»?',
      message: 'Видаляється лише збережений набір вкладок — хости й відкриті вкладки лишаються.',
      confirmLabel: 'Видалити',
      danger: true,
    });
    expect(stored()).toEqual([['w1', 'One'], ['w2', 'Two']]);
    click(rowOf('One').querySelector('[aria-label="Видалити"]')!);
    await answer(true);
    expect(stored()).toEqual([['w2', 'Two']]);
  });

  it('replaces a workspace with the open tabs from its row', async () => {
    settingsStore.setState({ workspaces: [ws('w1', 'One', ['b'])] });
    seedStores({ tabs: [tab('t1', 'a'), tab('t2', 'a')], activeTabId: 't2' });
    view = render(<WorkspacesMenu />);
    click(button());
    click(rowOf('One').querySelector('[aria-label="Замінити поточними вкладками"]')!);
    await vi.waitFor(() => expect((settingsStore.getState().workspaces as Workspace[])[0].tabs).toHaveLength(2));
    expect(settingsStore.getState().workspaces).toEqual([{ id: 'w1', name: 'One', tabs: [{ hostId: 'a' }, { hostId: 'a' }], active: 1, split: [] }]);
  });

  it('closes on Escape and on a press outside, and the button toggles it', () => {
    view = render(<WorkspacesMenu />);
    click(button());
    fire(window, key('Escape'));
    expect(menu()).toBeNull();
    click(button());
    fire(document.body, new MouseEvent('pointerdown', { bubbles: true }));
    expect(menu()).toBeNull();
    click(button());
    fire(button(), new MouseEvent('pointerdown', { bubbles: true }));
    click(button());
    expect(menu()).toBeNull();
  });

  it('saves the open tabs under a typed name from its last line', async () => {
    seedStores({ tabs: [tab('t1', 'a')], activeTabId: 't1' });
    view = render(<WorkspacesMenu />);
    click(button());
    click(menu()!.querySelector('.ws-save')!);
    expect(menu()).toBeNull();
    await answer('Бекапи');
    expect(stored()).toEqual([[expect.any(String), 'Бекапи']]);
  });
});
