// The language picker shows the stored choice as the chosen button and moves it at once on a
// click; a fixed language other than the running one asks for a restart.
import { act } from 'react';
import { afterEach, beforeAll, describe, expect, it } from 'vitest';
import { render, type Rendered } from '../test/render';
import { LanguagePicker } from './LanguagePicker';
import { initLanguage } from './tr';

let view: Rendered;
beforeAll(() => initLanguage('uk'));
afterEach(() => {
  view.unmount();
  localStorage.removeItem('zarn-lang');
});

const shown = () =>
  [...view.container.querySelectorAll<HTMLButtonElement>('.setting-seg button')].map((b) => [b.textContent, b.getAttribute('aria-pressed'), b.classList.contains('setting-seg-on')]);
const notice = () => view.container.querySelector('.language-picker-notice')?.textContent ?? null;

describe('LanguagePicker', () => {
  it.each([
    ['no stored choice', null, 0],
    ['Ukrainian stored', 'uk', 1],
    ['English stored', 'en', 2],
  ])('%s: that button is the chosen one', (_, stored, index) => {
    if (stored) localStorage.setItem('zarn-lang', stored);
    view = render(<LanguagePicker />);
    expect(shown().map(([, pressed, on]) => [pressed, on])).toEqual([0, 1, 2].map((i) => (i === index ? ['true', true] : ['false', false])));
  });

  it('moves the chosen button at once and stores the choice', () => {
    view = render(<LanguagePicker />);
    act(() => [...view.container.querySelectorAll<HTMLButtonElement>('.setting-seg button')][2].click());
    expect(shown()).toEqual([['Автоматично', 'false', false], ['Українська', 'false', false], ['English', 'true', true]]);
    expect(localStorage.getItem('zarn-lang')).toBe('en');
    expect(notice()).toBe('Мову буде змінено після перезапуску Zarn');
  });
});
