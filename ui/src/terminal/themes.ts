// Colour themes: the built-in set, the user's own themes from the preferences, the colour
// maths that derives a whole theme from a few picked colours, and the CSS variables of the page.
import { tr } from '../i18n/tr';
import { settingsStore } from '../stores/settings';

export const UI_COLOR_KEYS = [
  'bg',
  'bg-deep',
  'panel',
  'raised',
  'line',
  'line-strong',
  'fg',
  'fg-dim',
  'muted',
  'faint',
  'accent',
  'on-accent',
  'cyan',
  'ok',
  'danger',
  'warn',
  'violet',
  'orange',
] as const;
export type UiColorKey = (typeof UI_COLOR_KEYS)[number];

export const BASE_COLOR_KEYS = ['background', 'foreground', 'cursor', 'selectionBackground'] as const;
export const PALETTE_KEYS = [
  'black',
  'red',
  'green',
  'yellow',
  'blue',
  'magenta',
  'cyan',
  'white',
  'brightBlack',
  'brightRed',
  'brightGreen',
  'brightYellow',
  'brightBlue',
  'brightMagenta',
  'brightCyan',
  'brightWhite',
] as const;
export type BaseColorKey = (typeof BASE_COLOR_KEYS)[number];
export type PaletteKey = (typeof PALETTE_KEYS)[number];
/** The 20 colours a user picks for a theme of their own. */
export type ThemeColorKey = BaseColorKey | PaletteKey;
export const THEME_COLOR_KEYS: readonly ThemeColorKey[] = [...BASE_COLOR_KEYS, ...PALETTE_KEYS];
export type TermColorKey = ThemeColorKey | 'cursorAccent';

export type CursorStyle = 'block' | 'bar';

export interface Theme {
  id: string;
  name: string;
  dark: boolean;
  /** Absent means "bar". */
  cursorStyle?: CursorStyle;
  ui: Record<UiColorKey, string>;
  /** Handed to the terminal widget as its colour theme. */
  term: Record<TermColorKey, string>;
}

/** The theme editor's working copy. */
export interface ThemeDraft {
  /** Absent for a theme not saved yet. */
  id?: string;
  name: string;
  /** Where the cursor style and the starting colours came from. */
  base: Theme;
  colors: Record<ThemeColorKey, string>;
  accent: string;
}

export const DEFAULT_THEME_ID = 'tokyo-night';
export const MAX_CUSTOM_THEMES = 30;
export const CUSTOM_THEME_PREFIX = 'custom-';
const CUSTOM_ID_RE = /^custom-[a-z0-9-]{1,40}$/;
const HEX6_RE = /^#[0-9a-fA-F]{6}$/;
// An early release called the "zarn" theme "dracula"; old preferences and hosts still say so.
const LEGACY_THEME_IDS: Readonly<Record<string, string>> = { dracula: 'zarn' };

