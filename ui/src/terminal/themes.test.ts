import { afterEach, describe, expect, it } from 'vitest';
import { tr } from '../i18n/tr';
import { settingsStore } from '../stores/settings';
import {
  BUILTIN_THEMES,
  MAX_CUSTOM_THEMES,
  PALETTE_KEYS,
  THEME_COLOR_KEYS,
  UI_COLOR_KEYS,
  allThemes,
  applyUiTheme,
  buildCustomTheme,
  canCreateCustomTheme,
  completeThemeColors,
  contrastRatio,
  findTheme,
  followUiTheme,
  highlightColors,
  isValidCustomTheme,
  mixColors,
  newCustomThemeId,
  newThemeDraft,
  normalizeHex,
  relativeLuminance,
  themeById,
  themeDraftFrom,
  themeForHost,
  withCustomTheme,
  withoutCustomTheme,
  type Theme,
  type ThemeColorKey,
} from './themes';

const tokyo = BUILTIN_THEMES[0];
const byId = (id: string) => BUILTIN_THEMES.find((t) => t.id === id)!;

function colorsWith(background: string): Record<ThemeColorKey, string> {
  return { ...completeThemeColors(tokyo), background };
}

function custom(id: string, extra: Partial<Theme> = {}): Theme {
  return { ...buildCustomTheme(id, 'T ' + id, tokyo, completeThemeColors(tokyo), '#7aa2f7'), ...extra };
}

afterEach(() => {
  settingsStore.getState().set({ themeId: 'tokyo-night', customThemes: [] });
});

describe('normalizeHex', () => {
  it.each([
    [' #ABC ', '#aabbcc'],
    ['#11223344', '#112233'],
    ['#A1B2C3', '#a1b2c3'],
    ['\t#0f0\n', '#00ff00'],
    ['112233', null],
    ['#12345', null],
    ['#1234', null],
    ['#gggggg', null],
    ['#1122334', null],
    ['', null],
    ['   ', null],
    [null, null],
    [undefined, null],
  ])('%j → %j', (input, expected) => {
    expect(normalizeHex(input)).toBe(expected);
  });
});

describe('colour maths', () => {
  it('mixes channel by channel, rounded and clamped', () => {
    expect(mixColors('#ffffff', '#000000', 0.035)).toBe('#f6f6f6');
    expect(mixColors('#000000', '#ffffff', 0.5)).toBe('#808080');
    expect(mixColors('#102030', '#102030', 0.7)).toBe('#102030');
    expect(mixColors('#000000', '#ffffff', 2)).toBe('#ffffff');
    expect(mixColors('#ff0000', '#00ff00', 0)).toBe('#ff0000');
  });

  it('computes luminance and contrast', () => {
    expect(relativeLuminance('#000000')).toBe(0);
    expect(relativeLuminance('#ffffff')).toBeCloseTo(1, 10);
    expect(contrastRatio('#000000', '#ffffff')).toBeCloseTo(21, 10);
    expect(contrastRatio('#ffffff', '#000000')).toBeCloseTo(21, 10);
    expect(contrastRatio('#777777', '#777777')).toBe(1);
  });
});

