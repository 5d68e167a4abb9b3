import { availableParallelism } from 'node:os';
import { configDefaults, defineConfig } from 'vitest/config';
import react from '@vitejs/plugin-react';

const ownProcess = ['src/views/lock/LockScreen.test.tsx'];

// The bundle is embedded into the executable and served from its own URI scheme,
// so everything it needs must sit inside dist/ and be referenced from the root.
export default defineConfig({
  plugins: [react()],
  base: '/',
  build: {
    outDir: 'dist',
    assetsDir: 'assets',
    emptyOutDir: true,
    modulePreload: { polyfill: false },
  },
  test: {
    environment: 'jsdom',
    setupFiles: ['src/test/onePagePerFile.ts', 'src/test/userTiming.ts'],
    // process.env is what files in one vm worker still share.
    unstubEnvs: true,
    // The vm pools batch all files into one context when there is a single worker, which is
    // what Vitest picks on two cores; two or more give each file a context of its own.
    maxWorkers: Math.max(2, availableParallelism() - 1),
    // A vm worker keeps growing with each file it runs; start a new one well before it matters.
    vmMemoryLimit: '1GB',
    projects: [
      {
        // A fresh jsdom context per file in a long-lived process: most of a run used to be
        // process start-up and jsdom set-up.
        extends: true,
        test: {
          name: 'vm',
          pool: 'vmForks',
          include: ['src/**/*.test.{ts,tsx}'],
          exclude: [...configDefaults.exclude, ...ownProcess],
        },
      },
      {
        // A vm page's location cannot be redefined, as in the web view; this file swaps it for
        // a stand-in, which only jsdom copied onto Node's global allows.
        extends: true,
        test: { name: 'forks', pool: 'forks', include: ownProcess },
      },
    ],
  },
});
