// Lint of the page: the recommended JavaScript and TypeScript rules, and the directions imports
// may take. Views sit on top: stores and the terminal never reach back into them.
import js from '@eslint/js';
import { defineConfig } from 'eslint/config';
import tseslint from 'typescript-eslint';

const noViews = (what) => ({
  'no-restricted-imports': [
    'error',
    { patterns: [{ group: ['**/views', '**/views/**'], message: `${what} must not depend on views; move the shared piece down.` }] },
  ],
});

export default defineConfig(
  { ignores: ['dist/', 'node_modules/'] },
  js.configs.recommended,
  tseslint.configs.recommended,
  {
    // As with the compiler: a leading underscore marks a name left unused on purpose.
    rules: {
      '@typescript-eslint/no-unused-vars': ['error', { argsIgnorePattern: '^_', varsIgnorePattern: '^_', ignoreRestSiblings: true }],
    },
  },
  {
    // Made from the command table: channel callbacks take the events as the back end sends them.
    files: ['src/api/api.ts'],
    rules: { '@typescript-eslint/no-explicit-any': 'off' },
  },
  { files: ['src/stores/**'], rules: noViews('A store') },
  { files: ['src/terminal/**'], rules: noViews('The terminal') },
  { files: ['src/tunnels/**'], rules: noViews('Tunnels') },
  { files: ['src/agents/**'], rules: noViews('The agents area') },
  { files: ['src/logs/**'], rules: noViews('The logs area') },
  { files: ['src/multiexec/**'], rules: noViews('Multi-host runs') },
  { files: ['src/resources/**'], rules: noViews('The resources area') },
);
