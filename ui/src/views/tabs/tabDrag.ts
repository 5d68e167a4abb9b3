// Where a tab dragged in the strip belongs: the rules on the tabs' slots (left edge and width
// in the row, in strip order), apart from the pointer and the page.

export interface Slot {
  left: number;
  width: number;
}

/** A press becomes a drag once the pointer has moved this far sideways. */
export const DRAG_THRESHOLD = 6;
export const EASING = 'cubic-bezier(0.2, 0.8, 0.2, 1)';

/** The dragged tab's left edge for `desired`, kept between the first tab's left edge and the
 * last tab's right edge. */
export function clampDragLeft(slots: readonly Slot[], current: number, desired: number): number {
  if (slots.length === 0) return desired;
  const last = slots[slots.length - 1];
  const max = last.left + last.width - slots[current].width;
  return Math.min(Math.max(desired, slots[0].left), Math.max(slots[0].left, max));
}

/** The index the tab at `current` belongs at with its left edge at `left`: the other tabs that
 * belong before it. One now before it still counts while the dragged left edge is right of that
 * tab's centre; one now after it counts once the dragged right edge is right of its centre. */
export function dragTargetIndex(slots: readonly Slot[], current: number, left: number): number {
  const right = left + slots[current].width;
  let before = 0;
  slots.forEach((s, j) => {
    if (j === current) return;
    const centre = s.left + s.width / 2;
    if (j < current ? left > centre : right > centre) before++;
  });
  return before;
}

export function reducedMotion(): boolean {
  return typeof window.matchMedia === 'function' && window.matchMedia('(prefers-reduced-motion: reduce)').matches;
}
