// A local terminal in the real window: the sidebar's local button opens a shell of this
// computer, `echo hi` typed into it shows "hi", a bigger window reaches the shell's `stty size`,
// and `exit` ends the tab with its notice.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { checkWindowSizeReachesShell, startPage, waitLine } from './harness.mjs';
import { clickOn, connectedTab, inPage, terminalText } from './webdriver.mjs';

const binary = process.env.ZARN_E2E_BINARY;
const ENTER = '\uE007';

test('the local button opens a shell that runs echo hi and follows the window size', async () => {
  const page = await startPage(binary, { wm: true, ready: '.hs-local button' });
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

    // The shell's own end: the tab says so and offers to open it again.
    await page.keys('exit 7' + ENTER);
    assert.ok(await waitLine(page, tab.id, 'Термінал завершено (код 7)', 30000), await terminalText(page, tab.id));
    const bar = await inPage(page, `return (await until(() => q('.term-closed-bar'), 'the closed bar')).textContent;`);
    assert.match(bar, /Відкрити знову/);
  } finally {
    await page.stop();
  }
});
