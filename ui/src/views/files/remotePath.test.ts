import { describe, expect, it } from 'vitest';
import { homeStartFolder, localName, parentPath, typedPath, typedPathNeedsHome } from './remotePath';

describe('parentPath', () => {
  it.each([
    ['/', '/'],
    ['/a', '/'],
    ['/a/b', '/a'],
    ['/a/b/', '/a'],
    ['//a//b//', '/a'],
  ])('%s → %s', (path, parent) => expect(parentPath(path)).toBe(parent));
});

describe('homeStartFolder', () => {
  it.each<[string | undefined, string, string]>([
    [undefined, '/home/u/', '/home/u/'],
    ['~', '/home/u/', '/home/u'],
    ['~/src/app', '/home/u/', '/home/u/src/app'],
    ['~', '/', '/'],
    ['~/x', '/', '/x'],
    ['~bob/x', '/home/u', '/home/u'],
    ['src', '/home/u', '/home/u'],
  ])('terminal folder %j, home %s → %s', (cwd, home, first) => {
    expect(homeStartFolder(cwd, home)).toBe(first);
  });
});

describe('typedPath', () => {
  it.each<[string, string, string, string | null]>([
    ['', '/srv', '/home/u', null],
    ['   ', '/srv', '/home/u', null],
    ['/srv', '/srv', '/home/u', null],
    [' /etc/ ', '/srv', '/home/u', '/etc'],
    ['logs', '/srv', '/home/u', '/srv/logs'],
    ['logs//app///', '/srv/', '/home/u', '/srv/logs/app'],
    ['logs', '/', '/home/u', '/logs'],
    ['~', '/srv', '/home/u/', '/home/u'],
    ['~/a', '/srv', '/home/u/', '/home/u/a'],
    ['~', '/srv', '/', '/'],
    ['~/a', '/srv', '', '/a'],
    ['~', '/srv', '', '/srv'],
    ['~x', '/srv', '/home/u', '/srv/~x'],
    ['//', '/srv', '/home/u', '/'],
  ])('%j from %s (home %j) → %s', (typed, current, home, path) => {
    expect(typedPath(typed, current, home)).toBe(path);
  });

  it.each([
    ['~', true],
    [' ~/a ', true],
    ['~x', false],
    ['/a', false],
  ])('%j needs the home: %s', (typed, needs) => {
    expect(typedPathNeedsHome(typed)).toBe(needs);
  });
});

describe('localName', () => {
  it.each([
    ['/home/me/a.txt', 'a.txt'],
    ['/home/me/site/', 'site'],
    ['/home/me/site//', 'site'],
    ['relative', 'relative'],
    ['/', '/'],
  ])('%s → %s', (path, name) => {
    expect(localName(path)).toBe(name);
  });
});
