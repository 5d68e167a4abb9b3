// Which key presses a terminal keeps for itself instead of sending them to the session: copy,
// the guarded paste, and the Ctrl+Shift keys that belong to the application.

export type TerminalKeyAction = 'send' | 'copy' | 'copy-clear' | 'paste' | 'withhold';

export interface KeyLike {
  type: string;
  key: string;
  code: string;
  ctrlKey: boolean;
  shiftKey: boolean;
  altKey: boolean;
  metaKey: boolean;
}

/**
 * The character a shortcut is matched by: the one typed, lower-cased, unless it is a letter of
 * another script (or WebKitGTK could not name it), when the US layout's character of the key's
 * position stands in, so a Cyrillic layout's Ctrl+Shift+Л is still K.
 */
export function characterOf(e: Pick<KeyLike, 'key' | 'code'>): string {
  const foreign = e.key === 'Unidentified' || (/^\p{L}$/u.test(e.key) && !/^\p{Script=Latin}$/u.test(e.key));
  if (!foreign) return e.key.toLowerCase();
  const letter = /^Key([A-Z])$/.exec(e.code);
  if (letter) return letter[1].toLowerCase();
  return e.code === 'Comma' ? ',' : '';
}

/** What the widget does with a key event; only key-down events are ever kept back. */
export function terminalKeyAction(e: KeyLike, hasSelection: boolean): TerminalKeyAction {
  if (e.type !== 'keydown' || !e.ctrlKey || e.altKey || e.metaKey) return 'send';
  if (e.shiftKey) {
    if (e.code === 'KeyC') return 'copy';
    if (e.code === 'KeyV') return 'paste';
    return 'withhold';
  }
  const ch = e.key.toLowerCase();
  if (characterOf(e) === ',' || e.key === 'Tab' || e.code === 'Tab') return 'withhold';
  if (ch === 'c' && hasSelection) return 'copy-clear';
  if (ch === 'v') return 'paste';
  return 'send';
}
