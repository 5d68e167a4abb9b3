// The running language of the page: chosen once when the script loads and fixed until the next
// start. The user's choice lives in local storage under "zarn-lang"; without it the system's
// preferred languages decide.

export type UiLang = 'uk' | 'en';
export type LanguageChoice = UiLang | 'auto';

const STORAGE_KEY = 'zarn-lang';

/** The running language, "uk" or "en". Constant for the life of the page. */
export let UI_LANG: UiLang = 'uk';
/** The locale of every date, time and number a view formats. */
export let UI_LOCALE: 'uk-UA' | 'en-GB' = 'uk-UA';

/** The stored choice: "uk", "en", or "auto" when the key is absent, holds anything else or
 * the storage cannot be read. */
export function languageChoice(): LanguageChoice {
  try {
    const stored = globalThis.localStorage?.getItem(STORAGE_KEY);
    return stored === 'uk' || stored === 'en' ? stored : 'auto';
  } catch {
    return 'auto';
  }
}

/** Stores "uk" or "en", or removes the key for "auto". A storage failure is ignored. The running
 * language does not change until the next start. */
export function setLanguageChoice(choice: LanguageChoice): void {
  try {
    if (choice === 'auto') globalThis.localStorage?.removeItem(STORAGE_KEY);
    else globalThis.localStorage?.setItem(STORAGE_KEY, choice);
  } catch {
    // the picker notices the difference and tells the user
  }
}

export interface SystemLanguages {
  /** The preferred languages, most wanted first. */
  languages: readonly string[];
  /** The single preferred language, used when the list is empty. */
  language: string;
}

function browserLanguages(): SystemLanguages {
  const nav = globalThis.navigator;
  return { languages: nav?.languages ?? [], language: nav?.language ?? '' };
}

// "uk" or "ru" as a whole language subtag: uk, uk-UA, RU match; ukr does not.
const UKRAINIAN_OR_RUSSIAN = /^(?:uk|ru)(?![\p{L}\p{Nd}_])/iu;

/** The language the page runs in: the stored choice when it is "uk" or "en", otherwise
 * Ukrainian when any preferred system language is Ukrainian or Russian, else English. */
export function resolveLanguage(system: SystemLanguages = browserLanguages()): UiLang {
  const choice = languageChoice();
  if (choice !== 'auto') return choice;
  const list = system.languages.length > 0 ? system.languages : [system.language];
  return list.some((lang) => UKRAINIAN_OR_RUSSIAN.test(lang)) ? 'uk' : 'en';
}

/** Fixes the running language, its locale and the page's lang attribute. Runs once when this
 * module loads; tests call it again to run in a given language. */
export function initLanguage(lang: UiLang = resolveLanguage()): void {
  UI_LANG = lang;
  UI_LOCALE = lang === 'uk' ? 'uk-UA' : 'en-GB';
  if (typeof document !== 'undefined') document.documentElement.lang = lang;
}

initLanguage();
