import { act } from 'react';
import { afterEach, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { initLanguage } from '../../i18n/tr';
import { hostRow } from '../../test/hosts';
import { dialogActions, dialogStore } from '../../stores/dialogs';
import { settingsStore } from '../../stores/settings';
import { tabStore } from '../../stores/tabStore';
import type { Tab } from '../../stores/tabs';
import { pageState, resetStores } from '../../test/stores';
import { render, type Rendered } from '../../test/render';
import { PaneArea } from './PaneArea';
import { TabStrip } from './TabStrip';

const tab = (id: string, fields: Partial<Tab> = {}): Tab => ({ id, hostId: 'h', status: 'connected', attempt: 0, sftpOpen: false, ...fields });
let view: Rendered;

beforeAll(() => initLanguage('uk'));
beforeEach(() => {
  resetStores({ tabs: ['a', 'b', 'c'].map((id) => tab(id)), activeTabId: 'a' });
  view = render(<><TabStrip /><PaneArea /></>);
});
afterEach(() => view.unmount());

const press = (el: Element, init: MouseEventInit) =>
  act(() => void el.dispatchEvent(new MouseEvent('mousedown', { bubbles: true, ...init })));
// Answers the question standing first; what it said.
const answer = async (yes: boolean) => {
  const prompt = dialogStore.getState().prompts[0] as { title: string; message: string; resolve: (v: boolean) => void };
  await act(async () => {
    prompt.resolve(yes);
    dialogActions.resolvePrompt();
  });
  return `${prompt.title} ${prompt.message}`;
};
const tabEl = (i: number) => view.container.querySelectorAll('[role="tab"]')[i];

describe('TabStrip with PaneArea', () => {
  it('Ctrl + click splits the screen beside the active tab; a middle press closes a tab once asked', async () => {
    press(tabEl(2), { button: 0, ctrlKey: true });
    expect(pageState()).toMatchObject({ split: ['a', 'c'], activeTabId: 'c' });
    const pane = (id: string) => view.container.querySelector<HTMLElement>(`[data-tab="${id}"]`)!;
    expect([pane('a').style.left, pane('c').style.left, pane('b').style.display]).toEqual(['0%', '50%', 'none']);
    expect(view.container.textContent).toContain('Ввід у всі');
    press(tabEl(1), { button: 1 });
    expect(await answer(false)).toBe('Закрити вкладку? Відкриті підключення (1) буде закрито.');
    expect(tabStore.getState().tabs.map((t) => t.id)).toEqual(['a', 'b', 'c']);
    press(tabEl(1), { button: 1 });
    await answer(true);
    expect(tabStore.getState().tabs.map((t) => t.id)).toEqual(['a', 'c']);
    // A tab whose session has ended goes at once.
    act(() => tabStore.setState({ tabs: tabStore.getState().tabs.map((t) => (t.id === 'c' ? { ...t, status: 'closed' } : t)) }));
    press(tabEl(1), { button: 1 });
    expect(tabStore.getState().tabs.map((t) => t.id)).toEqual(['a']);
    expect(dialogStore.getState().prompts).toEqual([]);
  });
});

describe('the tab menu', () => {
  const menuOn = (i: number) => {
    act(() => void tabEl(i).dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: 5000, clientY: 5000 })));
    return document.querySelector<HTMLElement>('.tab-menu');
  };
  const entries = () => [...document.querySelectorAll<HTMLButtonElement>('.tab-menu button')].map((b) => `${b.textContent}${b.disabled ? ' (off)' : ''}`);
  const pick = (text: string) =>
    act(() => [...document.querySelectorAll<HTMLButtonElement>('.tab-menu button')].find((b) => b.textContent?.startsWith(text))!.click());

  it('opens at the pointer inside the window, makes the tab active and offers the entries that fit it', () => {
    const menu = menuOn(1);
    expect(menu).not.toBeNull();
    expect([menu!.style.left, menu!.style.top]).toEqual([`${window.innerWidth - 270}px`, `${window.innerHeight - 200}px`]);
    expect(pageState().activeTabId).toBe('b');
    expect(entries()).toEqual(['Журнали цього хоста', 'Ще одна вкладка цього хоста', 'Вимкнути підсвітку в цій вкладці', 'Закрити вкладкуCtrl+Shift+W', 'Закрити інші вкладки']);
    act(() => void window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true })));
    expect(document.querySelector('.tab-menu')).toBeNull();
  });

  it('runs its entries: logs, another tab, closing the others and then this one', async () => {
    menuOn(0);
    pick('Журнали цього хоста');
    expect(pageState().logs).toEqual({ open: true, hostId: 'h' });
    expect(document.querySelector('.tab-menu')).toBeNull();
    menuOn(0);
    pick('Ще одна вкладка');
    expect(pageState().tabs.map((t) => t.hostId)).toEqual(['h', 'h', 'h', 'h']);
    menuOn(1);
    pick('Закрити інші');
    // One question for all of them, counting the live ones.
    expect(await answer(true)).toBe('Закрити вкладки? Відкриті підключення (3) буде закрито.');
    expect(pageState().tabs.map((t) => t.id)).toEqual(['b']);
    menuOn(0);
    expect(entries()).toContain('Закрити інші вкладки (off)');
    pick('Закрити вкладку');
    await answer(true);
    expect(pageState().tabs).toEqual([]);
  });

  it('switches highlighting off and on for this tab only, while the preference is on', () => {
    menuOn(0);
    pick('Вимкнути підсвітку');
    expect(pageState().tabs.map((t) => t.noHighlight ?? false)).toEqual([true, false, false]);
    menuOn(0);
    pick('Увімкнути підсвітку виводу');
    expect(pageState().tabs[0].noHighlight).toBe(false);
    settingsStore.getState().set({ highlight: false });
    menuOn(0);
    expect(entries().some((e) => e.includes('підсвіт'))).toBe(false);
    settingsStore.getState().set({ highlight: true });
  });

  it('offers a tab with or without the agent the host runs', () => {
    // The strip alone: the panes would start terminals for a saved host.
    view.unmount();
    resetStores({ hosts: [hostRow('h', { ai: { agent: 'claude' } })], tabs: [tab('a', { agent: true }), tab('p')], activeTabId: 'a' });
    view = render(<TabStrip />);
    menuOn(0);
    expect(entries()).toContain('Нова вкладка без агента');
    pick('Нова вкладка без агента');
    expect(pageState().tabs.at(-1)?.agent).toBeFalsy();
    menuOn(1);
    expect(entries()).toContain('Нова вкладка з агентом');
    pick('Нова вкладка з агентом');
    expect(pageState().tabs.at(-1)?.agent).toBe(true);
  });
});
