import { afterEach, describe, expect, it } from 'vitest';
import { UI_LOCALE, initLanguage, languageChoice, resolveLanguage, setLanguageChoice } from './language';

afterEach(() => localStorage.clear());

describe('language choice', () => {
  const table: [string | null, string[], string, 'uk' | 'en'][] = [
    // stored, system languages, single system language, running language
    [null, ['ru-RU', 'en-US'], '', 'uk'],
    [null, ['en-US', 'uk'], '', 'uk'],
    [null, ['de-DE'], '', 'en'],
    [null, ['ukr', 'rus-RU'], '', 'en'],
    [null, ['RU'], '', 'uk'],
    [null, [], 'uk-UA', 'uk'],
    [null, [], '', 'en'],
    ['xx', ['de-DE'], '', 'en'],
    ['xx', ['uk-UA'], '', 'uk'],
    ['en', ['ru-RU', 'uk-UA'], '', 'en'],
    ['uk', ['de-DE'], '', 'uk'],
  ];
  it.each(table)('stored %j with %j (%j) runs in %s', (stored, languages, language, expected) => {
    if (stored !== null) localStorage.setItem('zarn-lang', stored);
    expect(resolveLanguage({ languages, language })).toBe(expected);
  });

  it('stores a fixed choice and removes the key for automatic', () => {
    setLanguageChoice('en');
    expect(localStorage.getItem('zarn-lang')).toBe('en');
    expect(languageChoice()).toBe('en');
    setLanguageChoice('auto');
    expect(localStorage.getItem('zarn-lang')).toBeNull();
    expect(languageChoice()).toBe('auto');
  });

  it('sets the locale and the page language with the running language', () => {
    initLanguage('en');
    expect(UI_LOCALE).toBe('en-GB');
    expect(document.documentElement.lang).toBe('en');
    initLanguage('uk');
    expect(UI_LOCALE).toBe('uk-UA');
    expect(document.documentElement.lang).toBe('uk');
  });
});
