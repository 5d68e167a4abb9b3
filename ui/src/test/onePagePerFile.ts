// The vm pools give each file a fresh page only while there are two workers or more; a single
// worker gets all files at once, in one page. Stop then, rather than let files share it.
import { expect } from 'vitest';

const mark = Symbol.for('zarn.test.pageOwner');
const page = globalThis as { [mark]?: string };
const owner = page[mark];
if (owner) throw new Error(`this page was already used by ${owner}; run the tests with two workers or more`);
page[mark] = expect.getState().testPath ?? 'an earlier file';
