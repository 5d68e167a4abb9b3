import { act } from 'react';
import { afterEach, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { initLanguage } from '../../i18n/tr';
import { tabStore } from '../../stores/tabStore';
import type { Tab } from '../../stores/tabs';
import { pageState, resetStores } from '../../test/stores';
import { render, type Rendered } from '../../test/render';
import { PaneArea } from './PaneArea';
import { TabStrip } from './TabStrip';

const tab = (id: string): Tab => ({ id, hostId: 'h', status: 'connected', attempt: 0, sftpOpen: false });
let view: Rendered;

beforeAll(() => initLanguage('uk'));
beforeEach(() => {
  resetStores({ tabs: ['a', 'b', 'c'].map(tab), activeTabId: 'a' });
  view = render(<><TabStrip /><PaneArea /></>);
});
afterEach(() => view.unmount());

const press = (el: Element, init: MouseEventInit) =>
  act(() => void el.dispatchEvent(new MouseEvent('mousedown', { bubbles: true, ...init })));
const tabEl = (i: number) => view.container.querySelectorAll('[role="tab"]')[i];

describe('TabStrip with PaneArea', () => {
  it('Ctrl + click splits the screen beside the active tab; a middle press closes a tab', () => {
    press(tabEl(2), { button: 0, ctrlKey: true });
    expect(pageState()).toMatchObject({ split: ['a', 'c'], activeTabId: 'c' });
    const pane = (id: string) => view.container.querySelector<HTMLElement>(`[data-tab="${id}"]`)!;
    expect([pane('a').style.left, pane('c').style.left, pane('b').style.display]).toEqual(['0%', '50%', 'none']);
    expect(view.container.textContent).toContain('Ввід у всі');
    press(tabEl(1), { button: 1 });
    expect(tabStore.getState().tabs.map((t) => t.id)).toEqual(['a', 'c']);
  });
});
