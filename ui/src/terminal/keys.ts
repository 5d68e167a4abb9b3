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

/** What the widget does with a key event; only key-down events are ever kept back. */
export function terminalKeyAction(e: KeyLike, hasSelection: boolean): TerminalKeyAction {
  if (e.type !== 'keydown' || !e.ctrlKey || e.altKey || e.metaKey) return 'send';
  if (e.shiftKey) {
    if (e.code === 'KeyC') return 'copy';
    if (e.code === 'KeyV') return 'paste';
    return 'withhold';
  }
  const ch = e.key.toLowerCase();
  if (ch === ',' || e.key === 'Tab') return 'withhold';
  if (ch === 'c' && hasSelection) return 'copy-clear';
  if (ch === 'v') return 'paste';
  return 'send';
}
