// The window's keyboard shortcuts pressed as a user presses them (xdotool on the window's X
// display, with a US and then a Ukrainian layout), against local shells of this computer: the
// palette from the host list's search field and from inside a terminal, a local tab by
// Ctrl+Shift+`, Ctrl+Tab between tabs with nothing reaching the shell, Ctrl+C copying a selection
// and interrupting without one, Ctrl+Shift+W closing the tab, Ctrl+Shift+D splitting by the key's
// position while Ctrl+Shift+K follows the layout's letter, and nothing at all once locked.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { test } from 'node:test';
import { onDisplay, waitLine } from './harness.mjs';
import { clickOn, inPage, start, terminalText } from './webdriver.mjs';

const binary = process.env.ZARN_E2E_BINARY;
const missing = ['xdotool', 'xclip', 'setxkbmap'].filter((tool) => spawnSync('which', [tool]).status !== 0);

const press = (page, ...keys) => onDisplay(page, 'xdotool', ['key', '--delay', '60', ...keys]);
const typeLine = (page, text) => {
  onDisplay(page, 'xdotool', ['type', '--delay', '15', text]);
  press(page, 'Return');
};
const layout = (page) => inPage(page, `return t.layout();`);
const waitLayout = (page, test, what) => inPage(page, `return await until(() => { const l = t.layout(); return (${test}) && l; }, args[0], 10000);`, what);

// A local shell tab by the shortcut; answers its id once its shell answers.
async function openLocalByKey(page, known) {
  press(page, 'ctrl+shift+grave');
  const id = await inPage(page, `return await until(() => t.tabs().find((x) => x.status === 'connected' && !args[0].includes(x.id))?.id, 'a new local tab');`, known);
  await inPage(page, `await until(() => t.terminal(args[0])?.text.trim().length > 0, 'the prompt'); return null;`, id);
  return id;
}

