// vite.config.ts reads the processor count; the page's own types leave Node out.
declare module 'node:os' {
  export function availableParallelism(): number;
}
