// Translate and format: the one operation every user-facing text passes through. Texts are
// written in Ukrainian; in English the table supplies the English text. Values are filled in
// after the lookup and are not translated themselves: a caller whose value is a Ukrainian text
// passes tr of it.
import { UI_LANG } from './language';
import { fillPlaceholders, translateText, type PlaceholderValue } from './textTable';

export function tr(text: string, ...values: PlaceholderValue[]): string {
  return fillPlaceholders(UI_LANG === 'uk' ? text : translateText(text), values);
}

export { UI_LANG, UI_LOCALE, initLanguage, languageChoice, resolveLanguage, setLanguageChoice } from './language';
export type { LanguageChoice, SystemLanguages, UiLang } from './language';
export { fillPlaceholders, translateText, TEXT_TABLE, TEXT_PATTERNS } from './textTable';
export type { PlaceholderValue } from './textTable';

// One Ukrainian text can stand for two English ones ("Вийти" leaves a team and signs out;
// "Завантаження…" downloads and loads). Where it does, the caller names the sense it means.
const SENSES: ReadonlyMap<string, string> = new Map([
  ['sign-out\u0000Вийти', 'Sign out'],
  ['loading\u0000Завантаження…', 'Loading…'],
]);

export function trAs(sense: 'sign-out' | 'loading', text: string, ...values: PlaceholderValue[]): string {
  const english = UI_LANG === 'uk' ? undefined : SENSES.get(`${sense}\u0000${text}`);
  return english === undefined ? tr(text, ...values) : fillPlaceholders(english, values);
}