describe('built-in themes', () => {
  it('come in list order with tokyo-night first', () => {
    expect(BUILTIN_THEMES.map((t) => t.id)).toEqual([
      'tokyo-night',
      'dante-black',
      'zarn',
      'putty',
      'matrix',
      'catppuccin-latte',
    ]);
    expect(BUILTIN_THEMES.filter((t) => !t.dark).map((t) => t.id)).toEqual(['catppuccin-latte']);
  });

  it('carry all 18 interface and 21 terminal colours', () => {
    for (const theme of BUILTIN_THEMES) {
      expect(Object.keys(theme.ui).sort()).toEqual([...UI_COLOR_KEYS].sort());
      expect(Object.keys(theme.term)).toHaveLength(21);
      for (const c of Object.values(theme.ui)) expect(c).toMatch(/^#[0-9a-f]{6}$/);
      for (const c of Object.values(theme.term)) expect(normalizeHex(c)).not.toBeNull();
    }
    expect(byId('dante-black').term.selectionBackground).toBe('#21b5684d');
  });
});

describe('custom themes', () => {
  it('derives a light theme from a white background', () => {
    const t = buildCustomTheme('custom-w', '  Light  ', tokyo, colorsWith('#ffffff'), '#7aa2f7');
    expect(t.dark).toBe(false);
    expect(t.name).toBe('Light');
    expect(t.ui.bg).toBe('#ffffff');
    expect(t.ui['bg-deep']).toBe('#ffffff');
    expect(t.ui.panel).toBe('#f6f6f6');
    expect(t.ui.fg).toBe('#262626');
    expect(t.term.cursorAccent).toBe('#ffffff');
  });

  it('derives a dark theme from a black background', () => {
    const t = buildCustomTheme('custom-d', 'Dark', byId('putty'), colorsWith('#000000'), '#7aa2f7');
    expect(t.dark).toBe(true);
    expect(t.ui['bg-deep']).toBe('#000000');
    expect(t.ui.panel).toBe(mixColors('#000000', '#ffffff', 0.035));
    expect(t.ui.fg).toBe(mixColors('#000000', '#ffffff', 0.86));
    expect(t.cursorStyle).toBe('block');
  });

  it('takes the status colours from the terminal palette', () => {
    const colors = completeThemeColors(tokyo);
    const t = buildCustomTheme('custom-p', 'P', tokyo, colors, '#7aa2f7');
    expect(t.ui.cyan).toBe(colors.cyan);
    expect(t.ui.ok).toBe(colors.green);
    expect(t.ui.danger).toBe(colors.red);
    expect(t.ui.warn).toBe(colors.yellow);
    expect(t.ui.violet).toBe(colors.magenta);
    expect(t.ui.orange).toBe(mixColors(colors.red, colors.yellow, 0.5));
    expect(t.cursorStyle).toBeUndefined();
    expect(isValidCustomTheme(t)).toBe(true);
  });

  it('picks the text colour on the accent by contrast', () => {
    const bg = '#ffffff';
    const yellow = buildCustomTheme('custom-y', 'Y', tokyo, colorsWith(bg), '#ffff00');
    expect(yellow.ui['on-accent']).toBe(mixColors(bg, '#000000', 0.6));
    const blue = buildCustomTheme('custom-b', 'B', tokyo, colorsWith(bg), '#0000ff');
    expect(blue.ui['on-accent']).toBe('#ffffff');
  });

  it('names an unnamed theme "Моя тема"', () => {
    expect(buildCustomTheme('custom-n', '   ', tokyo, colorsWith('#000000'), '#7aa2f7').name).toBe(
      tr('Моя тема'),
    );
  });

  it('completes colours without alpha and fills in missing ones', () => {
    expect(completeThemeColors(byId('dante-black')).selectionBackground).toBe('#21b568');
    const bare = { ...tokyo, term: { background: '#000000', foreground: '#ffffff' } } as unknown as Theme;
    const colors = completeThemeColors(bare);
    expect(Object.keys(colors)).toEqual([...THEME_COLOR_KEYS]);
    expect(colors.selectionBackground).toBe('#404040');
    expect(colors.cursor).toBe('#808080');
    for (const key of PALETTE_KEYS) expect(colors[key]).toBe('#808080');
  });

  it('starts drafts from a theme', () => {
    const draft = themeDraftFrom(byId('zarn'), undefined, 'X');
    expect(draft).toMatchObject({ name: 'X', accent: '#f2b56b' });
    expect(draft.base.id).toBe('zarn');
    expect('id' in draft).toBe(false);
    expect(themeDraftFrom(tokyo, 'custom-a', 'A').id).toBe('custom-a');
    expect(newThemeDraft(tokyo).name).toBe(tr('Моя тема'));
    expect(newThemeDraft(custom('custom-a')).name).toBe(tr('{0} (копія)', 'T custom-a'));
  });

  it.each<[string, unknown]>([
    ['upper-case id', { ...custom('custom-a'), id: 'custom-Abc' }],
    ['no prefix', { ...custom('custom-a'), id: 'mine' }],
    ['id too long', { ...custom('custom-a'), id: 'custom-' + 'a'.repeat(41) }],
    ['short colour', { ...custom('custom-a'), ui: { ...custom('custom-a').ui, bg: '#fff' } }],
    ['no name', { ...custom('custom-a'), name: 3 }],
    ['no term', { ...custom('custom-a'), term: undefined }],
    ['no foreground', { ...custom('custom-a'), term: { background: '#000000' } }],
    ['not an object', 'custom-a'],
    ['null', null],
  ])('rejects a stored theme with %s', (_, value) => {
    expect(isValidCustomTheme(value)).toBe(false);
  });

  it('accepts an id of 40 characters', () => {
    expect(isValidCustomTheme(custom('custom-' + 'a-0'.repeat(13) + 'z'))).toBe(true);
  });

  it('makes ids of the custom form', () => {
    expect(newCustomThemeId()).toMatch(/^custom-[0-9a-f]{8}$/);
  });
});

describe('the cap of custom themes', () => {
  const thirty = Array.from({ length: MAX_CUSTOM_THEMES }, (_, i) => custom(`custom-${i}`));

  it('allows creating below 30 and not at 30', () => {
    expect(canCreateCustomTheme(thirty.slice(1))).toBe(true);
    expect(canCreateCustomTheme(thirty)).toBe(false);
    // invalid elements do not count
    expect(canCreateCustomTheme([...thirty.slice(1), { id: 'junk' }])).toBe(true);
  });

  it('reads the preference by default', () => {
    settingsStore.getState().set({ customThemes: thirty });
    expect(canCreateCustomTheme()).toBe(false);
  });

  it('refuses a 31st theme but still saves edits in place', () => {
    expect(withCustomTheme(thirty, custom('custom-new'))).toBeNull();
    const edited = custom('custom-7', { name: 'Edited' });
    const saved = withCustomTheme(thirty, edited)!;
    expect(saved).toHaveLength(30);
    expect(saved[7]).toBe(edited);
    expect(saved[6]).toBe(thirty[6]);
  });

  it('appends below the cap and removes by id, leaving invalid entries alone', () => {
    const junk = { id: 'JUNK' };
    const list = withCustomTheme([junk], custom('custom-a'))!;
    expect(list.map((t) => (t as Theme).id)).toEqual(['JUNK', 'custom-a']);
    expect(withoutCustomTheme(list, 'custom-a')).toEqual([junk]);
  });
});

describe('lookup', () => {
  const mine = custom('custom-mine');

  it.each<[string | null | undefined, unknown[], string]>([
    ['zarn', [], 'zarn'],
    ['dracula', [], 'zarn'],
    ['catppuccin-latte', [], 'catppuccin-latte'],
    ['custom-mine', [mine], 'custom-mine'],
    ['custom-gone', [mine], 'tokyo-night'],
    ['custom-Mine', [{ ...mine, id: 'custom-Mine' }], 'tokyo-night'],
    ['custom-mine', [{ ...mine, ui: { ...mine.ui, bg: '#fff' } }], 'tokyo-night'],
    ['nonsense', [], 'tokyo-night'],
    ['', [], 'tokyo-night'],
    [null, [], 'tokyo-night'],
    [undefined, [], 'tokyo-night'],
  ])('themeById(%j) → %s', (id, stored, expected) => {
    expect(themeById(id, stored).id).toBe(expected);
  });

  it('prefers built-in themes over a custom theme of the same id', () => {
    expect(findTheme('zarn', [{ ...mine, id: 'zarn' }])).toBe(byId('zarn'));
  });

  it('reads the preference when no list is given', () => {
    settingsStore.getState().set({ customThemes: [mine] });
    expect(themeById('custom-mine')).toEqual(mine);
    expect(allThemes().map((t) => t.id)).toEqual([...BUILTIN_THEMES.map((t) => t.id), 'custom-mine']);
  });

  it('lists valid custom themes after the built-in ones, in stored order', () => {
    const b = custom('custom-b');
    const list = allThemes([b, { id: 'bad' }, mine]);
    expect(list.slice(6).map((t) => t.id)).toEqual(['custom-b', 'custom-mine']);
  });

  it('gives a host its own theme only when that id resolves', () => {
    settingsStore.getState().set({ themeId: 'matrix', customThemes: [mine] });
    expect(themeForHost('custom-mine').id).toBe('custom-mine');
    expect(themeForHost('dracula').id).toBe('zarn');
    expect(themeForHost('custom-deleted').id).toBe('matrix');
    expect(themeForHost(null).id).toBe('matrix');
  });

  it('gives the highlighter its colours', () => {
    expect(highlightColors(tokyo)).toEqual({
      red: '#f7768e',
      orange: '#ff9e64',
      yellow: '#e0af68',
      green: '#9ece6a',
      cyan: '#7dcfff',
      blue: '#7aa2f7',
      magenta: '#bb9af7',
      bg: '#1a1b26',
    });
  });
});

describe('applyUiTheme', () => {
  afterEach(() => {
    document.documentElement.removeAttribute('style');
  });

  it('writes one CSS variable per interface colour and the colour scheme', () => {
    const root = document.documentElement;
    applyUiTheme(byId('catppuccin-latte'));
    for (const key of UI_COLOR_KEYS) {
      expect(root.style.getPropertyValue(`--color-${key}`)).toBe(byId('catppuccin-latte').ui[key]);
    }
    expect(root.style.colorScheme).toBe('light');
    applyUiTheme(tokyo);
    expect(root.style.getPropertyValue('--color-bg')).toBe('#1a1b26');
    expect(root.style.colorScheme).toBe('dark');
  });

  it('clears variables a custom theme lacks', () => {
    const root = document.documentElement;
    applyUiTheme(tokyo);
    const { orange: _dropped, ...rest } = tokyo.ui;
    applyUiTheme({ ...tokyo, ui: rest as Theme['ui'] });
    expect(root.style.getPropertyValue('--color-orange')).toBe('');
    expect(root.style.getPropertyValue('--color-bg')).toBe('#1a1b26');
  });

  it('follows themeId and customThemes', () => {
    const root = document.documentElement;
    const stop = followUiTheme();
    expect(root.style.getPropertyValue('--color-accent')).toBe('#7aa2f7');
    settingsStore.getState().set({ themeId: 'dracula' });
    expect(root.style.getPropertyValue('--color-accent')).toBe('#f2b56b');
    const mine = custom('custom-x', { ui: { ...tokyo.ui, accent: '#123456' } });
    settingsStore.getState().set({ themeId: 'custom-x' });
    expect(root.style.getPropertyValue('--color-accent')).toBe('#7aa2f7');
    settingsStore.getState().set({ customThemes: [mine] });
    expect(root.style.getPropertyValue('--color-accent')).toBe('#123456');
    stop();
    settingsStore.getState().set({ themeId: 'matrix' });
    expect(root.style.getPropertyValue('--color-accent')).toBe('#123456');
  });
});
