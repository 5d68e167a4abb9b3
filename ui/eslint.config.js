// Lint of the page: the recommended JavaScript and TypeScript rules, and the directions imports
// may take. Views sit on top: stores and the terminal never reach back into them; and no two
// folders import each other.
import fs from 'node:fs';
import path from 'node:path';
import js from '@eslint/js';
import { defineConfig } from 'eslint/config';
import tseslint from 'typescript-eslint';

const noViews = (what) => ({
  'no-restricted-imports': [
    'error',
    { patterns: [{ group: ['**/views', '**/views/**'], message: `${what} must not depend on views; move the shared piece down.` }] },
  ],
});

const srcDir = path.join(import.meta.dirname, 'src');

// A folder of the page: one under src/, or one area under views/.
function folderOf(file) {
  const parts = path.relative(srcDir, file).split(path.sep);
  if (parts[0] === '..' || parts.length < 2) return null;
  return parts[0] === 'views' && parts.length > 2 ? `views/${parts[1]}` : parts[0];
}

const isTest = (file) => /\.test\.tsx?$/.test(file) || folderOf(file) === 'test';
const importSpec = /(?:\bfrom\s*|\bimport\s*\(?\s*)['"](\.{1,2}\/[^'"]+)['"]/g;

// Folder -> folder it imports -> one file that does; read once per lint run from the files on disk,
// tests left out (they import the helpers that import them back).
let folderImports = null;
function importsBetweenFolders() {
  if (folderImports) return folderImports;
  folderImports = new Map();
  for (const rel of fs.readdirSync(srcDir, { recursive: true })) {
    const file = path.join(srcDir, rel);
    if (!/\.tsx?$/.test(file) || isTest(file)) continue;
    const from = folderOf(file);
    for (const m of fs.readFileSync(file, 'utf8').matchAll(importSpec)) {
      const to = folderOf(path.resolve(path.dirname(file), m[1]));
      if (!from || !to || from === to) continue;
      if (!folderImports.has(from)) folderImports.set(from, new Map());
      if (!folderImports.get(from).has(to)) folderImports.get(from).set(to, path.relative(srcDir, file));
    }
  }
  return folderImports;
}

const oneWay = {
  meta: { type: 'problem', schema: [] },
  create(context) {
    const file = context.filename;
    const from = folderOf(file);
    if (!from || isTest(file)) return {};
    const check = (node) => {
      const spec = node.source?.value;
      if (typeof spec !== 'string' || !spec.startsWith('.')) return;
      const to = folderOf(path.resolve(path.dirname(file), spec));
      if (!to || to === from) return;
      const back = importsBetweenFolders().get(to)?.get(from);
      if (back) context.report({ node, message: `${from}/ and ${to}/ import each other (${back} imports ${from}/); move the shared piece down.` });
    };
    return { ImportDeclaration: check, ExportNamedDeclaration: check, ExportAllDeclaration: check, ImportExpression: check };
  },
};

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
  { files: ['src/**/*.{ts,tsx}'], plugins: { folders: { rules: { 'one-way': oneWay } } }, rules: { 'folders/one-way': 'error' } },
);
