import { describe, expect, it } from 'vitest';
import { parentPath, sizeText } from './remotePath';

describe('parentPath', () => {
  it.each([
    ['/', '/'],
    ['/a', '/'],
    ['/a/b', '/a'],
    ['/a/b/', '/a'],
    ['//a//b//', '/a'],
  ])('%s → %s', (path, parent) => expect(parentPath(path)).toBe(parent));
});

describe('sizeText', () => {
  it.each([
    [0, '0 B'],
    [1023, '1023 B'],
    [1536, '1.5 KiB'],
    [5 * 1024 * 1024, '5.0 MiB'],
    [300 * 1024 * 1024, '300 MiB'],
  ])('%d → %s', (size, text) => expect(sizeText(size)).toBe(text));
});
