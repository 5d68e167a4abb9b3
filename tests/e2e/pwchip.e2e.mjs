// The password chip in the real window, against the harness sshd's password user and a real
// Secret Service (run under with-keyring.sh): a sudo-style prompt in the shell shows the chip, its
// button types the tab's own saved password (the user presses Enter), another host's password
// from its menu first asks for the application PIN, and a retype prompt shows no chip. The
// passwords never reach the terminal's screen or the page. The host editor shows a saved password
// only after the PIN, and takes it off the page again when hidden.
import assert from 'node:assert/strict';
import { chmodSync, existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { test } from 'node:test';
import { startPage, startSshd } from './harness.mjs';
import { clickOn, inPage, terminalText, waitFor } from './webdriver.mjs';

const binary = process.env.ZARN_E2E_BINARY;
const sshdBinary = process.env.ZARN_TEST_SSHD;
const ENTER = '\uE007';
const OTHER_SECRET = `other-${process.pid}-Xq7`;

// Reads one hidden line into a file the test reads back (the account's shell is a plain sh).
const hiddenRead = (prompt, file) => `printf '${prompt}'; stty -echo; IFS= read -r p; stty echo; printf '%s' "$p" > ${file}\r`;

test('the chip types a saved password at a password prompt and never at a retype prompt', async (t) => {
  const peer = await startSshd(sshdBinary, ['--password-user']);
  if (peer.unavailable) {
    peer.stop();
    t.skip(peer.unavailable);
    return;
  }
  // Written by the password user's shell.
  const out = mkdtempSync(join(tmpdir(), 'zarn-e2e-pwchip-'));
  chmodSync(out, 0o777);
  const page = await startPage(binary);
  try {
    const [tab, otherId] = await inPage(page, `
       const own = await z.invoke('save_host', { input: { name: 'pw-box', hostname: '127.0.0.1', port: args[0], username: args[1], color: '#7aa2f7', auth_type: 'password', secret: args[2] } });
       const other = await z.invoke('save_host', { input: { name: 'pw-other', hostname: '127.0.0.1', port: args[0], username: 'nobody', color: '#e0af68', auth_type: 'password', secret: args[3] } });
       await t.reloadHosts();
       const id = t.openHostTab(own.id);
       await until(() => t.prompts()[0]?.type === 'hostkey', 'the host-key question');
       t.answerPrompt(true);
       await until(() => t.tabs().find((x) => x.id === id && x.status === 'connected'), 'the connected tab');
       await until(() => t.terminal(id).text.trimEnd().endsWith('$'), 'the shell prompt');
       return [id, other.id];`,
      peer.port,
      peer.user,
      peer.password,
      OTHER_SECRET,
    );
    const noSecretInPage = async () => {
      const [dom, screen] = await inPage(page, `return [document.documentElement.outerHTML, t.terminal(args[0]).text];`, tab);
      for (const secret of [peer.password, OTHER_SECRET]) {
        assert.ok(!dom.includes(secret), 'a saved password in the page');
        assert.ok(!screen.includes(secret), 'a saved password on the screen');
      }
    };

    // The own host's password: the chip's button types it, the Enter is the user's.
    const first = join(out, 'first');
    await inPage(page, `t.type(args[0], args[1]); return null;`, tab, hiddenRead('[sudo] password for u: ', first));
    const main = await inPage(page, `const b = (await until(() => document.querySelector('[data-pw-chip] .term-pw-main'), 'the chip')); return [b.textContent, b.title];`);
    assert.deepEqual(main, ['Вставити парольCtrl+Shift+P', 'Вставити збережений пароль «pw-box» (Ctrl+Shift+P). Enter натисніть самі.']);
    await clickOn(page, '[data-pw-chip] .term-pw-main');
    await inPage(page, `await until(() => !document.querySelector('[data-pw-chip]'), 'the chip to hide'); return null;`);
    assert.equal(existsSync(first), false, 'no Enter was sent with the password');
    await page.keys(ENTER);
    await waitFor(() => existsSync(first) && readFileSync(first, 'utf8') === peer.password, 'the typed password in the file', 30000);
    await noSecretInPage();

    // Another host's password, from the menu: a wrong PIN says so, the right one types it.
    await inPage(page, `await z.invoke('lock_setup', { secret: '2580', kind: 'pin' }); return null;`);
    const second = join(out, 'second');
    await inPage(page, `t.type(args[0], args[1]); return null;`, tab, hiddenRead('Password: ', second));
    await clickOn(page, '[data-pw-chip] .term-pw-side');
    await clickOn(page, `[data-pw-menu] [data-pw-host="${otherId}"]`);
    const dialog = await inPage(
      page,
      `const d = await until(() => q('.z-dialog .z-dialog-title', 'Пароль хоста «pw-other»')?.closest('.z-dialog'), 'the PIN question');
       return [d.querySelector('.z-labelled-caption').textContent, d.querySelector('input').type, document.activeElement === d.querySelector('input')];`,
    );
    assert.deepEqual(dialog, ['PIN Zarn', 'password', true]);
    await page.keys('1111' + ENTER);
    const wrong = await inPage(page, `return (await until(() => document.querySelector('.z-dialog .z-input-error'), 'the wrong-PIN line')).textContent;`);
    assert.match(wrong, /^Неправильний PIN\. Залишилось спроб: \d+$/);
    await page.keys('2580' + ENTER);
    await inPage(page, `await until(() => !document.querySelector('.z-dialog') && !document.querySelector('[data-pw-chip]'), 'the question and the chip to go'); return null;`);
    await page.keys(ENTER);
    await waitFor(() => existsSync(second) && readFileSync(second, 'utf8') === OTHER_SECRET, "the other host's password in the file", 30000);
    await noSecretInPage();

    // A retype prompt: the chip shown at the first prompt goes when the second one comes.
    const gate = join(out, 'gate');
    await inPage(
      page,
      `t.type(args[0], args[1]); return null;`,
      tab,
      `printf 'Password: '; while [ ! -e ${gate} ]; do sleep 0.05; done; printf '\\r\\nRetype new password: '; stty -echo; IFS= read -r q; stty echo\r`,
    );
    await inPage(page, `await until(() => document.querySelector('[data-pw-chip]'), 'the chip at the first prompt'); return null;`);
    writeFileSync(gate, '');
    await inPage(
      page,
      `await until(() => t.terminal(args[0]).text.includes('Retype new password:') && !document.querySelector('[data-pw-chip]'), 'the retype prompt without the chip'); return null;`,
      tab,
    );
    assert.ok((await terminalText(page, tab)).trimEnd().endsWith('Retype new password:'));
  } finally {
    await page.stop();
    peer.stop();
    rmSync(out, { recursive: true, force: true });
  }
});

test('the host editor shows a saved password only after the application PIN, and hides it again', async () => {
  const secret = `reveal-${process.pid}-Zk4`;
  const page = await startPage(binary);
  try {
    await inPage(page, `
       await z.invoke('save_host', { input: { name: 'pw-reveal', hostname: '127.0.0.1', port: 2222, username: 'ops', color: '#7aa2f7', auth_type: 'password', secret: args[0] } });
       await z.invoke('lock_setup', { secret: '2580', kind: 'pin' });
       await t.reloadHosts();
       return null;`, secret);
    await clickOn(page, '.host-row .hr-name', 'pw-reveal');
    await clickOn(page, '.host-row .hs-tool', 'Редагувати');
    await clickOn(page, '.z-dialog [data-secret-reveal] button', 'Показати збережений пароль');
    const focused = await inPage(page, `const f = await until(() => document.querySelector('[data-secret-reveal] input[aria-label="PIN Zarn"]'), 'the PIN question'); return document.activeElement === f;`);
    assert.equal(focused, true, 'the PIN field has the focus');
    await page.keys('1111' + ENTER);
    const wrong = await inPage(page, `return (await until(() => document.querySelector('[data-secret-reveal] [role="alert"]'), 'the wrong-PIN line')).textContent;`);
    assert.match(wrong, /^Неправильний PIN\. Залишилось спроб: \d+$/);
    assert.ok(!(await inPage(page, `return document.documentElement.outerHTML;`)).includes(secret), 'the password before the right PIN');
    await page.keys('2580' + ENTER);
    const shownText = await inPage(page, `return (await until(() => document.querySelector('[data-secret-reveal] .vault-secret'), 'the revealed password')).textContent;`);
    assert.equal(shownText, secret);
    await clickOn(page, '[data-secret-reveal] button', 'Сховати');
    await inPage(page, `await until(() => q('[data-secret-reveal] button', 'Показати збережений пароль'), 'the link again'); return null;`);
    assert.ok(!(await inPage(page, `return document.documentElement.outerHTML;`)).includes(secret), 'the password after hiding');
  } finally {
    await page.stop();
  }
});
