import { afterEach, describe, expect, it } from 'vitest';
import { __receiveForTest } from '../api/ipc';
import { acceptsFileDrops, boxHolds, elementTakesDrop, followWindowDrops, parseDragDrop } from './fileDrop';

describe('parseDragDrop', () => {
  it.each([
    [{ type: 'drop', paths: ['/a', 3, '', '/b c'], position: { x: 10.5, y: 2 } }, { type: 'drop', paths: ['/a', '/b c'], position: { x: 10.5, y: 2 } }],
    [{ type: 'over', position: { x: 0, y: 0 } }, { type: 'over', paths: [], position: { x: 0, y: 0 } }],
    [{ type: 'leave', paths: [], position: { x: 0, y: 0 } }, { type: 'leave', paths: [], position: { x: 0, y: 0 } }],
    [{ type: 'dragged', paths: [], position: { x: 0, y: 0 } }, null],
    [{ type: 'drop', paths: ['/a'] }, null],
    [{ type: 'drop', paths: ['/a'], position: { x: 'left', y: 1 } }, null],
    ['drop', null],
    [null, null],
  ])('%j', (raw, parsed) => {
    expect(parseDragDrop(raw)).toEqual(parsed);
  });
});

describe('where a drop lands', () => {
  const box = { left: 100, top: 50, width: 200, height: 100 };
  it.each([
    [{ x: 100, y: 50 }, true],
    [{ x: 299.5, y: 149.5 }, true],
    [{ x: 300, y: 100 }, false],
    [{ x: 150, y: 150 }, false],
    [{ x: 99, y: 100 }, false],
  ])('%j in the box: %s', (p, inside) => {
    expect(boxHolds(box, p)).toBe(inside);
  });

  it('a box of no width or height takes nothing (a hidden pane)', () => {
    expect(boxHolds({ left: 0, top: 0, width: 0, height: 100 }, { x: 0, y: 0 })).toBe(false);
    expect(boxHolds({ left: 0, top: 0, width: 100, height: 0 }, { x: 0, y: 0 })).toBe(false);
  });

  const placed = (style: Partial<CSSStyleDeclaration> = {}) => {
    const el = document.createElement('div');
    Object.assign(el.style, style);
    el.getBoundingClientRect = () => DOMRect.fromRect({ x: 100, y: 50, width: 200, height: 100 });
    document.body.appendChild(el);
    return el;
  };
  afterEach(() => {
    document.body.replaceChildren();
    delete (document as { elementFromPoint?: unknown }).elementFromPoint;
  });

  it('an element takes it only while it is shown and nothing else lies on top', () => {
    const shown = placed();
    const inner = document.createElement('span');
    shown.appendChild(inner);
    expect(elementTakesDrop(shown, { x: 150, y: 60 })).toBe(true);
    expect(elementTakesDrop(placed({ visibility: 'hidden' }), { x: 150, y: 60 })).toBe(false);
    expect(elementTakesDrop(document.createElement('div'), { x: 150, y: 60 })).toBe(false);
    expect(elementTakesDrop(null, { x: 150, y: 60 })).toBe(false);
    document.elementFromPoint = () => inner;
    expect(elementTakesDrop(shown, { x: 150, y: 60 })).toBe(true);
    document.elementFromPoint = () => document.body;
    expect(elementTakesDrop(shown, { x: 150, y: 60 })).toBe(false);
  });

  it('the position is taken as it comes, whatever the device pixel ratio', () => {
    const saved = window.devicePixelRatio;
    Object.defineProperty(window, 'devicePixelRatio', { value: 2, configurable: true });
    try {
      expect(elementTakesDrop(placed(), { x: 290, y: 140 })).toBe(true);
    } finally {
      Object.defineProperty(window, 'devicePixelRatio', { value: saved, configurable: true });
    }
  });
});

describe('acceptsFileDrops', () => {
  it.each([
    ['an SSH terminal', 'ssh', {}, true],
    ['a telnet terminal', 'telnet', {}, false],
    ['a serial terminal', 'serial', {}, false],
    ['a local shell', 'local', {}, false],
    ['a container tab', 'ssh', { container: { engine: 'docker' as const, name: 'db' } }, false],
    ['a files-only tab', 'ssh', { filesOnly: true }, false],
  ])('%s: %s', (_, kind, tab, accepts) => {
    expect(acceptsFileDrops(tab, { kind })).toBe(accepts);
  });

  it('a tab whose host is gone takes none', () => {
    expect(acceptsFileDrops({}, undefined)).toBe(false);
  });
});

describe('followWindowDrops', () => {
  const send = (type: string, paths: string[], x: number, y: number) =>
    __receiveForTest([['e', 'zarn://drag-drop', { type, paths, position: { x, y } }]]);

  it('hovers while files are over the box, and drops only inside it with paths', () => {
    const el = document.createElement('div');
    el.getBoundingClientRect = () => DOMRect.fromRect({ x: 0, y: 0, width: 100, height: 100 });
    document.body.appendChild(el);
    const seen: unknown[] = [];
    let accepts = true;
    const stop = followWindowDrops({
      box: () => el,
      accepts: () => accepts,
      hover: (on) => seen.push(on),
      drop: (paths) => seen.push(paths),
    });
    send('enter', [], 10, 10);
    send('over', [], 20, 20);
    send('over', [], 200, 20);
    send('over', ['/a'], 50, 50);
    send('leave', [], 0, 0);
    send('drop', ['/a', '/b'], 50, 50);
    send('drop', [], 50, 50);
    send('drop', ['/c'], 150, 50);
    accepts = false;
    send('over', [], 50, 50);
    send('drop', ['/d'], 50, 50);
    accepts = true;
    send('over', [], 50, 50);
    stop();
    send('drop', ['/e'], 50, 50);
    el.remove();
    expect(seen).toEqual([true, false, true, false, ['/a', '/b'], true, false]);
  });
});
