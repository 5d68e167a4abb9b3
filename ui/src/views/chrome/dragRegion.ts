// A press on the bare surface moves the window; the second press of a double click toggles
// maximise. Presses on children are theirs, and only the primary button counts.
import type { MouseEvent } from 'react';
import { api } from '../../api/api';

export function dragRegion(e: MouseEvent<HTMLElement>): void {
  if (e.button !== 0 || e.target !== e.currentTarget) return;
  const run = e.detail === 2 ? api.windowToggleMaximize() : api.windowStartDrag();
  run.catch(() => undefined);
}
