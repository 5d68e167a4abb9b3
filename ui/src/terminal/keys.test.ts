import { describe, expect, it } from 'vitest';
import { terminalKeyAction, type KeyLike } from './keys';

const k = (key: string, code: string, mods: Partial<KeyLike> = {}): KeyLike => ({
  type: 'keydown', key, code, ctrlKey: false, shiftKey: false, altKey: false, metaKey: false, ...mods,
});
const ctrl = { ctrlKey: true };
const ctrlShift = { ctrlKey: true, shiftKey: true };

describe('terminalKeyAction', () => {
  it.each([
    ['Ctrl+Shift+C (any layout)', k('С', 'KeyC', ctrlShift), false, 'copy'],
    ['Ctrl+Shift+V', k('V', 'KeyV', ctrlShift), false, 'paste'],
    ['Ctrl+Shift+T is the application’s', k('T', 'KeyT', ctrlShift), false, 'withhold'],
    ['Ctrl+,', k(',', 'Comma', ctrl), false, 'withhold'],
    ['Ctrl+, on a Cyrillic layout is Ctrl+Б', k('б', 'Comma', ctrl), false, 'withhold'],
    ['Ctrl+Tab', k('Tab', 'Tab', ctrl), false, 'withhold'],
    ['Ctrl+Tab WebKitGTK cannot name', k('Unidentified', 'Tab', ctrl), false, 'withhold'],
    ['Ctrl+C on a Cyrillic layout interrupts even with a selection', k('с', 'KeyC', ctrl), true, 'send'],
    ['Ctrl+C with a selection', k('c', 'KeyC', ctrl), true, 'copy-clear'],
    ['Ctrl+C without one interrupts', k('c', 'KeyC', ctrl), false, 'send'],
    ['Ctrl+V', k('v', 'KeyV', ctrl), false, 'paste'],
    ['Ctrl+Alt+V goes through', k('v', 'KeyV', { ctrlKey: true, altKey: true }), false, 'send'],
    ['Ctrl+Shift+C with Meta goes through', k('C', 'KeyC', { ...ctrlShift, metaKey: true }), false, 'send'],
    ['plain letters', k('a', 'KeyA'), false, 'send'],
    ['key-up of Ctrl+V', { ...k('v', 'KeyV', ctrl), type: 'keyup' }, false, 'send'],
  ])('%s', (_, event, selection, action) => {
    expect(terminalKeyAction(event, selection)).toBe(action);
  });
});
