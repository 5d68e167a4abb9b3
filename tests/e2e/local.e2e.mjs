// A local terminal in the real window: the sidebar's local button opens a shell of this
// computer, `echo hi` typed into it shows "hi", a bigger window reaches the shell's `stty size`,
// and `exit` ends the tab with its notice.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { inPage, start } from './webdriver.mjs';

const binary = process.env.ZARN_E2E_BINARY;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const ENTER = '\uE007';

const centre = (page, selector, text) =>
  inPage(page, `return rect(await until(() => q(args[0], args[1] ?? undefined), args[0] + ' ' + args[1]));`, selector, text ?? null);
async function clickOn(page, selector, text) {
  const [x, y] = await centre(page, selector, text);
  await page.click(x, y);
}
const terminalText = (page, tabId) => inPage(page, `return t.terminal(args[0])?.text ?? '';`, tabId);
// Waits (polling, up to `ms`) until the terminal shows a line equal to `line`.
const waitLine = (page, tabId, line, ms) =>
  inPage(page, `return await until(() => (t.terminal(args[0])?.text ?? '').split('\\n').some((l) => l.trimEnd() === args[1]), 'the line ' + args[1], args[2]).then(() => true, () => false);`, tabId, line, ms);

test('the local button opens a shell that runs echo hi and follows the window size', async () => {
  const page = await start(binary, { wm: true });
  try {
    await page.setTimeouts(120000);
    await page.exec(`localStorage.setItem('zarn-lang', 'uk'); location.reload(); return null;`);
    await sleep(500);
    await inPage(page, `await until(() => window.__zarnTest && document.querySelector('.hs-local button'), 'the local button'); return null;`);

    // One shell opens at once; several give their menu, where the first is taken.
    await clickOn(page, '.hs-local button');
    const shells = await inPage(page, `await sleep(300); return [...document.querySelectorAll('.local-menu button')].map((b) => b.textContent);`);
    if (shells.length > 0) await clickOn(page, '.local-menu button');
    const tab = await inPage(page, `return await until(() => t.tabs().find((x) => x.status === 'connected'), 'the connected tab');`);
    assert.match(tab.sessionId, /^local-[0-9a-f-]{36}$/);

    // Typed through the keyboard into the terminal.
    await clickOn(page, `[data-terminal="${tab.id}"]`);
    await page.keys('echo hi' + ENTER);
    assert.ok(await waitLine(page, tab.id, 'hi', 30000), await terminalText(page, tab.id));

    // A bigger window: the terminal refits and the shell's terminal follows.
    const before = await inPage(page, `const p = t.terminal(args[0]); return [p.cols, p.rows];`, tab.id);
    await inPage(page, `await z.invoke('window_toggle_maximize', {}); return null;`);
    const after = await inPage(
      page,
      `return await until(() => { const p = t.terminal(args[0]); return (p.cols > args[1] && p.rows > args[2]) && [p.cols, p.rows]; }, 'a bigger terminal');`,
      tab.id,
      before[0],
      before[1],
    );
    // The size reaches the shell 80 ms after the last change; ask until the answer is the new one.
    let seen = false;
    for (let i = 0; i < 15 && !seen; i++) {
      await page.keys('stty size' + ENTER);
      seen = await waitLine(page, tab.id, `${after[1]} ${after[0]}`, 2000);
    }
    assert.ok(seen, `stty size never said ${after[1]} ${after[0]}:\n` + (await terminalText(page, tab.id)));

    // The shell's own end: the tab says so and offers to open it again.
    await page.keys('exit 7' + ENTER);
    assert.ok(await waitLine(page, tab.id, 'Термінал завершено (код 7)', 30000), await terminalText(page, tab.id));
    const bar = await inPage(page, `return (await until(() => q('.term-closed-bar'), 'the closed bar')).textContent;`);
    assert.match(bar, /Відкрити знову/);
  } finally {
    await page.stop();
  }
});
