import { afterEach, describe, expect, it, vi } from 'vitest';
import {
  BUILTIN_FONTS,
  clampLineHeight,
  ensureFontLoaded,
  loadStartFonts,
  fontById,
  fontFamilyStack,
  allFonts,
  setUserFontSource,
  stepFontSize,
  type FontEntry,
} from './fonts';

const userFont: FontEntry = {
  id: 'user-0a1b2c3d',
  name: 'My Mono',
  family: 'Zarn User 0a1b2c3d',
  bundled: false,
  user: true,
};

function fakeFontSet(load: (font: string) => Promise<unknown>) {
  const fonts = { load: vi.fn(load) };
  Object.defineProperty(document, 'fonts', { value: fonts, configurable: true });
  return fonts;
}

afterEach(() => {
  setUserFontSource(null);
  Reflect.deleteProperty(document, 'fonts');
});

describe('font registry', () => {
  it('lists the built-in fonts in order, Ubuntu Mono first, Consolas not shipped', () => {
    expect(BUILTIN_FONTS.map((f) => [f.id, f.family, f.bundled])).toEqual([
      ['ubuntu-mono', 'Ubuntu Mono', true],
      ['jetbrains-mono', 'JetBrains Mono', true],
      ['fira-code', 'Fira Code', true],
      ['cascadia-mono', 'Cascadia Mono', true],
      ['source-code-pro', 'Source Code Pro', true],
      ['consolas', 'Consolas', false],
    ]);
  });

  it.each([
    ['fira-code', 'fira-code'],
    ['consolas', 'consolas'],
    ['user-0a1b2c3d', 'ubuntu-mono'],
    ['nonsense', 'ubuntu-mono'],
    ['', 'ubuntu-mono'],
    [null, 'ubuntu-mono'],
  ])('fontById(%j) without imported fonts → %s', (id, expected) => {
    expect(fontById(id).id).toBe(expected);
  });

  it('finds imported fonts once a source is installed', () => {
    setUserFontSource({ list: () => [userFont], load: async () => {} });
    expect(fontById('user-0a1b2c3d')).toBe(userFont);
    expect(allFonts().map((f) => f.id)).toEqual([...BUILTIN_FONTS.map((f) => f.id), userFont.id]);
  });

  it('builds the family stack with the fallbacks', () => {
    expect(fontFamilyStack('jetbrains-mono')).toBe('"JetBrains Mono", "Cascadia Mono", Consolas, monospace');
    expect(fontFamilyStack('user-missing')).toBe('"Ubuntu Mono", "Cascadia Mono", Consolas, monospace');
    setUserFontSource({ list: () => [userFont], load: async () => {} });
    expect(fontFamilyStack(userFont.id)).toBe('"Zarn User 0a1b2c3d", "Cascadia Mono", Consolas, monospace');
  });
});

describe('ensureFontLoaded', () => {
  it('loads both weights of a shipped font at 14 px', async () => {
    const fonts = fakeFontSet(async () => []);
    await ensureFontLoaded('source-code-pro');
    expect(fonts.load.mock.calls.map((c) => c[0])).toEqual([
      '400 14px "Source Code Pro"',
      '700 14px "Source Code Pro"',
    ]);
  });

  it('loads the default font for an unknown id', async () => {
    const fonts = fakeFontSet(async () => []);
    await ensureFontLoaded('user-notyet');
    expect(fonts.load).toHaveBeenCalledWith('400 14px "Ubuntu Mono"');
  });

  it('does nothing for the system font', async () => {
    const fonts = fakeFontSet(async () => []);
    await ensureFontLoaded('consolas');
    expect(fonts.load).not.toHaveBeenCalled();
  });

  it('swallows failures, and copes without a font set', async () => {
    fakeFontSet(async () => {
      throw new Error('broken');
    });
    await expect(ensureFontLoaded('fira-code')).resolves.toBeUndefined();
    Reflect.deleteProperty(document, 'fonts');
    await expect(ensureFontLoaded('fira-code')).resolves.toBeUndefined();
  });

  it('hands imported fonts to the source, failures swallowed', async () => {
    const load = vi.fn(async () => {
      throw new Error('bad file');
    });
    const fonts = fakeFontSet(async () => []);
    setUserFontSource({ list: () => [userFont], load });
    await expect(ensureFontLoaded(userFont.id)).resolves.toBeUndefined();
    expect(load).toHaveBeenCalledWith(userFont);
    expect(fonts.load).not.toHaveBeenCalled();
  });
});

describe('loadStartFonts', () => {
  it('asks for the terminal font and the first frame\'s interface faces together, failures swallowed', async () => {
    const asked: string[] = [];
    let release: () => void = () => {};
    const held = new Promise<void>((r) => (release = r));
    fakeFontSet(async (face: string) => {
      asked.push(face);
      if (face.includes('Inter') && face.startsWith('600')) throw new Error('no face');
      await held;
      return [];
    });
    let done = false;
    const started = loadStartFonts('fira-code').then(() => (done = true));
    await Promise.resolve();
    expect(asked.sort()).toEqual(['400 13px Inter', '400 14px "Fira Code"', '600 13px Inter', '700 14px "Fira Code"']);
    expect(done).toBe(false);
    release();
    await started;
    expect(done).toBe(true);
  });
});

describe('size and line height', () => {
  it.each([
    [15, 1, 16],
    [24, 1, 24],
    [10, -1, 10],
    [11, -1, 10],
    [30, -1, 24],
  ])('stepFontSize(%d, %d) → %d', (size, delta, expected) => {
    expect(stepFontSize(size, delta)).toBe(expected);
  });

  it.each([
    [1, 1],
    [0.9, 1],
    [1.6, 1.6],
    [2, 1.6],
    [1.23, 1.25],
    [1.1000000001, 1.1],
    [Number.NaN, 1],
  ])('clampLineHeight(%d) → %d', (value, expected) => {
    expect(clampLineHeight(value)).toBe(expected);
  });
});
