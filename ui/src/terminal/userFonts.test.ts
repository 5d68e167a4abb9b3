import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { defaultSettings, settingsStore } from '../stores/settings';
import { fakeBackEnd } from '../test/bridge';
import { FONT_READY_EVENT, fontById, fontFamilyStack } from './fonts';
import { loadUserFont, refreshUserFonts, userFontsStore } from './userFonts';

// The document's font set and FontFace as far as the store uses them.
const added: { family: string; bytes: unknown }[] = [];
let failLoad = false;
class FakeFontFace {
  constructor(readonly family: string, readonly bytes: unknown) {}
  async load() {
    if (failLoad) throw new Error('broken');
    return this;
  }
}

beforeEach(() => {
  added.length = 0;
  failLoad = false;
  settingsStore.setState(defaultSettings());
  userFontsStore.setState({ list: [], loaded: new Set() });
  vi.stubGlobal('FontFace', FakeFontFace);
  Object.defineProperty(document, 'fonts', {
    value: { add: (f: FakeFontFace) => added.push({ family: f.family, bytes: f.bytes }), load: async () => [] },
    configurable: true,
  });
});
afterEach(() => vi.unstubAllGlobals());

const BYTES = new Uint8Array([0x77, 0x4f, 0x46, 0x32]);

describe('user fonts', () => {
  it('lists the fonts as registry entries and loads the chosen one once before telling the terminals', async () => {
    const calls = fakeBackEnd({
      fonts_list: () => [{ id: '0a1b2c3d', name: 'Mono Ж', ext: 'woff2' }],
      font_data: (a) => (a.id === '0a1b2c3d' ? BYTES : Promise.reject({ kind: 'not_found', message: 'шрифт' })),
    });
    settingsStore.setState({ fontId: 'user-0a1b2c3d' });
    const ready = vi.fn();
    window.addEventListener(FONT_READY_EVENT, ready);
    await refreshUserFonts();
    window.removeEventListener(FONT_READY_EVENT, ready);
    expect(userFontsStore.getState().list).toEqual([
      { id: 'user-0a1b2c3d', name: 'Mono Ж', family: 'Zarn User 0a1b2c3d', bundled: false, user: true },
    ]);
    expect(added).toEqual([{ family: 'Zarn User 0a1b2c3d', bytes: BYTES }]);
    expect(ready).toHaveBeenCalledTimes(1);
    expect(fontFamilyStack('user-0a1b2c3d')).toBe('"Zarn User 0a1b2c3d", "Cascadia Mono", Consolas, monospace');
    // Loaded once: a second use asks the back end nothing.
    await Promise.all([loadUserFont(fontById('user-0a1b2c3d')), loadUserFont(fontById('user-0a1b2c3d'))]);
    expect(calls.filter((c) => c === 'font_data')).toHaveLength(1);
  });

  it.each([
    ['the list fails', () => Promise.reject({ kind: 'connection', message: 'x' })],
    ['the chosen font is not on this computer', () => [{ id: 'ffffffff', name: 'Other', ext: 'ttf' }]],
  ])('%s: the chosen user font shows the first built-in font', async (_, list) => {
    fakeBackEnd({ fonts_list: list, font_data: () => BYTES });
    settingsStore.setState({ fontId: 'user-0a1b2c3d' });
    await refreshUserFonts();
    expect(fontById('user-0a1b2c3d').id).toBe('ubuntu-mono');
    expect(added).toEqual([]);
  });

  it('a face that does not load leaves the font unloaded and a later use tries again', async () => {
    const calls = fakeBackEnd({ fonts_list: () => [{ id: '0a1b2c3d', name: 'X', ext: 'ttf' }], font_data: () => BYTES });
    await refreshUserFonts();
    failLoad = true;
    await expect(loadUserFont(fontById('user-0a1b2c3d'))).rejects.toThrow('broken');
    expect(userFontsStore.getState().loaded.size).toBe(0);
    failLoad = false;
    await loadUserFont(fontById('user-0a1b2c3d'));
    expect(calls.filter((c) => c === 'font_data')).toHaveLength(2);
    expect(added.map((a) => a.family)).toEqual(['Zarn User 0a1b2c3d']);
  });
});