// The first entry is the default and the fallback. The selection colour of dante-black is
// the only colour with an alpha byte (30 % opacity).
export const BUILTIN_THEMES: readonly Theme[] = [
  {
    id: 'tokyo-night',
    name: 'Tokyo Night',
    dark: true,
    ui: {
      bg: '#1a1b26',
      'bg-deep': '#16161e',
      panel: '#1f2335',
      raised: '#24283b',
      line: '#292e42',
      'line-strong': '#3b4261',
      fg: '#c0caf5',
      'fg-dim': '#a9b1d6',
      muted: '#737aa2',
      faint: '#565f89',
      accent: '#7aa2f7',
      'on-accent': '#16161e',
      cyan: '#7dcfff',
      ok: '#9ece6a',
      danger: '#f7768e',
      warn: '#e0af68',
      violet: '#bb9af7',
      orange: '#ff9e64',
    },
    term: {
      background: '#1a1b26',
      foreground: '#c0caf5',
      cursor: '#c0caf5',
      cursorAccent: '#1a1b26',
      selectionBackground: '#33467c',
      black: '#15161e',
      red: '#f7768e',
      green: '#9ece6a',
      yellow: '#e0af68',
      blue: '#7aa2f7',
      magenta: '#bb9af7',
      cyan: '#7dcfff',
      white: '#a9b1d6',
      brightBlack: '#414868',
      brightRed: '#f7768e',
      brightGreen: '#9ece6a',
      brightYellow: '#e0af68',
      brightBlue: '#7aa2f7',
      brightMagenta: '#bb9af7',
      brightCyan: '#7dcfff',
      brightWhite: '#c0caf5',
    },
  },
  {
    id: 'dante-black',
    name: 'Dante Black',
    dark: true,
    cursorStyle: 'block',
    ui: {
      bg: '#141729',
      'bg-deep': '#0f1120',
      panel: '#1a1d33',
      raised: '#222640',
      line: '#2a2e4a',
      'line-strong': '#393e5e',
      fg: '#e3e6f3',
      'fg-dim': '#b8bdd6',
      muted: '#7f86a8',
      faint: '#5b6285',
      accent: '#21b568',
      'on-accent': '#0f1120',
      cyan: '#43d1db',
      ok: '#21b568',
      danger: '#ff7375',
      warn: '#ffc15e',
      violet: '#d2549a',
      orange: '#ff9153',
    },
    term: {
      background: '#141729',
      foreground: '#21b568',
      cursor: '#21b568',
      cursorAccent: '#141729',
      selectionBackground: '#21b5684d',
      black: '#1f2340',
      red: '#ff7375',
      green: '#21b568',
      yellow: '#ffc15e',
      blue: '#6ba0c3',
      magenta: '#d2549a',
      cyan: '#43d1db',
      white: '#d4d8ea',
      brightBlack: '#555c80',
      brightRed: '#ff7375',
      brightGreen: '#3ddc84',
      brightYellow: '#ffd488',
      brightBlue: '#6ba0c3',
      brightMagenta: '#e57ab5',
      brightCyan: '#72e1e8',
      brightWhite: '#ffffff',
    },
  },
  {
    id: 'zarn',
    name: 'Zarn',
    dark: true,
    cursorStyle: 'bar',
    ui: {
      bg: '#0c0f14',
      'bg-deep': '#0a0d12',
      panel: '#121720',
      raised: '#161c26',
      line: '#252d3a',
      'line-strong': '#354052',
      fg: '#e4e8ef',
      'fg-dim': '#c4cbd6',
      muted: '#9aa4b4',
      faint: '#6b7586',
      accent: '#f2b56b',
      'on-accent': '#1a1206',
      cyan: '#7cc8e0',
      ok: '#8fd18f',
      danger: '#ff7a7a',
      warn: '#ecd27a',
      violet: '#b9a3f0',
      orange: '#f2956b',
    },
    term: {
      background: '#0a0d12',
      foreground: '#cfd6e2',
      cursor: '#f2b56b',
      cursorAccent: '#0a0d12',
      selectionBackground: '#2a3446',
      black: '#161c26',
      red: '#ff7a7a',
      green: '#8fd18f',
      yellow: '#f2b56b',
      blue: '#7fa7e8',
      magenta: '#c49bf0',
      cyan: '#7cc8e0',
      white: '#cfd6e2',
      brightBlack: '#5a6576',
      brightRed: '#ff9a9a',
      brightGreen: '#ade2ad',
      brightYellow: '#f7cc94',
      brightBlue: '#a3c1f0',
      brightMagenta: '#d6b8f6',
      brightCyan: '#a2daea',
      brightWhite: '#ffffff',
    },
  },
  {
    id: 'putty',
    name: 'PuTTY Classic',
    dark: true,
    cursorStyle: 'block',
    ui: {
      bg: '#0a0a0a',
      'bg-deep': '#000000',
      panel: '#161616',
      raised: '#222222',
      line: '#2e2e2e',
      'line-strong': '#444444',
      fg: '#e6e6e6',
      'fg-dim': '#c0c0c0',
      muted: '#8c8c8c',
      faint: '#666666',
      accent: '#55aaff',
      'on-accent': '#000000',
      cyan: '#55ffff',
      ok: '#55ff55',
      danger: '#ff5555',
      warn: '#ffff55',
      violet: '#ff55ff',
      orange: '#ffaa55',
    },
    term: {
      background: '#000000',
      foreground: '#bbbbbb',
      cursor: '#00ff00',
      cursorAccent: '#000000',
      selectionBackground: '#404040',
      black: '#000000',
      red: '#bb0000',
      green: '#00bb00',
      yellow: '#bbbb00',
      blue: '#0000bb',
      magenta: '#bb00bb',
      cyan: '#00bbbb',
      white: '#bbbbbb',
      brightBlack: '#555555',
      brightRed: '#ff5555',
      brightGreen: '#55ff55',
      brightYellow: '#ffff55',
      brightBlue: '#5555ff',
      brightMagenta: '#ff55ff',
      brightCyan: '#55ffff',
      brightWhite: '#ffffff',
    },
  },
  {
    id: 'matrix',
    name: 'Matrix',
    dark: true,
    cursorStyle: 'block',
    ui: {
      bg: '#020a04',
      'bg-deep': '#000000',
      panel: '#041208',
      raised: '#071a0c',
      line: '#0d2a14',
      'line-strong': '#14401f',
      fg: '#9dffb0',
      'fg-dim': '#6fdc86',
      muted: '#3fa357',
      faint: '#2a7a3c',
      accent: '#00ff41',
      'on-accent': '#000000',
      cyan: '#6dffb8',
      ok: '#00ff41',
      danger: '#ff4545',
      warn: '#d7ff3c',
      violet: '#8dffa0',
      orange: '#c6ff4a',
    },
    term: {
      background: '#000000',
      foreground: '#00ff41',
      cursor: '#00ff41',
      cursorAccent: '#000000',
      selectionBackground: '#0d3b19',
      black: '#000000',
      red: '#ff4545',
      green: '#00ff41',
      yellow: '#b6ff3a',
      blue: '#1fd655',
      magenta: '#6dff9e',
      cyan: '#00e5a0',
      white: '#9dffb0',
      brightBlack: '#1a5c2a',
      brightRed: '#ff6b6b',
      brightGreen: '#5cff7f',
      brightYellow: '#d7ff6e',
      brightBlue: '#3dff86',
      brightMagenta: '#9effbf',
      brightCyan: '#4dffc4',
      brightWhite: '#e0ffe6',
    },
  },
  {
    id: 'catppuccin-latte',
    name: 'Catppuccin Latte',
    dark: false,
    ui: {
      bg: '#eff1f5',
      'bg-deep': '#f8f9fb',
      panel: '#e6e9ef',
      raised: '#dce0e8',
      line: '#ccd0da',
      'line-strong': '#bcc0cc',
      fg: '#4c4f69',
      'fg-dim': '#5c5f77',
      muted: '#6c6f85',
      faint: '#8c8fa1',
      accent: '#1e66f5',
      'on-accent': '#ffffff',
      cyan: '#04a5e5',
      ok: '#40a02b',
      danger: '#d20f39',
      warn: '#df8e1d',
      violet: '#8839ef',
      orange: '#fe640b',
    },
    term: {
      background: '#eff1f5',
      foreground: '#4c4f69',
      cursor: '#dc8a78',
      cursorAccent: '#eff1f5',
      selectionBackground: '#bcc0cc',
      black: '#5c5f77',
      red: '#d20f39',
      green: '#40a02b',
      yellow: '#df8e1d',
      blue: '#1e66f5',
      magenta: '#ea76cb',
      cyan: '#179299',
      white: '#acb0be',
      brightBlack: '#6c6f85',
      brightRed: '#d20f39',
      brightGreen: '#40a02b',
      brightYellow: '#df8e1d',
      brightBlue: '#1e66f5',
      brightMagenta: '#ea76cb',
      brightCyan: '#179299',
      brightWhite: '#bcc0cc',
    },
  },
];

