// Ctrl+Shift+F opens the output search of the active tab's terminal, as its bar's search button
// does; the application's shortcut listener acts on it.
import { isCtrlShiftLetter } from './keys';

/** Ctrl+Shift+F by the character typed (no Alt). */
export function isSearchShortcut(e: Parameters<typeof isCtrlShiftLetter>[0]): boolean {
  return isCtrlShiftLetter(e, 'f');
}
