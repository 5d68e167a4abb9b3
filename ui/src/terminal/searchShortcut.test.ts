import { describe, expect, it } from 'vitest';
import { isSearchShortcut } from './searchShortcut';

const k = (key: string, mods: { ctrlKey?: boolean; shiftKey?: boolean; altKey?: boolean } = {}, type = 'keydown') => ({
  type, key, ctrlKey: false, shiftKey: false, altKey: false, ...mods,
});

describe('isSearchShortcut', () => {
  it.each([
    [k('F', { ctrlKey: true, shiftKey: true }), true],
    [k('f', { ctrlKey: true, shiftKey: true }), true],
    [k('F', { ctrlKey: true, shiftKey: true, altKey: true }), false],
    [k('f', { ctrlKey: true }), false],
    [k('А', { ctrlKey: true, shiftKey: true }), false],
    [k('F', { ctrlKey: true, shiftKey: true }, 'keyup'), false],
  ])('%j → %s', (e, is) => {
    expect(isSearchShortcut(e)).toBe(is);
  });
});
