import { defineConfig } from 'vitest/config';
import react from '@vitejs/plugin-react';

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
    include: ['src/**/*.test.{ts,tsx}'],
  },
});
