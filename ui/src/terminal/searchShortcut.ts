// Ctrl+Shift+F opens the output search of the active tab's terminal, as its bar's search button
// does.
import { lockStore } from '../stores/lock';
import { tabStore } from '../stores/tabStore';
import { isCtrlShiftLetter } from './keys';
import { terminalRegistry } from './registry';

/** Ctrl+Shift+F by the character typed (no Alt). */
export function isSearchShortcut(e: Parameters<typeof isCtrlShiftLetter>[0]): boolean {
  return isCtrlShiftLetter(e, 'f');
}

/** Follows Ctrl+Shift+F for the active tab; answers the stop. */
export function followSearchShortcut(target: Window = window): () => void {
  const onKey = (e: KeyboardEvent) => {
    if (!isSearchShortcut(e) || e.repeat || lockStore.getState().locked) return;
    const { activeTabId } = tabStore.getState();
    if (activeTabId === null) return;
    e.preventDefault();
    terminalRegistry.get(activeTabId)?.openSearch();
  };
  target.addEventListener('keydown', onKey);
  return () => target.removeEventListener('keydown', onKey);
}
