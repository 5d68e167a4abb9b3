// jsdom has no User Timing, which the page uses to mark its first frame; a mark there records
// nothing, as the fake timers' own performance does.
if (typeof performance.mark !== 'function') {
  Object.defineProperty(performance, 'mark', { configurable: true, value: () => undefined });
}
