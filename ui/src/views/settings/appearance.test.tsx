import { act } from 'react';
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { initLanguage } from '../../i18n/tr';
import { resetStores } from '../../test/stores';
import { defaultSettings, settingsStore } from '../../stores/settings';
import { buildCustomTheme, completeThemeColors, themeById, type Theme } from '../../terminal/themes';
import { PromptHost } from '../dialogs/PromptHost';
import { render, type Rendered } from '../../test/render';
import { dialogStore } from '../../stores/dialogs';
import { signInStore } from '../../stores/signin';
import { fakeBackEnd } from '../../test/bridge';
import { refreshUserFonts, userFontsStore } from '../../terminal/userFonts';
import { FontPicker } from './FontPicker';
import { ThemePicker } from './ThemePicker';

let view: Rendered;
beforeAll(() => initLanguage('uk'));
beforeEach(() => {
  settingsStore.setState(defaultSettings());
  resetStores();
});
afterEach(() => view?.unmount());

const custom = (id: string, name: string, background = '#202020'): Theme => {
  const base = themeById('zarn');
  return buildCustomTheme(id, name, base, { ...completeThemeColors(base), background }, '#ff9900');
};
const q = <T extends Element = HTMLElement>(sel: string) => view.container.querySelector<T>(sel);
const buttonNamed = (text: string) => [...view.container.querySelectorAll('button')].find((b) => b.textContent === text);
const cards = () =>
  [...view.container.querySelectorAll('.theme-card')].map((c) => [
    c.getAttribute('data-theme'),
    c.querySelector('.theme-card-check') ? '✓' : c.querySelector('.theme-card-tag')?.textContent,
  ]);
// React listens to input events; set the value the way typing does.
function type(input: HTMLInputElement, value: string) {
  const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!;
  act(() => {
    setter.call(input, value);
    input.dispatchEvent(new Event('input', { bubbles: true }));
  });
}
const field = (label: string) => q<HTMLInputElement>(`input[aria-label="${label}"]`)!;

describe('ThemePicker', () => {
  it('shows the built-in themes and the valid custom ones with their labels; a click chooses', () => {
    settingsStore.setState({
      customThemes: [custom('custom-a1', 'Моя'), { ...custom('custom-B', 'Велика літера') }, { id: 'custom-x', name: 'Без кольорів' }],
      themeId: 'dracula',
    });
    view = render(<ThemePicker />);
    expect(cards()).toEqual([
      ['tokyo-night', 'темна'],
      ['dante-black', 'темна'],
      ['zarn', '✓'],
      ['putty', 'темна'],
      ['matrix', 'темна'],
      ['catppuccin-latte', 'світла'],
      ['custom-a1', 'своя'],
    ]);
    act(() => q('[data-theme="catppuccin-latte"]')!.click());
    expect(settingsStore.getState().themeId).toBe('catppuccin-latte');
    expect(q('[data-theme="catppuccin-latte"]')!.className).toContain('theme-card-chosen');
  });

  it('with 30 custom themes there is no create button, but editing still opens', () => {
    settingsStore.setState({ customThemes: Array.from({ length: 30 }, (_, i) => custom(`custom-t${i}`, `T${i}`)) });
    view = render(<ThemePicker />);
    expect(buttonNamed('Створити тему')).toBeUndefined();
    act(() => q('button[aria-label="Змінити тему «T3»"]')!.click());
    expect(field('Назва теми').value).toBe('T3');
    expect(buttonNamed('Зберегти')).toBeDefined();
  });

  it('deleting the chosen custom theme asks, removes it and goes back to the default theme', async () => {
    settingsStore.setState({ customThemes: [custom('custom-a1', 'Моя')], themeId: 'custom-a1' });
    view = render(
      <>
        <ThemePicker />
        <PromptHost />
      </>,
    );
    act(() => q('button[aria-label="Видалити тему «Моя»"]')!.click());
    expect(q('[role="dialog"] h2')?.textContent).toBe('Видалити тему «Моя»?');
    const confirm = [...view.container.querySelectorAll<HTMLButtonElement>('[role="dialog"] button')].find((b) => b.textContent === 'Видалити')!;
    expect(confirm.className).toContain('z-btn-danger');
    await act(async () => confirm.click());
    expect(settingsStore.getState()).toMatchObject({ customThemes: [], themeId: 'tokyo-night' });
  });

  it.each([
    ['signed out: nothing is promised to sync', null, 'Тему для окремого хоста — у вікні хоста.', 'Хости з цією темою покажуть тему з налаштувань.'],
    [
      'signed in: the themes sync',
      { email: 'ann@example.invalid', name: null },
      "Свої теми синхронізуються між вашими комп'ютерами. Тему для окремого хоста — у вікні хоста.",
      "Тема зникне на всіх ваших комп'ютерах (синхронізується разом із налаштуваннями). Хости з цією темою покажуть тему з налаштувань.",
    ],
  ])('%s', (_, account, note, question) => {
    signInStore.setState({ account });
    settingsStore.setState({ customThemes: [custom('custom-a1', 'Моя')] });
    view = render(
      <>
        <ThemePicker />
        <PromptHost />
      </>,
    );
    expect(q('.settings-note')!.textContent).toBe(note);
    act(() => q('button[aria-label="Видалити тему «Моя»"]')!.click());
    expect(q('[role="dialog"]')!.textContent).toContain(question);
    expect(q('[role="dialog"]')!.textContent!.includes('синхронізується')).toBe(account !== null);
  });
});

