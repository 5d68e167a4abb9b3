// The main road in the real window against the harness sshd: a host added through the host
// editor, opened with a double click, its unknown key trusted and its password typed in the
// dialogs, `echo hi` typed into the terminal, then the window made bigger and `stty size`
// following it.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { checkWindowSizeReachesShell, startPage, startSshd, waitLine } from './harness.mjs';
import { centre, clickOn, connectedTab, focusField, inPage, terminalText } from './webdriver.mjs';

const binary = process.env.ZARN_E2E_BINARY;
const sshdBinary = process.env.ZARN_TEST_SSHD;
const ENTER = '\uE007';
const BACKSPACE = '\uE003';

test('a host added in the editor connects, runs echo hi, and follows the window size', async (t) => {
  const peer = await startSshd(sshdBinary, ['--password-user']);
  if (peer.unavailable) {
    peer.stop();
    t.skip(peer.unavailable);
    return;
  }
  const page = await startPage(binary, { wm: true });
  try {
    // The host editor: address, port, name and user; the password is asked for on connect.
    await clickOn(page, '.hs-header button', 'Новий хост');
    await inPage(page, `await until(() => document.activeElement && document.activeElement.placeholder === '192.168.1.10 або server.example.com', 'the address field'); return null;`);
    await page.keys('127.0.0.1');
    await focusField(page, 'Порт');
    await page.keys(String(peer.port));
    await focusField(page, 'Назва');
    await page.keys('harness');
    await focusField(page, 'Користувач');
    await page.keys(BACKSPACE.repeat(4) + peer.user);
    await clickOn(page, '.z-dialog button', 'Зберегти');
    await inPage(page, `await until(() => !document.querySelector('.z-dialog') && q('.hr-name', 'harness'), 'the saved row'); return null;`);

    const [x, y] = await centre(page, '.host-row .hr-name', 'harness');
    await page.doubleClick(x, y);

    // The server's key is new: trusted in its dialog.
    const keyDialog = await inPage(page, `return (await until(() => q('.z-dialog .zc-title'), 'the key dialog')).textContent;`);
    assert.match(keyDialog, /Нове підключення до\s*harness/);
    await clickOn(page, '.z-dialog button', 'Довіряю і підключаюсь');

    // The password, typed into its dialog, not kept (no keyring here).
    await inPage(page, `await until(() => document.activeElement && document.activeElement.type === 'password', 'the password field'); return null;`);
    await page.keys(peer.password);
    await clickOn(page, '.z-dialog .z-prompt-check input');
    await clickOn(page, '.z-dialog button', 'Підключитися');
    const tab = await connectedTab(page);
    assert.match(tab.sessionId, /^[0-9a-f-]{36}$/);

    // Typed through the keyboard into the terminal.
    await clickOn(page, `[data-terminal="${tab.id}"]`);
    await page.keys('echo hi' + ENTER);
    assert.ok(await waitLine(page, tab.id, 'hi', 30000), await terminalText(page, tab.id));

    // A bigger window: the terminal refits and the server's pty follows.
    await checkWindowSizeReachesShell(page, tab.id);

    // A second tab over the focused terminal: its password dialog takes the keys, typed at once.
    await page.doubleClick(x, y);
    await inPage(page, `await until(() => q('.z-dialog input[type="password"]'), 'the second password dialog'); return null;`);
    await page.keys(peer.password);
    const typed = await inPage(page, `await sleep(300); const f = q('.z-dialog input[type="password"]'); return [f.value.length, document.activeElement === f];`);
    assert.deepEqual(typed, [peer.password.length, true]);
    await clickOn(page, '.z-dialog .z-prompt-check input');
    await clickOn(page, '.z-dialog button', 'Підключитися');
    await inPage(page, `await until(() => t.tabs().length === 2 && t.tabs().every((x) => x.status === 'connected'), 'the second tab'); return null;`);
  } finally {
    await page.stop();
    peer.stop();
  }
});
