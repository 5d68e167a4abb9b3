// A local terminal in the real window: the sidebar's local button opens a shell of this
// computer, `echo hi` typed into it shows "hi", a bigger window reaches the shell's `stty size`,
// a `cat` of a file bigger than the page's marks arrives whole, and `exit` ends the tab with its
// notice.
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { test } from 'node:test';
import { checkWindowSizeReachesShell, flood, QUIET_SHELL, startPage, waitLine, writePayload } from './harness.mjs';
import { clickOn, connectedTab, inPage, terminalText } from './webdriver.mjs';

const binary = process.env.ZARN_E2E_BINARY;
const ENTER = '\uE007';

test('the local button opens a shell that runs echo hi, follows the window size and takes a big cat whole', async () => {
  const page = await startPage(binary, { wm: true, ready: '.hs-local button' });
  const dir = mkdtempSync(join(tmpdir(), 'zarn-local-e2e-'));
  try {
    // One shell opens at once; several give their menu, where the first is taken.
    await clickOn(page, '.hs-local button');
    const menu = await inPage(page, `return !!(await until(() => document.querySelector('.local-menu') || t.tabs().length > 0, 'a tab or the menu')).matches?.('.local-menu');`);
    if (menu) await clickOn(page, '.local-menu button');
    const tab = await connectedTab(page);
    assert.match(tab.sessionId, /^local-[0-9a-f-]{36}$/);

    // Typed through the keyboard into the terminal.
    await clickOn(page, `[data-terminal="${tab.id}"]`);
    await page.keys('echo hi' + ENTER);
    assert.ok(await waitLine(page, tab.id, 'hi', 30000), await terminalText(page, tab.id));

    // A bigger window: the terminal refits and the shell's terminal follows.
    await checkWindowSizeReachesShell(page, tab.id);

    // 16 MB of lines, every byte parsed in the page (the pty makes each LF a CR LF).
    const payload = join(dir, 'payload.txt');
    const { lines, size } = await writePayload(payload, 16e6);
    await inPage(page, `const id = args[0]; ${QUIET_SHELL} return null;`, tab.id);
    const cat = await flood(page, inPage, tab.id, `cat ${payload}`, size + lines + 4);
    assert.equal(cat.bytes, size + lines + 4, 'every byte of the cat, and nothing else:\n' + cat.text);
    assert.match(cat.text, new RegExp(String(lines - 1).padStart(10, '0') + ' abc'));
    // The quiet shell prints no prompt: the marker's line is ended for the notice below.
    await page.keys('echo' + ENTER);

    // The shell's own end: the tab says so and offers to open it again.
    await page.keys('exit 7' + ENTER);
    assert.ok(await waitLine(page, tab.id, 'Термінал завершено (код 7)', 30000), await terminalText(page, tab.id));
    const bar = await inPage(page, `return (await until(() => q('.term-closed-bar'), 'the closed bar')).textContent;`);
    assert.match(bar, /Відкрити знову/);
  } finally {
    await page.stop();
    rmSync(dir, { recursive: true, force: true });
  }
});