test('shortcuts in the real window', { skip: missing.length > 0 && `no ${missing.join(', ')}` }, async () => {
  const page = await start(binary, { wm: true });
  try {
    await page.setTimeouts(120000);
    // A lock set up before the page loads, for Ctrl+Shift+L at the end.
    const setup = await inPage(page, `return await z.invoke('lock_setup', { secret: '2580', kind: 'pin' }).then(() => true, (e) => JSON.stringify(e));`);
    assert.equal(setup, true);
    await page.reload("localStorage.setItem('zarn-lang', 'uk');");
    await inPage(page, `await until(() => window.__zarnTest && document.querySelector('.hs-search input'), 'the host list'); return null;`);
    const win = onDisplay(page, 'xdotool', ['search', '--name', '^Zarn$']).trim().split('\n')[0];
    onDisplay(page, 'xdotool', ['windowactivate', '--sync', win]);

    // The palette from the host list's search field: the key is not typed into it.
    await inPage(page, `q('.hs-search input').focus(); return null;`);
    press(page, 'ctrl+shift+k');
    await waitLayout(page, 'l.palette', 'the palette from the host list');
    assert.equal(await inPage(page, `return q('.hs-search input').value;`), '');
    press(page, 'Escape');
    await waitLayout(page, '!l.palette', 'the palette closed');

    const first = await openLocalByKey(page, []);
    await inPage(page, `q('[data-terminal="' + args[0] + '"] .xterm-helper-textarea').focus(); return null;`, first);

    // Inside the terminal: the palette opens and nothing reaches the shell.
    typeLine(page, "clear; printf 'SELECT''ME\\n'; cat -v");
    assert.ok(await waitLine(page, first, 'SELECTME', 20000), await terminalText(page, first));
    press(page, 'ctrl+shift+k');
    await waitLayout(page, 'l.palette', 'the palette from the terminal');
    press(page, 'Escape');
    await waitLayout(page, '!l.palette', 'the palette closed again');
    // Closed with Escape, the palette leaves the keys to the terminal again.
    await inPage(page, `await until(() => document.activeElement === q('[data-terminal="' + args[0] + '"] .xterm-helper-textarea'), 'the terminal focused again'); return null;`, first);

    // A selection made with the mouse: Ctrl+C copies it and clears it, and cat goes on.
    const [x, y] = await inPage(
      page,
      `const s = q('[data-terminal="' + args[0] + '"] .xterm-screen').getBoundingClientRect(); const p = t.terminal(args[0]);
       return [s.left + (s.width / p.cols) * 3.5, s.top + (s.height / p.rows) * 0.5];`,
      first,
    );
    await page.doubleClick(x, y);
    press(page, 'ctrl+c');
    let copied = '';
    for (let i = 0; i < 40 && copied !== 'SELECTME'; i++) {
      copied = spawnSync('xclip', ['-o', '-selection', 'clipboard'], { env: { ...process.env, DISPLAY: page.display }, encoding: 'utf8' }).stdout;
      if (copied !== 'SELECTME') await new Promise((r) => setTimeout(r, 100));
    }
    assert.equal(copied, 'SELECTME');

    // Ctrl+Tab with one tab: no tab character reaches cat -v, which would show it as ^I.
    press(page, 'ctrl+Tab');
    typeLine(page, 'zq');
    assert.ok(await waitLine(page, first, 'zq', 10000), await terminalText(page, first));
    let text = await terminalText(page, first);
    assert.ok(!text.includes('^I') && !text.includes('command not found'), text);

    // Without a selection Ctrl+C interrupts cat.
    press(page, 'ctrl+c');
    typeLine(page, 'echo gone-$((6*7))');
    assert.ok(await waitLine(page, first, 'gone-42', 10000), await terminalText(page, first));

    // The window's own buttons take no focus: after maximising, Enter is the shell's.
    await clickOn(page, '.wc-button', 'Розгорнути');
    await inPage(page, `await until(() => q('.wc-button', 'Відновити розмір'), 'the maximised window'); return null;`);
    typeLine(page, 'echo max-$((6*7))');
    assert.ok(await waitLine(page, first, 'max-42', 10000), await terminalText(page, first));
    assert.ok(await inPage(page, `await sleep(300); return !!q('.wc-button', 'Відновити розмір');`), 'Enter toggled the window back');

    // A second tab; Ctrl+Tab goes back to the first, sending nothing to either shell.
    const second = await openLocalByKey(page, [first]);
    await waitLayout(page, `l.active === ${JSON.stringify(second)}`, 'the second tab active');
    press(page, 'ctrl+Tab');
    await waitLayout(page, `l.active === ${JSON.stringify(first)}`, 'the first tab again');

    // A Ukrainian layout: D splits by its position; K gives "л" and opens nothing.
    onDisplay(page, 'setxkbmap', ['-layout', 'ua']);
    try {
      press(page, 'ctrl+shift+Cyrillic_ve');
      await waitLayout(page, 'l.split.length === 2', 'the split screen');
      press(page, 'ctrl+shift+Cyrillic_el');
      await new Promise((r) => setTimeout(r, 500));
      assert.equal((await layout(page)).palette, false);
      press(page, 'ctrl+shift+Cyrillic_ve');
      await waitLayout(page, 'l.split.length === 0', 'one terminal again');
    } finally {
      onDisplay(page, 'setxkbmap', ['-layout', 'us']);
    }
    text = await terminalText(page, first);
    assert.ok(!/[вл]/i.test(text.slice(text.indexOf('gone-42'))), text);

    // Ctrl+Shift+W closes the active tab.
    press(page, 'ctrl+shift+w');
    await inPage(page, `await until(() => t.tabs().length === 1 && t.tabs()[0].id === args[0], 'one tab left'); return null;`, second);

    // Locked, no shortcut acts.
    await inPage(page, `await until(() => document.querySelector('button[aria-label="Заблокувати (Ctrl+Shift+L)"]'), 'the lock button'); return null;`);
    press(page, 'ctrl+shift+l');
    await inPage(page, `await until(() => document.querySelector('.lock-screen, [data-lock-screen]'), 'the lock screen'); return null;`);
    for (const keys of ['ctrl+shift+t', 'ctrl+shift+grave', 'ctrl+shift+d', 'ctrl+shift+w', 'ctrl+Tab']) press(page, keys);
    await new Promise((r) => setTimeout(r, 800));
    assert.deepEqual(await layout(page), { active: second, split: [], palette: false });
    assert.deepEqual((await inPage(page, `return t.tabs();`)).map((x) => x.id), [second]);
  } finally {
    await page.stop();
  }
});
