// The user's imported terminal fonts: the back end's list as registry entries, and each font's
// face put into the document the first time it is needed. The fonts registry (fonts.ts) reads
// them through the source installed here.
import { useStore } from 'zustand';
import { createStore } from 'zustand/vanilla';
import { api } from '../api/api';
import { settingsStore } from '../stores/settings';
import { ensureFontLoaded, FONT_READY_EVENT, setUserFontSource, USER_FONT_PREFIX, type FontEntry } from './fonts';
import type { UserFont } from '../api/records';

export type { UserFont } from '../api/records';

export interface UserFontsState {
  list: FontEntry[];
  /** Registry ids whose face is in the document already. */
  loaded: Set<string>;
}

export const userFontsStore = createStore<UserFontsState>()(() => ({ list: [], loaded: new Set() }));

export function useUserFonts<T>(selector: (s: UserFontsState) => T): T {
  return useStore(userFontsStore, selector);
}

export const USER_FONT_FAMILY_PREFIX = 'Zarn User ';

export function userFontEntry(font: UserFont): FontEntry {
  return {
    id: USER_FONT_PREFIX + font.id,
    name: font.name,
    family: USER_FONT_FAMILY_PREFIX + font.id,
    bundled: false,
    user: true,
  };
}

/** The back end's id of a registry entry ("user-0a1b2c3d" → "0a1b2c3d"). */
export function backEndFontId(registryId: string): string {
  return registryId.startsWith(USER_FONT_PREFIX) ? registryId.slice(USER_FONT_PREFIX.length) : registryId;
}

// Concurrent first uses of one font share one load.
const loading = new Map<string, Promise<void>>();

/** Puts the entry's face into the document once; rejects when its file cannot be had or read. */
export function loadUserFont(entry: FontEntry): Promise<void> {
  if (userFontsStore.getState().loaded.has(entry.id)) return Promise.resolve();
  let running = loading.get(entry.id);
  if (!running) {
    running = (async () => {
      const bytes = await api.fontData(backEndFontId(entry.id));
      const face = new FontFace(entry.family, bytes as BufferSource);
      await face.load();
      document.fonts.add(face);
      const loaded = new Set(userFontsStore.getState().loaded);
      loaded.add(entry.id);
      userFontsStore.setState({ loaded });
    })().finally(() => loading.delete(entry.id));
    loading.set(entry.id, running);
  }
  return running;
}

setUserFontSource({ list: () => userFontsStore.getState().list, load: loadUserFont });

/**
 * Reads the list again; when the chosen font is a user font, loads it and tells the open
 * terminals to take it up. A failed list counts as none.
 */
export async function refreshUserFonts(): Promise<void> {
  const fonts = await api.fontsList().catch(() => [] as UserFont[]);
  userFontsStore.setState({ list: (Array.isArray(fonts) ? fonts : []).map(userFontEntry) });
  const { fontId } = settingsStore.getState();
  if (fontId.startsWith(USER_FONT_PREFIX)) {
    await ensureFontLoaded(fontId);
    window.dispatchEvent(new Event(FONT_READY_EVENT));
  }
}
