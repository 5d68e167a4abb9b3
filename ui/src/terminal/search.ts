// The rules of the terminal's search bar: the starting text, the colours of the match marks
// and the counter.
import { tr } from '../i18n/tr';
import { mixColors, type Theme } from './themes';

export const SEARCH_HIGHLIGHT_LIMIT = 1000;
const MAX_START_TEXT = 200;

/** The search text the bar opens with: the selection's first line, trimmed, at most 200 characters. */
export function initialSearchText(selection: string): string {
  return (selection.split(/\r?\n|\r/)[0] ?? '').trim().slice(0, MAX_START_TEXT);
}

export interface SearchMarks {
  matchBackground: string;
  matchOverviewRuler: string;
  activeMatchBackground: string;
  activeMatchBorder: string;
  activeMatchColorOverviewRuler: string;
}

/** Marks in the colours of the theme chosen in the preferences. */
export function searchMarks(theme: Theme): SearchMarks {
  const bg = theme.term.background;
  const { warn, accent } = theme.ui;
  return {
    matchBackground: mixColors(bg, warn, 0.35),
    matchOverviewRuler: warn,
    activeMatchBackground: mixColors(bg, accent, 0.6),
    activeMatchBorder: accent,
    activeMatchColorOverviewRuler: accent,
  };
}

export function isValidRegex(text: string): boolean {
  try {
    new RegExp(text);
    return true;
  } catch {
    return false;
  }
}

export interface SearchState {
  text: string;
  regex: boolean;
  /** The last results, null before the first one. */
  results: { index: number; count: number } | null;
}

/** The counter beside the field, and whether it is drawn in the danger colour. */
export function searchCounter(s: SearchState): { text: string; danger: boolean } {
  if (s.text === '') return { text: '', danger: false };
  if (s.regex && !isValidRegex(s.text)) return { text: tr('Помилка у виразі'), danger: true };
  if (!s.results) return { text: '', danger: false };
  const { index, count } = s.results;
  if (count === 0) return { text: tr('Немає збігів'), danger: true };
  // The search add-on stops counting at its highlight limit, so reaching it means "more".
  if (index < 0 || count >= SEARCH_HIGHLIGHT_LIMIT) return { text: tr('понад {0}', SEARCH_HIGHLIGHT_LIMIT), danger: false };
  return { text: tr('{0} з {1}', index + 1, count), danger: false };
}
