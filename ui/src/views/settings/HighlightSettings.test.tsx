// The highlighting settings: the switch, the kinds, own rules added with Enter or refused with
// their error, and the preview of the sample text.
import { act } from 'react';
import { afterEach, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { initLanguage } from '../../i18n/tr';
import { settingsStore } from '../../stores/settings';
import { render, type Rendered } from '../../test/render';
import { HighlightSettings } from './HighlightSettings';

beforeAll(() => initLanguage('uk'));

let view: Rendered;
const q = <T extends Element = HTMLElement>(sel: string) => view.container.querySelector<T>(sel);
const click = (el: Element | null) => act(() => void (el as HTMLElement).click());
function type(el: HTMLInputElement, value: string) {
  act(() => {
    Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!.call(el, value);
    el.dispatchEvent(new Event('input', { bubbles: true }));
  });
}

beforeEach(() => {
  settingsStore.getState().set({ highlight: true, hlRules: [], hlOff: [], themeId: 'tokyo-night' });
  view = render(<HighlightSettings />);
});
afterEach(() => view.unmount());

describe('highlighting settings', () => {
  it('shows the kinds only while on, and a kind chip switches the kind', () => {
    expect([...view.container.querySelectorAll('[data-hl-kind]')].map((e) => e.getAttribute('data-hl-kind'))).toEqual(['error', 'warn', 'ok', 'ip', 'url']);
    click(q('[data-hl-kind="ip"]'));
    expect(settingsStore.getState().hlOff).toEqual(['ip']);
    expect(q('[data-hl-kind="ip"]')?.getAttribute('aria-pressed')).toBe('false');
    click(q('[data-hl-kind="ip"]'));
    expect(settingsStore.getState().hlOff).toEqual([]);
    click(q('.setting-switch'));
    expect(settingsStore.getState().highlight).toBe(false);
    expect(q('[data-hl-kind]')).toBeNull();
  });

  it('adds an own rule with Enter, refuses one that matches nothing but the empty text, and previews', () => {
    click(q('.hl-more'));
    const field = q<HTMLInputElement>('input[aria-label="Що підсвічувати"]')!;
    // The sample's "error" is red at first.
    expect(q('[data-hl-preview] [data-hl-color="red"]')?.textContent).toBe('error');
    type(field, 'prod, error');
    // Typed, the rule comes first in the preview.
    expect(q('[data-hl-preview] [data-hl-color="orange"]')?.textContent).toBe('error');
    act(() => void field.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true })));
    expect(settingsStore.getState().hlRules).toMatchObject([{ pattern: 'prod, error', regex: false, color: 'orange', enabled: true }]);
    expect(field.value).toBe('');
    expect(q('.hl-more')?.textContent).toBe('Свої правила (1) і перевірка…');

    click(q('button[title="Регулярний вираз"]'));
    type(field, 'x?');
    expect(q('.hl-new + .hl-error')?.textContent).toBe('Правило збігається з порожнім рядком');
    expect([...view.container.querySelectorAll<HTMLButtonElement>('.hl-new button')].find((b) => b.textContent === 'Додати')?.disabled).toBe(true);

    click(q('button[aria-label="Видалити правило «prod, error»"]'));
    expect(settingsStore.getState().hlRules).toEqual([]);
  });

  it('refuses what its matcher cannot run, typed or restored, with a text of its own', () => {
    const restored = { id: 'r1', pattern: '(a)\\1', regex: true, caseSensitive: false, color: 'red', background: false, enabled: true };
    act(() => settingsStore.getState().set({ hlRules: [restored] }));
    click(q('.hl-more'));
    expect(q('[data-hl-rule="r1"] .hl-error')?.textContent).toBe('Посилання назад і перевірки довкола в правилах не підтримуються');
    click(q('button[title="Регулярний вираз"]'));
    type(q<HTMLInputElement>('input[aria-label="Що підсвічувати"]')!, 'error(?!s)');
    expect(q('.hl-new + .hl-error')?.textContent).toBe('Посилання назад і перевірки довкола в правилах не підтримуються');
    expect([...view.container.querySelectorAll<HTMLButtonElement>('.hl-new button')].find((b) => b.textContent === 'Додати')?.disabled).toBe(true);
  });
});