// ---- Colour maths ----------------------------------------------------------------------------

/** "#rrggbb" in lower case from "#rgb", "#rrggbb" or "#rrggbbaa" (alpha dropped), else null. */
export function normalizeHex(text: string | null | undefined): string | null {
  if (!text) return null;
  const t = text.trim().toLowerCase();
  if (/^#[0-9a-f]{3}$/.test(t)) return `#${t[1]}${t[1]}${t[2]}${t[2]}${t[3]}${t[3]}`;
  if (/^#[0-9a-f]{6}([0-9a-f]{2})?$/.test(t)) return t.slice(0, 7);
  return null;
}

// Unreadable colours count as black, so the maths never produces NaN channels.
function channels(color: string): [number, number, number] {
  const hex = normalizeHex(color) ?? '#000000';
  return [1, 3, 5].map((i) => parseInt(hex.slice(i, i + 2), 16)) as [number, number, number];
}

function toHex(channelValues: number[]): string {
  return (
    '#' +
    channelValues
      .map((v) => Math.round(Math.min(255, Math.max(0, v))).toString(16).padStart(2, '0'))
      .join('')
  );
}

/** `a` moved towards `b` by `t` (0 = a, 1 = b), channel by channel. */
export function mixColors(a: string, b: string, t: number): string {
  const ca = channels(a);
  const cb = channels(b);
  return toHex(ca.map((v, i) => v + (cb[i] - v) * t));
}

export function relativeLuminance(color: string): number {
  const [r, g, b] = channels(color).map((c) => {
    const v = c / 255;
    return v <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4;
  });
  return 0.2126 * r + 0.7152 * g + 0.0722 * b;
}

export function contrastRatio(a: string, b: string): number {
  const la = relativeLuminance(a);
  const lb = relativeLuminance(b);
  return (Math.max(la, lb) + 0.05) / (Math.min(la, lb) + 0.05);
}

// ---- Custom themes ---------------------------------------------------------------------------

function isRecord(v: unknown): v is Record<string, unknown> {
  return typeof v === 'object' && v !== null && !Array.isArray(v);
}

/** Whether a stored element may be shown and chosen. Invalid ones stay stored, unseen. */
export function isValidCustomTheme(v: unknown): v is Theme {
  if (!isRecord(v)) return false;
  if (typeof v.id !== 'string' || !CUSTOM_ID_RE.test(v.id)) return false;
  if (typeof v.name !== 'string') return false;
  const { ui, term } = v;
  if (!isRecord(ui) || !isRecord(term)) return false;
  if (!Object.values(ui).every((c) => typeof c === 'string' && HEX6_RE.test(c))) return false;
  return typeof term.background === 'string' && typeof term.foreground === 'string';
}

/** The valid custom themes of a stored list (the preference by default), in stored order. */
export function validCustomThemes(stored: readonly unknown[] = storedCustomThemes()): Theme[] {
  return stored.filter(isValidCustomTheme);
}

function storedCustomThemes(): readonly unknown[] {
  const list = settingsStore.getState().customThemes;
  return Array.isArray(list) ? list : [];
}

/** Whether another theme may be created; editing existing ones is always allowed. */
export function canCreateCustomTheme(stored: readonly unknown[] = storedCustomThemes()): boolean {
  return validCustomThemes(stored).length < MAX_CUSTOM_THEMES;
}

/** A fresh id for a new custom theme. */
export function newCustomThemeId(): string {
  return CUSTOM_THEME_PREFIX + crypto.randomUUID().slice(0, 8);
}

/**
 * The stored list with `theme` saved: an element with the same id is replaced in place, else
 * the theme is appended. Null when appending would pass the cap. Other elements, invalid ones
 * included, are kept as they are.
 */
export function withCustomTheme(stored: readonly unknown[], theme: Theme): unknown[] | null {
  const at = stored.findIndex((t) => isRecord(t) && t.id === theme.id);
  if (at >= 0) return stored.map((t, i) => (i === at ? theme : t));
  if (!canCreateCustomTheme(stored)) return null;
  return [...stored, theme];
}

/** The stored list without the theme of that id. */
export function withoutCustomTheme(stored: readonly unknown[], id: string): unknown[] {
  return stored.filter((t) => !(isRecord(t) && t.id === id));
}

/**
 * The 20 editable colours of a theme as "#rrggbb"; a missing or unreadable one is filled in
 * (selection from background and foreground, the rest grey). Alpha is dropped.
 */
export function completeThemeColors(theme: Theme): Record<ThemeColorKey, string> {
  const term = theme.term as Partial<Record<string, unknown>>;
  const read = (key: string) => (typeof term[key] === 'string' ? normalizeHex(term[key]) : null);
  const out = {} as Record<ThemeColorKey, string>;
  for (const key of THEME_COLOR_KEYS) {
    const value = read(key);
    if (value !== null) out[key] = value;
    else if (key === 'selectionBackground')
      out[key] = mixColors(read('background') ?? '#000000', read('foreground') ?? '#ffffff', 0.25);
    else out[key] = '#808080';
  }
  return out;
}

/** A whole theme from the picked colours: the interface colours are derived from background and accent. */
export function buildCustomTheme(
  id: string,
  name: string,
  base: Theme,
  colors: Record<ThemeColorKey, string>,
  accent: string,
): Theme {
  const a = colors.background;
  const dark = relativeLuminance(a) < 0.4;
  const s = dark ? '#ffffff' : '#000000';
  const toward = (t: number) => mixColors(a, s, t);
  const onAccent =
    contrastRatio(accent, '#000000') >= contrastRatio(accent, '#ffffff')
      ? mixColors(a, '#000000', 0.6)
      : '#ffffff';
  const theme: Theme = {
    id,
    name: name.trim() || tr('Моя тема'),
    dark,
    ui: {
      bg: a,
      'bg-deep': dark ? mixColors(a, '#000000', 0.25) : mixColors(a, '#ffffff', 0.4),
      panel: toward(0.035),
      raised: toward(0.07),
      line: toward(0.11),
      'line-strong': toward(0.2),
      fg: toward(dark ? 0.86 : 0.85),
      'fg-dim': toward(dark ? 0.72 : 0.7),
      muted: toward(0.5),
      faint: toward(0.34),
      accent,
      'on-accent': onAccent,
      cyan: colors.cyan,
      ok: colors.green,
      danger: colors.red,
      warn: colors.yellow,
      violet: colors.magenta,
      orange: mixColors(colors.red, colors.yellow, 0.5),
    },
    term: { ...colors, cursorAccent: a },
  };
  if (base.cursorStyle) theme.cursorStyle = base.cursorStyle;
  return theme;
}

export function themeDraftFrom(theme: Theme, id: string | undefined, name: string): ThemeDraft {
  const draft: ThemeDraft = {
    name,
    base: theme,
    colors: completeThemeColors(theme),
    accent: normalizeHex(theme.ui?.accent) ?? '#7aa2f7',
  };
  if (id !== undefined) draft.id = id;
  return draft;
}

/** The working copy "Створити тему" starts from: a copy of the current theme, not yet saved. */
export function newThemeDraft(current: Theme): ThemeDraft {
  const isCustom = current.id.startsWith(CUSTOM_THEME_PREFIX);
  return themeDraftFrom(current, undefined, isCustom ? tr('{0} (копія)', current.name) : tr('Моя тема'));
}

// ---- Lookup ----------------------------------------------------------------------------------

/** The theme an id names, or null when it names none (a deleted or invalid custom theme). */
export function findTheme(id: string | null | undefined, stored?: readonly unknown[]): Theme | null {
  if (!id) return null;
  const wanted = LEGACY_THEME_IDS[id] ?? id;
  const builtin = BUILTIN_THEMES.find((t) => t.id === wanted);
  if (builtin) return builtin;
  return validCustomThemes(stored).find((t) => t.id === wanted) ?? null;
}

/** The theme an id names, else the default theme. */
export function themeById(id: string | null | undefined, stored?: readonly unknown[]): Theme {
  return findTheme(id, stored) ?? BUILTIN_THEMES[0];
}

/** The theme of a terminal: the host's own when it resolves, else the preference's. */
export function themeForHost(hostThemeId: string | null | undefined, stored?: readonly unknown[]): Theme {
  return findTheme(hostThemeId, stored) ?? themeById(settingsStore.getState().themeId, stored);
}

export function allThemes(stored?: readonly unknown[]): Theme[] {
  return [...BUILTIN_THEMES, ...validCustomThemes(stored)];
}

export interface HighlightColors {
  red: string;
  orange: string;
  yellow: string;
  green: string;
  cyan: string;
  blue: string;
  magenta: string;
  bg: string;
}

/** The colours the output highlighter paints with. */
export function highlightColors(theme: Theme): HighlightColors {
  const { term, ui } = theme;
  return {
    red: term.red,
    orange: ui.orange,
    yellow: term.yellow,
    green: term.green,
    cyan: term.cyan,
    blue: term.blue,
    magenta: term.magenta,
    bg: term.background,
  };
}

// ---- The page --------------------------------------------------------------------------------

/** Writes the interface colours as "--color-<key>" on the document root, and the colour scheme. */
export function applyUiTheme(theme: Theme, root: HTMLElement = document.documentElement): void {
  const ui = theme.ui as Partial<Record<UiColorKey, string>>;
  for (const key of UI_COLOR_KEYS) {
    const value = ui[key];
    // A custom theme may lack a key; the stylesheet default shows instead of the last theme's.
    if (value) root.style.setProperty(`--color-${key}`, value);
    else root.style.removeProperty(`--color-${key}`);
  }
  root.style.colorScheme = theme.dark ? 'dark' : 'light';
}

/**
 * Applies the preference's theme now and again whenever `themeId` or `customThemes` change.
 * Returns the unsubscribe function.
 */
export function followUiTheme(root: HTMLElement = document.documentElement): () => void {
  const apply = () => {
    const { themeId, customThemes } = settingsStore.getState();
    applyUiTheme(themeById(themeId, customThemes), root);
  };
  apply();
  return settingsStore.subscribe((state, prev) => {
    if (state.themeId !== prev.themeId || state.customThemes !== prev.customThemes) apply();
  });
}
