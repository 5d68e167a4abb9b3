// Terminal fonts: the shipped families, the registry that joins them with the user's imported
// fonts, the CSS font-family text the terminals use, and loading a face before it is measured.

// The shipped faces, bundled into the program: weights 400 and 700, every subset the family
// has, WOFF2 with a WOFF fallback. Nothing is fetched from the network.
import '@fontsource/ubuntu-mono/400.css';
import '@fontsource/ubuntu-mono/700.css';
import '@fontsource/jetbrains-mono/400.css';
import '@fontsource/jetbrains-mono/700.css';
import '@fontsource/fira-code/400.css';
import '@fontsource/fira-code/700.css';
import '@fontsource/cascadia-mono/400.css';
import '@fontsource/cascadia-mono/700.css';
import '@fontsource/source-code-pro/400.css';
import '@fontsource/source-code-pro/700.css';

export interface FontEntry {
  /** A built-in id, or "user-" followed by the imported font's id. */
  id: string;
  name: string;
  /** The CSS font family. */
  family: string;
  /** Shipped with the program (false for the system font and for user fonts). */
  bundled: boolean;
  user: boolean;
}

// The first entry is the default and the fallback.
export const BUILTIN_FONTS: readonly FontEntry[] = [
  { id: 'ubuntu-mono', name: 'Ubuntu Mono', family: 'Ubuntu Mono', bundled: true, user: false },
  { id: 'jetbrains-mono', name: 'JetBrains Mono', family: 'JetBrains Mono', bundled: true, user: false },
  { id: 'fira-code', name: 'Fira Code', family: 'Fira Code', bundled: true, user: false },
  { id: 'cascadia-mono', name: 'Cascadia Mono', family: 'Cascadia Mono', bundled: true, user: false },
  { id: 'source-code-pro', name: 'Source Code Pro', family: 'Source Code Pro', bundled: true, user: false },
  // The Windows system font: listed, never shipped, so there is nothing to load.
  { id: 'consolas', name: 'Consolas', family: 'Consolas', bundled: false, user: false },
];

export const DEFAULT_FONT_ID = 'ubuntu-mono';
export const USER_FONT_PREFIX = 'user-';
/** Fired when a user font became usable: open terminals set their font family again. */
export const FONT_READY_EVENT = 'zarn-font-ready';

/** Monospace text of the interface itself (not of the terminals). */
export const UI_MONO_STACK = '"JetBrains Mono", "Cascadia Mono", Consolas, monospace';

// ---- Seam for imported fonts -------------------------------------------------------------------

/**
 * Where the user's imported fonts come from: the user-fonts store (userFonts.ts) plugs itself
 * in here with `setUserFontSource`; without it there are none.
 */
export interface UserFontSource {
  /** Registry entries of the imported fonts, in list order. */
  list(): readonly FontEntry[];
  /** Puts the entry's font face into the document; may reject. */
  load(entry: FontEntry): Promise<void>;
}

const NO_USER_FONTS: UserFontSource = {
  list: () => [],
  load: async () => {},
};

let userFontSource: UserFontSource = NO_USER_FONTS;

/** Installs the provider of imported fonts; null goes back to "no imported fonts". */
export function setUserFontSource(source: UserFontSource | null): void {
  userFontSource = source ?? NO_USER_FONTS;
}

// ---- Lookup ------------------------------------------------------------------------------------

/** Built-in fonts, then the imported ones. */
export function allFonts(): FontEntry[] {
  return [...BUILTIN_FONTS, ...userFontSource.list()];
}

/** The font an id names; an unknown id (for example a user font this computer lacks) is the default. */
export function fontById(id: string | null | undefined): FontEntry {
  return (
    BUILTIN_FONTS.find((f) => f.id === id) ??
    userFontSource.list().find((f) => f.id === id) ??
    BUILTIN_FONTS[0]
  );
}

/** The terminals' CSS font-family: the font, then fallbacks for glyphs it lacks. */
export function fontFamilyStack(id: string | null | undefined): string {
  return `"${fontById(id).family}", "Cascadia Mono", Consolas, monospace`;
}

/**
 * Makes the font usable before a terminal measures its cells. Never rejects: a font that
 * fails to load leaves the fallbacks of the family stack in use.
 */
export async function ensureFontLoaded(id: string | null | undefined): Promise<void> {
  const font = fontById(id);
  try {
    if (font.user) {
      await userFontSource.load(font);
    } else if (font.bundled) {
      // Faces declared in the stylesheet load lazily; asking for both weights now avoids a
      // re-measure when the first bold text appears.
      const fonts = globalThis.document?.fonts;
      if (!fonts) return;
      await Promise.all([
        fonts.load(`400 14px "${font.family}"`),
        fonts.load(`700 14px "${font.family}"`),
      ]);
    }
  } catch {
    // swallowed on purpose, see above
  }
}

/** The interface's own faces that the first frame of the main layout draws with. */
export const START_UI_FACES = ['400 13px Inter', '600 13px Inter'] as const;

/**
 * What the page loads before its first frame: the chosen terminal font (as ensureFontLoaded)
 * and the interface's faces of the first frame, side by side. Never rejects.
 */
export async function loadStartFonts(id: string | null | undefined): Promise<void> {
  const fonts = globalThis.document?.fonts;
  const ui = START_UI_FACES.map((face) => (fonts ? fonts.load(face).catch(() => undefined) : undefined));
  await Promise.all([ensureFontLoaded(id), ...ui]);
}

// ---- Size and line height ----------------------------------------------------------------------

export const FONT_SIZE_MIN = 10;
export const FONT_SIZE_MAX = 24;
export const LINE_HEIGHT_MIN = 1;
export const LINE_HEIGHT_MAX = 1.6;
export const LINE_HEIGHT_STEP = 0.05;

/** The font size one step (`delta` of +1 or −1) from `size`, held within 10 to 24. */
export function stepFontSize(size: number, delta: number): number {
  return Math.min(FONT_SIZE_MAX, Math.max(FONT_SIZE_MIN, Math.round(size + delta)));
}

/** A line height on the slider's grid: 1 to 1.6 in steps of 0.05. */
export function clampLineHeight(value: number): number {
  if (!Number.isFinite(value)) return LINE_HEIGHT_MIN;
  const steps = Math.round((value - LINE_HEIGHT_MIN) / LINE_HEIGHT_STEP);
  const snapped = Math.round((LINE_HEIGHT_MIN + steps * LINE_HEIGHT_STEP) * 100) / 100;
  return Math.min(LINE_HEIGHT_MAX, Math.max(LINE_HEIGHT_MIN, snapped));
}
