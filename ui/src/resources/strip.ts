// Which of the strip's items fit: processor and memory always, the rest from a width up.

export type StripItem = 'disk' | 'net' | 'load' | 'uptime';

const NEEDED_WIDTH: readonly (readonly [StripItem, number])[] = [
  ['disk', 330],
  ['net', 450],
  ['load', 600],
  ['uptime', 700],
];

/** The optional items shown at a width in CSS pixels, in strip order. */
export function stripItems(width: number): StripItem[] {
  return NEEDED_WIDTH.filter(([, needs]) => width >= needs).map(([item]) => item);
}
