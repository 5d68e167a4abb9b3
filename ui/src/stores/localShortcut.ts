// Ctrl+Shift+` (the physical backquote key, no Alt) opens a local terminal anywhere, unless
// the application is locked.
import { lockStore } from './lock';
import { tabActions } from './tabStore';

export function installLocalShortcut(target: Window = window): () => void {
  const onKey = (e: KeyboardEvent) => {
    if (e.code !== 'Backquote' || !e.ctrlKey || !e.shiftKey || e.altKey || e.metaKey || e.repeat) return;
    e.preventDefault();
    e.stopPropagation();
    if (lockStore.getState().locked) return;
    tabActions.openLocal();
  };
  target.addEventListener('keydown', onKey, true);
  return () => target.removeEventListener('keydown', onKey, true);
}
