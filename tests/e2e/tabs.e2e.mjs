// The tab strip under a real pointer (xdotool on the window's X display), with three local
// shells: a right click opens the tab's menu, whose entries act; a press moved 4 px stays a
// click, while one moved on past the next tab's centre drags the tab there; the empty state
// offers a new host and a local terminal; a connected pane floats its snippets button; output
// highlighting paints a tab's error words and its menu turns that off for the tab. Escape in a
// half-filled host dialog, closing tabs with live shells and Alt+F4 ask first; with none the
// window closes at once.
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import { basename } from 'node:path';
import { test } from 'node:test';
import { findUnder, onDisplay, startPage, windowOrigin } from './harness.mjs';
import { inPage, waitFor } from './webdriver.mjs';

const binary = process.env.ZARN_E2E_BINARY;
const countColour = process.env.ZARN_COUNT_COLOUR;
const missing = ['xdotool'].filter((tool) => spawnSync('which', [tool]).status !== 0).concat(countColour ? [] : ['pixel counter']);

// In the page: a button of the topmost dialog, the question over the dialog it asks about.
const TOP_BUTTON = "const topButton = (label) => [...[...document.querySelectorAll('.z-dialog')].at(-1).querySelectorAll('.z-dialog-foot button')].find((b) => b.textContent.trim() === label);";
const order = (page) => inPage(page, `return t.tabs().map((x) => x.id);`);
// A tab's box on the screen: left, centre y, width.
async function tabBox(page, id) {
  const [wx, wy] = windowOrigin(page);
  const [left, y, width] = await inPage(page, `const r = q('[data-tab-id="' + args[0] + '"]').getBoundingClientRect(); return [r.left, r.top + r.height / 2, r.width];`, id);
  return { left: wx + left, y: Math.round(wy + y), width };
}

