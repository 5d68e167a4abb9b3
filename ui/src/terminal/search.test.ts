import { beforeAll, describe, expect, it } from 'vitest';
import { initLanguage } from '../i18n/tr';
import { initialSearchText, searchCounter, searchMarks } from './search';
import { mixColors, themeById } from './themes';

beforeAll(() => initLanguage('uk'));

describe('the search bar', () => {
  it('starts with the first line of the selection, trimmed, at most 200 characters', () => {
    expect(initialSearchText('  error: disk full \nnext line')).toBe('error: disk full');
    expect(initialSearchText('x'.repeat(300))).toHaveLength(200);
    expect(initialSearchText('')).toBe('');
  });

  it.each([
    [{ text: '', regex: false, results: { index: 0, count: 3 } }, { text: '', danger: false }],
    [{ text: '(', regex: true, results: null }, { text: 'Помилка у виразі', danger: true }],
    [{ text: '(', regex: false, results: null }, { text: '', danger: false }],
    [{ text: 'x', regex: false, results: { index: -1, count: 0 } }, { text: 'Немає збігів', danger: true }],
    [{ text: 'x', regex: false, results: { index: 1, count: 7 } }, { text: '2 з 7', danger: false }],
    [{ text: 'x', regex: false, results: { index: -1, count: 1000 } }, { text: 'понад 1000', danger: false }],
  ])('counter for %j', (state, counter) => {
    expect(searchCounter(state)).toEqual(counter);
  });

  it('marks matches in the warning colour and the current one in the accent colour', () => {
    const theme = themeById('tokyo-night');
    expect(searchMarks(theme)).toEqual({
      matchBackground: mixColors('#1a1b26', '#e0af68', 0.35),
      matchOverviewRuler: '#e0af68',
      activeMatchBackground: mixColors('#1a1b26', '#7aa2f7', 0.6),
      activeMatchBorder: '#7aa2f7',
      activeMatchColorOverviewRuler: '#7aa2f7',
    });
  });
});
