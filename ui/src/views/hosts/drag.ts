// The pointer side of dragging a host row: window listeners from the press to the release, the
// drop group and row under the pointer, and what the release does.
import { dropOnSection, reorderOnto } from '../../hosts/actions';
import { dragBegins, resolveDropGroup } from '../../hosts/order';
import { dragStore, markDragEnded, type DragState } from '../../hosts/listState';
import type { HostRow } from '../../api/records';
import { catalogueStore } from '../../stores/catalogue';

export type Locate = (x: number, y: number, draggedId: string) => Pick<DragState, 'over' | 'overHost'>;

/** What is under a point of the page: the nearest section with a drop-group id and the nearest
 * row of another host, with `after` when the point is below the row's middle. */
export const locateInPage: Locate = (x, y, draggedId) => {
  const el = document.elementFromPoint(x, y);
  const group = el?.closest<HTMLElement>('[data-drop-group]');
  const row = el?.closest<HTMLElement>('[data-host-id]');
  const id = row?.dataset.hostId;
  let overHost: DragState['overHost'] = null;
  if (row && id && id !== draggedId) {
    const r = row.getBoundingClientRect();
    overHost = { id, after: y > r.top + r.height / 2 };
  }
  return { over: group ? (group.dataset.dropGroup ?? null) : null, overHost };
};

export interface PressOptions {
  locate?: Locate;
  target?: Window;
}

/** Follows a left press on an editable row; a drag begins after 6 px of travel. */
export function pressHostRow(host: HostRow, x0: number, y0: number, options: PressOptions = {}): void {
  const win = options.target ?? window;
  const locate = options.locate ?? locateInPage;
  let begun = false;
  const body = win.document.body;
  const move = (e: MouseEvent) => {
    if (!begun) {
      if (!dragBegins(x0, y0, e.clientX, e.clientY)) return;
      begun = true;
      body.style.cursor = 'grabbing';
    }
    dragStore.setState({ host, x: e.clientX, y: e.clientY, ...locate(e.clientX, e.clientY, host.id) });
  };
  const up = () => {
    win.removeEventListener('pointermove', move);
    win.removeEventListener('pointerup', up);
    body.style.cursor = '';
    if (!begun) return;
    markDragEnded();
    const { over, overHost } = dragStore.getState();
    dragStore.setState({ host: null, over: null, overHost: null });
    if (overHost) void reorderOnto(host, overHost.id, overHost.after);
    else if (over !== null) void dropOnSection(host, resolveDropGroup(over, catalogueStore.getState().groups));
  };
  win.addEventListener('pointermove', move);
  win.addEventListener('pointerup', up);
}