describe('ThemeEditor', () => {
  it('a new theme starts from the current one; a colour code applies once it reads as a colour', () => {
    settingsStore.setState({ themeId: 'putty' });
    view = render(<ThemePicker />);
    act(() => buttonNamed('Створити тему')!.click());
    expect(field('Назва теми').value).toBe('Моя тема');
    const bg = field('Фон, код кольору');
    expect(bg.value).toBe('#000000');
    type(bg, '#ABC');
    expect(field('Фон').value).toBe('#aabbcc');
    type(bg, '#12');
    expect(bg.className).toContain('te-code-bad');
    expect(field('Фон').value).toBe('#aabbcc');
    act(() => bg.dispatchEvent(new FocusEvent('focusout', { bubbles: true })));
    expect(bg.value).toBe('#aabbcc');
  });

  it('warns about low contrast without blocking; saving a new theme appends it and turns it on', () => {
    vi.spyOn(crypto, 'randomUUID').mockReturnValue('0123abcd-0000-4000-8000-000000000000');
    view = render(<ThemePicker />);
    act(() => buttonNamed('Створити тему')!.click());
    type(field('Текст, код кольору'), '#202430');
    expect(q('[role="alert"]')?.textContent).toBe('Текст погано видно на такому фоні — зробіть їх контрастнішими.');
    type(field('Назва теми'), 'x'.repeat(50));
    expect(field('Назва теми').value).toHaveLength(40);
    act(() => buttonNamed('Зберегти й увімкнути')!.click());
    const s = settingsStore.getState();
    expect(s.themeId).toBe('custom-0123abcd');
    expect(s.customThemes).toHaveLength(1);
    expect(s.customThemes[0]).toMatchObject({ id: 'custom-0123abcd', name: 'x'.repeat(40), dark: true });
    expect(q('.theme-editor')).toBeNull();
    vi.restoreAllMocks();
  });

  it('"Взяти кольори з" takes another theme’s colours and keeps the name; an edit replaces in place', () => {
    settingsStore.setState({ customThemes: [custom('custom-a1', 'Перша'), custom('custom-b2', 'Друга')], themeId: 'tokyo-night' });
    view = render(<ThemePicker />);
    act(() => q('button[aria-label="Змінити тему «Перша»"]')!.click());
    const select = q<HTMLSelectElement>('.theme-editor select')!;
    act(() => {
      select.value = 'catppuccin-latte';
      select.dispatchEvent(new Event('change', { bubbles: true }));
    });
    expect([field('Назва теми').value, field('Фон').value]).toEqual(['Перша', '#eff1f5']);
    act(() => buttonNamed('Зберегти')!.click());
    const list = settingsStore.getState().customThemes as Theme[];
    expect(list.map((t) => [t.id, t.name, t.term.background, t.dark])).toEqual([
      ['custom-a1', 'Перша', '#eff1f5', false],
      ['custom-b2', 'Друга', '#202020', true],
    ]);
    expect(settingsStore.getState().themeId).toBe('custom-a1');
  });
});

