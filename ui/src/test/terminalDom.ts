// What xterm.js needs of a browser that jsdom does not have: call once before a widget opens.
export function installTerminalDom(): void {
  const g = globalThis as unknown as Record<string, unknown>;
  g.ResizeObserver = class {
    observe() {}
    disconnect() {}
  };
  const w = window as unknown as Record<string, unknown>;
  w.matchMedia = () => ({ matches: false, addListener() {}, removeListener() {}, addEventListener() {}, removeEventListener() {} });
  const ctx = new Proxy(
    {},
    {
      get: (_t, k) =>
        k === 'measureText' ? () => ({ width: 8 }) : k === 'getImageData' ? () => ({ data: new Uint8ClampedArray(4) }) : () => undefined,
      set: () => true,
    },
  );
  (HTMLCanvasElement.prototype as unknown as { getContext: () => unknown }).getContext = () => ctx;
}
