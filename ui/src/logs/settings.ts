// The retention choice of the log settings: the days offered, and which numbers the back end
// takes as a retention period.
export const DAY_CHOICES: readonly number[] = [7, 30, 90, 365];
export const MIN_DAYS = 1;
export const MAX_DAYS = 3650;
/** What the back end reads when nothing valid is stored. */
export const DEFAULT_DAYS = 30;

/** The number as a retention period, or null when it is not a whole number of 1 to 3650 days. */
export function validDays(value: unknown): number | null {
  if (typeof value !== 'number' || !Number.isInteger(value)) return null;
  return value >= MIN_DAYS && value <= MAX_DAYS ? value : null;
}

/** The days to offer: the fixed choices, and the stored period where it is none of them (so the
 * choice shows what is kept and a change of the switch writes it back unchanged). */
export function dayChoices(current: number): number[] {
  const days = validDays(current);
  if (days === null || DAY_CHOICES.includes(days)) return [...DAY_CHOICES];
  return [...DAY_CHOICES, days].sort((a, b) => a - b);
}
