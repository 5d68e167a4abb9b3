// The output search bar over a real terminal widget: the counter while typing, Enter and
// Shift+Enter, a broken expression, Escape, the text offered again on the next opening, and
// the marks in the colours of the terminal's own theme.
import { act } from 'react';
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import type { HostRow } from '../../api/records';
import { initLanguage } from '../../i18n/tr';
import { settingsStore } from '../../stores/settings';
import { fakeBackEnd } from '../../test/bridge';
import { fire, key, render, type Rendered } from '../../test/render';
import { resetStores } from '../../test/stores';
import { installTerminalDom } from '../../test/terminalDom';
import { startTab } from '../../test/terminalTab';
import type { TerminalController } from '../../terminal/controller';
import { SearchBar } from './SearchBar';
import { searchMarks } from '../../terminal/search';
import { themeById } from '../../terminal/themes';

beforeAll(() => {
  initLanguage('uk');
  installTerminalDom();
});

const WEB: HostRow = {
  id: 'h-web', name: 'web', hostname: 'web.example', port: 22, username: 'anna', group_id: null, color: '',
  auth_type: 'password', key_path: null, has_secret: true, created_at: 0, jump_host_id: null, kind: 'ssh',
  serial: null, agent_forward: false, theme_id: 'matrix',
};

let controller: TerminalController;
let view: Rendered | null = null;

beforeEach(() => {
  resetStores({ hosts: [WEB] });
  settingsStore.getState().set({ themeId: 'tokyo-night' });
  fakeBackEnd({});
  controller = startTab('h-web');
});
afterEach(() => {
  view?.unmount();
  view = null;
  controller.dispose();
});

const output = (text: string) => new Promise<void>((res) => controller.term.write(text, res));
const field = () => view!.container.querySelector<HTMLInputElement>('.term-search-input')!;
const counter = () => view!.container.querySelector('.term-search-count')!;
const settle = () => act(() => new Promise((r) => setTimeout(r, 0)));

function open() {
  controller.openSearch();
  const s = controller.view.getState().search;
  view?.unmount();
  view = render(<SearchBar controller={controller} seed={s.seed} focusToken={s.focusToken} />);
}
async function typeInto(text: string) {
  const set = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!;
  act(() => {
    set.call(field(), text);
    field().dispatchEvent(new Event('input', { bubbles: true }));
  });
  await settle();
}

describe('the output search bar', () => {
  it('counts back from the end, steps with Enter and Shift+Enter, and flags a broken expression', async () => {
    await output('disk error one\r\nok\r\ndisk error two\r\nerror three\r\n');
    open();
    expect(field().placeholder).toBe('Пошук у виводі');
    await typeInto('error');
    expect(counter().textContent).toBe('3 з 3');
    fire(field(), key('Enter'));
    await settle();
    expect(counter().textContent).toBe('2 з 3');
    fire(field(), key('Enter', { shiftKey: true }));
    await settle();
    expect(counter().textContent).toBe('3 з 3');
    await typeInto('nothing here');
    expect(counter().textContent).toBe('Немає збігів');

    const regex = view!.container.querySelector<HTMLButtonElement>('button[title="Регулярний вираз"]')!;
    fire(regex, new MouseEvent('click', { bubbles: true }));
    await typeInto('(');
    expect([counter().textContent, counter().classList.contains('term-search-bad')]).toEqual(['Помилка у виразі', true]);
    const titles = [...view!.container.querySelectorAll('button')].map((b) => [b.textContent, b.title]);
    expect(titles).toEqual([
      ['Aa', 'Враховувати регістр'],
      ['.*', 'Регулярний вираз'],
      ['↑', 'Попередній (Enter)'],
      ['↓', 'Наступний (Shift+Enter)'],
      ['×', 'Закрити (Esc)'],
    ]);
  });

  it('Escape closes and clears; the next opening offers the same text unless something is selected', async () => {
    await output('alpha beta\r\n');
    open();
    await typeInto('beta');
    expect(controller.term.hasSelection()).toBe(true);
    fire(field(), key('Escape'));
    expect(controller.view.getState().search.open).toBe(false);
    expect(controller.term.hasSelection()).toBe(false);

    open();
    expect(field().value).toBe('beta');
    controller.closeSearch('beta');
    controller.term.select(0, controller.term.buffer.active.baseY + controller.term.buffer.active.cursorY - 1, 5);
    open();
    expect(field().value).toBe('alpha');
  });

  it("marks matches in the colours of the tab's own theme", async () => {
    await output('one x two x\r\n');
    const colours = new Set<string | undefined>();
    const register = controller.term.registerDecoration.bind(controller.term);
    vi.spyOn(controller.term, 'registerDecoration').mockImplementation((o) => (colours.add(o.backgroundColor), register(o)));
    open();
    await typeInto('x');
    const marks = searchMarks(themeById('matrix'));
    expect(marks.matchBackground).not.toBe(searchMarks(themeById('tokyo-night')).matchBackground);
    expect([...colours].sort()).toEqual([marks.activeMatchBackground, marks.matchBackground].sort());
  });
});
