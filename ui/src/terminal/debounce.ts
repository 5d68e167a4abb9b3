// Runs a function once things have been quiet for a while: fitting after the last size change,
// copying after the last selection change.

export interface Debounced<A extends unknown[]> {
  (...args: A): void;
  /** Drops a pending run. */
  cancel(): void;
  /** Whether a run is pending. */
  pending(): boolean;
}

export const FIT_DEBOUNCE_MS = 80;
export const COPY_DEBOUNCE_MS = 120;

/** `fn` runs `ms` after the last call, with that call's arguments. */
export function debounce<A extends unknown[]>(fn: (...args: A) => void, ms: number): Debounced<A> {
  let handle: ReturnType<typeof setTimeout> | null = null;
  const run = ((...args: A) => {
    if (handle !== null) clearTimeout(handle);
    handle = setTimeout(() => {
      handle = null;
      fn(...args);
    }, ms);
  }) as Debounced<A>;
  run.cancel = () => {
    if (handle !== null) clearTimeout(handle);
    handle = null;
  };
  run.pending = () => handle !== null;
  return run;
}