test('the tab menu, dragging tabs, the empty state and the pane buttons', { skip: missing.length > 0 && `no ${missing.join(', ')}` }, async () => {
  const page = await startPage(binary, { wm: true, ready: '.empty-pane' });
  try {
    const win = onDisplay(page, 'xdotool', ['search', '--name', '^Zarn$']).trim().split('\n')[0];
    onDisplay(page, 'xdotool', ['windowactivate', '--sync', win]);

    // The empty state: a new host opens its dialog; the local terminal button opens a shell.
    const buttons = await inPage(page, `return [...document.querySelectorAll('.empty-pane button')].map((b) => [b.textContent.trim(), b.title]);`);
    assert.ok(buttons.some(([text]) => text.includes('Новий хост')), JSON.stringify(buttons));
    assert.ok(buttons.some(([text, title]) => text.includes('Локальний термінал') && title === 'Локальний термінал (Ctrl+Shift+`)'), JSON.stringify(buttons));
    await inPage(page, `q('.empty-pane button', '+ Новий хост').click(); await until(() => q('.z-dialog'), 'the host dialog'); return null;`);
    onDisplay(page, 'xdotool', ['key', 'Escape']);
    await inPage(page, `await until(() => !q('.z-dialog'), 'the dialog closed'); return null;`);

    // Half filled, Escape asks before it drops the input: kept on "Скасувати", dropped on "Відкинути".
    await inPage(page, `q('.empty-pane button', '+ Новий хост').click(); (await until(() => q('.z-dialog input'), 'the host dialog')).focus(); return null;`);
    onDisplay(page, 'xdotool', ['type', '--delay', '15', 'half-typed']);
    await inPage(page, `await until(() => q('.z-dialog input').value === 'half-typed', 'the typed name'); return null;`);
    onDisplay(page, 'xdotool', ['key', 'Escape']);
    await inPage(page, `await until(() => q('.z-dialog h2', 'Відкинути зміни?'), 'the discard question'); return null;`);
    await inPage(page, `${TOP_BUTTON} topButton('Скасувати').click(); await until(() => !q('.z-dialog h2', 'Відкинути зміни?'), 'the question gone'); return null;`);
    assert.equal(await inPage(page, `return q('.z-dialog input').value;`), 'half-typed');
    onDisplay(page, 'xdotool', ['key', 'Escape']);
    await inPage(page, `(await until(() => q('.z-dialog-foot button', 'Відкинути'), 'the discard button')).click(); await until(() => !q('.z-dialog'), 'the dialog dropped'); return null;`);

    for (let i = 0; i < 3; i++) {
      onDisplay(page, 'xdotool', ['key', 'ctrl+shift+grave']);
      await inPage(page, `await until(() => t.tabs().length === args[0] && t.tabs().every((x) => x.status === 'connected'), 'tab ' + args[0]); return null;`, i + 1);
    }
    const [a, b, c] = await order(page);

    // The connected pane's floating snippets button opens the picker.
    await inPage(page, `q('[data-snippets-button="' + args[0] + '"]').click(); await until(() => q('.sp-palette'), 'the snippet picker'); return null;`, c);
    onDisplay(page, 'xdotool', ['key', 'Escape']);

    // Right click: the menu at the pointer, the tab made active.
    let box = await tabBox(page, b);
    onDisplay(page, 'xdotool', ['mousemove', String(Math.round(box.left + box.width / 2)), String(box.y), 'click', '3']);
    const entries = await inPage(page, `return (await until(() => q('.tab-menu'), 'the tab menu')) && [...document.querySelectorAll('.tab-menu button')].map((e) => e.textContent);`);
    assert.deepEqual(entries, ['Журнали цього хоста', 'Ще одна вкладка цього хоста', 'Вимкнути підсвітку в цій вкладці', 'Закрити вкладкуCtrl+Shift+W', 'Закрити інші вкладки']);
    assert.equal((await inPage(page, `return t.layout();`)).active, b);
    onDisplay(page, 'xdotool', ['key', 'Escape']);
    await inPage(page, `await until(() => !q('.tab-menu'), 'the menu closed'); return null;`);

    // A press moved 4 px is a click: no drag, the order stays.
    box = await tabBox(page, a);
    const x0 = Math.round(box.left + box.width / 2);
    onDisplay(page, 'xdotool', ['mousemove', String(x0), String(box.y), 'mousedown', '1', 'sleep', '0.1', 'mousemove', String(x0 + 4), String(box.y), 'sleep', '0.2']);
    assert.equal(await inPage(page, `return !!q('.tab-dragged');`), false);
    onDisplay(page, 'xdotool', ['mouseup', '1']);
    assert.deepEqual(await order(page), [a, b, c]);

    // Moved 10 px the tab is taken along; carried past the middle tab's centre it goes there.
    onDisplay(page, 'xdotool', ['mousemove', String(x0), String(box.y), 'mousedown', '1', 'sleep', '0.1', 'mousemove', String(x0 + 10), String(box.y), 'sleep', '0.2']);
    assert.equal(await inPage(page, `return !!q('.tab-dragged') && document.body.style.cursor;`), 'grabbing');
    assert.deepEqual(await order(page), [a, b, c]);
    const steps = [];
    for (let i = 1; i <= 8; i++) steps.push('mousemove', String(Math.round(x0 + 10 + (box.width * 1.1 * i) / 8)), String(box.y), 'sleep', '0.05');
    onDisplay(page, 'xdotool', [...steps, 'sleep', '0.2', 'mouseup', '1']);
    await inPage(page, `await until(() => !q('.tab-dragged'), 'the drag to end'); return null;`);
    assert.deepEqual(await order(page), [b, a, c]);
    assert.equal(await inPage(page, `return document.body.style.cursor;`), '');

    // Output highlighting: the words of errors are painted red over their cells; the tab's
    // menu turns it off for this tab alone.
    const red = async (id) => {
      const [l, t, r, b] = await inPage(page, `const e = q('[data-terminal="' + args[0] + '"] .xterm-screen').getBoundingClientRect(); return [e.left, e.top, e.right, e.bottom].map(Math.round);`, id);
      const out = execFileSync(countColour, ['Zarn', '#f7768e', String(l), String(t), String(r - l), String(b - t)], { env: { ...process.env, DISPLAY: page.display } });
      return Number(String(out).trim());
    };
    await inPage(page, `t.setActive(args[0]); return null;`, c);
    await inPage(page, `q('[data-terminal="' + args[0] + '"] .xterm-helper-textarea').focus(); return null;`, c);
    onDisplay(page, 'xdotool', ['type', '--delay', '15', "clear; printf 'E''RROR: error failed fatal denied\\n'"]);
    onDisplay(page, 'xdotool', ['key', 'Return']);
    await inPage(page, `await until(() => t.terminal(args[0]).text.includes('ERROR: error failed'), 'the output'); return null;`, c);
    await waitFor(async () => (await red(c)) > 50, 'red words on screen');
    // A flood paints the screen it ends on; the rows it passed are painted once scrolled back to.
    onDisplay(page, 'xdotool', ['type', '--delay', '15', "clear; printf '\\033[3J'; seq -f 'row %g failed' 400"]);
    onDisplay(page, 'xdotool', ['key', 'Return']);
    await inPage(page, `await until(() => t.terminal(args[0]).text.includes('row 400 failed'), 'the flood'); return null;`, c);
    await waitFor(async () => (await red(c)) > 50, 'red words at the end of the flood');
    const [sx, sy] = windowOrigin(page);
    const [cx, cy] = await inPage(page, `return rect(q('[data-terminal="' + args[0] + '"] .xterm-screen'));`, c);
    onDisplay(page, 'xdotool', ['mousemove', String(Math.round(sx + cx)), String(Math.round(sy + cy)), 'click', '--repeat', '150', '--delay', '5', '4']);
    await inPage(page, `await until(() => t.terminal(args[0]).viewportY === 0, 'the view at the top'); return null;`, c);
    await waitFor(async () => (await red(c)) > 50, 'red words at the top of the scrollback');
    box = await tabBox(page, c);
    onDisplay(page, 'xdotool', ['mousemove', String(Math.round(box.left + box.width / 2)), String(box.y), 'click', '3']);
    await inPage(page, `(await until(() => q('.tab-menu button', 'Вимкнути підсвітку в цій вкладці'), 'the entry')).click(); return null;`);
    await waitFor(async () => (await red(c)) === 0, 'no red words once off');

    // "Close the others" from the menu leaves the tab it was opened on.
    box = await tabBox(page, c);
    onDisplay(page, 'xdotool', ['mousemove', String(Math.round(box.left + box.width / 2)), String(box.y), 'click', '3']);
    // Their live shells are asked about once, counted; "Скасувати" keeps them.
    const closeOthers = async (answer) => {
      box = await tabBox(page, c);
      onDisplay(page, 'xdotool', ['mousemove', String(Math.round(box.left + box.width / 2)), String(box.y), 'click', '3']);
      await inPage(page, `(await until(() => q('.tab-menu button', 'Закрити інші вкладки'), 'the entry')).click(); return null;`);
      return inPage(page, `${TOP_BUTTON} const text = (await until(() => q('.z-dialog h2', 'Закрити вкладки?'), 'the close question')).closest('.z-dialog').textContent;
                           topButton(args[0]).click(); return text;`, answer);
    };
    assert.match(await closeOthers('Скасувати'), /Відкриті підключення \(2\) буде закрито\./);
    assert.deepEqual(await order(page), [b, a, c]);
    await closeOthers('Закрити');
    await inPage(page, `await until(() => t.tabs().length === 1 && t.tabs()[0].id === args[0], 'one tab left'); return null;`, c);

    // Alt+F4 with a live shell asks first; "Скасувати" leaves the window and its shell.
    onDisplay(page, 'xdotool', ['key', 'alt+F4']);
    const asked = await inPage(page, `return (await until(() => q('.z-dialog h2', 'Закрити Zarn?'), 'the window question')).closest('.z-dialog').textContent;`);
    assert.match(asked, /Відкриті підключення \(1\) буде закрито\./);
    await inPage(page, `${TOP_BUTTON} topButton('Скасувати').click(); await until(() => !q('.z-dialog'), 'the question gone'); return null;`);
    assert.equal(await inPage(page, `return t.tabs()[0].status;`), 'connected');
    // Ctrl+Shift+W asks for its one live shell; "Закрити" closes it.
    await inPage(page, `q('[data-terminal="' + args[0] + '"] .xterm-helper-textarea').focus(); return null;`, c);
    onDisplay(page, 'xdotool', ['key', 'ctrl+shift+w']);
    await inPage(page, `(await until(() => q('.z-dialog h2', 'Закрити вкладку?') && q('.z-dialog-foot button', 'Закрити'), 'the tab question')).click();
                        await until(() => t.tabs().length === 0, 'no tab left'); return null;`);
    // With no session left the window closes at once.
    onDisplay(page, 'xdotool', ['key', 'alt+F4']);
    await waitFor(() => findUnder(page.driverPid, basename(binary)) === null, 'the program to end');
  } finally {
    await page.stop();
  }
});