describe('FontPicker', () => {
  it('marks the chosen font, labels the system font, and a click loads the face before choosing it', async () => {
    settingsStore.setState({ fontId: 'user-gone' });
    const load = vi.fn(async () => []);
    Object.defineProperty(document, 'fonts', { value: { load }, configurable: true });
    view = render(<FontPicker />);
    const tags = [...view.container.querySelectorAll('.font-card')].map((c) => [
      c.getAttribute('data-font'),
      c.querySelector('.theme-card-check') ? '✓' : c.querySelector('.theme-card-tag')?.textContent,
    ]);
    expect(tags).toEqual([
      ['ubuntu-mono', '✓'],
      ['jetbrains-mono', ''],
      ['fira-code', ''],
      ['cascadia-mono', ''],
      ['source-code-pro', ''],
      ['consolas', 'системний'],
    ]);
    await act(async () => q('[data-font="fira-code"]')!.click());
    expect(load.mock.calls.map((c) => (c as unknown[])[0])).toEqual(['400 14px "Fira Code"', '700 14px "Fira Code"']);
    expect(settingsStore.getState().fontId).toBe('fira-code');
  });

  it('size stays within 10 to 24; the line height moves in steps of 0.05 from 1 to 1.6', () => {
    settingsStore.setState({ fontSize: 23, lineHeight: 1 });
    view = render(<FontPicker />);
    act(() => buttonNamed('Більше')!.click());
    expect(settingsStore.getState().fontSize).toBe(24);
    expect(buttonNamed('Більше')!.disabled).toBe(true);
    const slider = q<HTMLInputElement>('input[type="range"]')!;
    expect([slider.min, slider.max, slider.step]).toEqual(['1', '1.6', '0.05']);
    type(slider, '1.35');
    expect(settingsStore.getState().lineHeight).toBe(1.35);
    expect(view.container.textContent).toContain('1.35');
  });

  describe('user fonts', () => {
    const settle = () => act(() => new Promise((r) => setTimeout(r, 0)));
    let list: { id: string; name: string; ext: string }[];
    let calls: [string, Record<string, unknown>][];
    beforeEach(() => {
      list = [{ id: '0a1b2c3d', name: 'Моя Моно', ext: 'woff2' }];
      calls = [];
      userFontsStore.setState({ list: [], loaded: new Set() });
      vi.stubGlobal('FontFace', class { constructor(readonly family: string) {} async load() { return this; } });
      Object.defineProperty(document, 'fonts', { value: { load: async () => [], add: () => undefined }, configurable: true });
    });
    afterEach(() => vi.unstubAllGlobals());
    const backEnd = (importAnswer: (path: unknown) => unknown, chosen: string | null = '/home/u/Моя Моно.ttf') =>
      fakeBackEnd(
        Object.fromEntries(
          Object.entries({
            fonts_list: () => list,
            font_data: () => new Uint8Array([1, 2, 3, 4]),
            font_delete: (a: Record<string, unknown>): null => {
              list = list.filter((f) => f.id !== a.id);
              return null;
            },
            font_import: (a: Record<string, unknown>) => importAnswer(a.path),
            'plugin:dialog|open': () => chosen,
          }).map(([cmd, r]) => [cmd, (a: Record<string, unknown>) => (calls.push([cmd, a]), r(a))]),
        ),
      );
    const addButton = () => buttonNamed('Додати шрифт з файлу…')!;

    it('"Додати шрифт з файлу…" asks for one font file, imports it and makes it the chosen font', async () => {
      backEnd(() => {
        list = [...list, { id: 'deadbeef', name: 'Нова', ext: 'ttf' }];
        return list[1];
      });
      await refreshUserFonts();
      view = render(<FontPicker />);
      await act(async () => addButton().click());
      await settle();
      expect(calls[1]).toEqual([
        'plugin:dialog|open',
        { options: { title: 'Оберіть файл шрифту', multiple: false, directory: false, filters: [{ name: 'Шрифти', extensions: ['ttf', 'otf', 'woff', 'woff2'] }] } },
      ]);
      expect(calls[2]).toEqual(['font_import', { path: '/home/u/Моя Моно.ttf' }]);
      expect(settingsStore.getState().fontId).toBe('user-deadbeef');
      const userCards = [...view.container.querySelectorAll('.font-card')].slice(6).map((c) => [
        c.getAttribute('data-font'),
        c.querySelector('.theme-card-check') ? '✓' : c.querySelector('.theme-card-tag')?.textContent,
      ]);
      expect(userCards).toEqual([['user-0a1b2c3d', 'свій'], ['user-deadbeef', '✓']]);
      expect((q<HTMLElement>('[data-font="user-deadbeef"] .font-sample')!).style.fontFamily).toContain('Zarn User deadbeef');
      expect(addButton().disabled).toBe(false);
    });

    it.each([
      ['a refused file', () => Promise.reject({ kind: 'invalid', message: 'Файл шрифту завеликий (до 30 МБ)' }), '/f.ttf', ['Файл шрифту завеликий (до 30 МБ)']],
      ['a cancelled dialog', () => null, null, []],
    ])('%s: nothing is chosen, a refusal shows as an error toast', async (_, answer, chosen, toasts) => {
      backEnd(answer, chosen);
      view = render(<FontPicker />);
      await act(async () => addButton().click());
      await settle();
      expect(dialogStore.getState().toasts.filter((t) => t.tone === 'error').map((t) => t.text)).toEqual(toasts);
      expect(settingsStore.getState().fontId).toBe('ubuntu-mono');
      expect(calls.some(([c]) => c === 'font_import')).toBe(chosen !== null);
    });

    it('deleting the chosen user font asks first, then falls back to the first built-in font', async () => {
      backEnd(() => null);
      settingsStore.setState({ fontId: 'user-0a1b2c3d' });
      await refreshUserFonts();
      view = render(
        <>
          <FontPicker />
          <PromptHost />
        </>,
      );
      const del = q<HTMLButtonElement>('button[aria-label="Видалити шрифт «Моя Моно»"]')!;
      expect(del.title).toBe('Видалити');
      act(() => del.click());
      expect(q('[role="dialog"] h2')?.textContent).toBe('Видалити шрифт «Моя Моно»?');
      const confirm = [...view.container.querySelectorAll<HTMLButtonElement>('[role="dialog"] button')].find((b) => b.textContent === 'Видалити')!;
      expect(confirm.className).toContain('z-btn-danger');
      await act(async () => confirm.click());
      await settle();
      expect(calls.filter(([c]) => c === 'font_delete')).toEqual([['font_delete', { id: '0a1b2c3d' }]]);
      expect(settingsStore.getState().fontId).toBe('ubuntu-mono');
      expect(view.container.querySelector('[data-font^="user-"]')).toBeNull();
    });
  });
});
