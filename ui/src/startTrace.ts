// Start-up marks for the start-up bench: the program's trace mode sets the flag, and each mark
// becomes one console line "zarn-trace <ms since the epoch> page <what>", which the program then
// writes to its standard output beside its own marks. Without the flag, nothing.
const on = (globalThis as { __zarnStartTrace?: boolean }).__zarnStartTrace === true;

export function startMark(what: string): void {
  if (!on) return;
  console.log(`zarn-trace ${(performance.timeOrigin + performance.now()).toFixed(1)} page ${what}`);
}

/** Marks when `p` settles; adds nothing to `p` when the trace is off. */
export function startMarkWhen(p: Promise<unknown>, what: string): void {
  if (on) p.then(() => startMark(what), () => startMark(`${what} (failed)`));
}

startMark('script');
