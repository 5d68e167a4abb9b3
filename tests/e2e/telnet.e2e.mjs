// A telnet host in the real window against busybox telnetd on 127.0.0.1: added through the
// host editor with the Telnet choice, opened with a double click, the device's issue text and
// its shell prompt shown, a typed command answered, and a `cat` of a file bigger than the page's
// marks arriving whole.
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { chmodSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { test } from 'node:test';
import { flood, QUIET_SHELL, startPage, writePayload } from './harness.mjs';
import { centre, clickOn, connectedTab, focusField, freePort, inPage, terminalText, waitFor, waitText } from './webdriver.mjs';

const binary = process.env.ZARN_E2E_BINARY;
const ENTER = '\uE007';

// Listening, as the kernel's table says: a probing connection would start a login.
function listening(port) {
  const want = `0100007F:${port.toString(16).toUpperCase().padStart(4, '0')}`;
  return readFileSync('/proc/net/tcp', 'utf8').split('\n').some((l) => l.includes(want) && l.includes(' 0A '));
}

// busybox telnetd with an issue text and an interactive shell as its login program.
async function startTelnetd() {
  if (spawnSync('busybox', ['telnetd', '--help']).status !== 0) return { unavailable: 'busybox has no telnetd (busybox-static)' };
  const dir = mkdtempSync(join(tmpdir(), 'zarn-telnetd-'));
  writeFileSync(join(dir, 'issue'), 'Zarn test switch (MikroTik RouterOS)\n');
  writeFileSync(join(dir, 'login.sh'), "#!/bin/sh\nPS1='switch$ ' exec /bin/sh -i\n");
  chmodSync(join(dir, 'login.sh'), 0o700);
  const port = await freePort();
  const proc = spawn('busybox', ['telnetd', '-F', '-p', String(port), '-b', '127.0.0.1', '-l', join(dir, 'login.sh'), '-f', join(dir, 'issue')], {
    stdio: 'ignore',
  });
  await waitFor(() => listening(port), 'telnetd to listen', 5000, 25);
  return {
    port,
    dir,
    stop: () => {
      proc.kill('SIGKILL');
      rmSync(dir, { recursive: true, force: true });
    },
  };
}

test('a telnet host added in the editor shows the device banner and its prompt, and takes a big cat whole', async (t) => {
  const peer = await startTelnetd();
  if (peer.unavailable) {
    t.skip(peer.unavailable);
    return;
  }
  const page = await startPage(binary);
  try {
    await clickOn(page, '.hs-header button', 'Новий хост');
    await clickOn(page, '.z-dialog .hd-seg button', 'Telnet');
    await focusField(page, 'Адреса');
    await page.keys('127.0.0.1');
    await focusField(page, 'Порт');
    await page.keys(String(peer.port));
    await focusField(page, 'Назва');
    await page.keys('switch');
    await clickOn(page, '.z-dialog button', 'Зберегти');
    await inPage(page, `await until(() => !document.querySelector('.z-dialog') && q('.hr-name', 'switch'), 'the saved row'); return null;`);

    const [x, y] = await centre(page, '.host-row .hr-name', 'switch');
    await page.doubleClick(x, y);
    const tab = await connectedTab(page);
    assert.match(tab.sessionId, /^telnet-[0-9a-f-]{36}$/);
    assert.ok(await waitText(page, tab.id, 'Zarn test switch (MikroTik RouterOS)', 30000), await terminalText(page, tab.id));
    assert.ok(await waitText(page, tab.id, 'switch$', 30000), await terminalText(page, tab.id));
    const bar = await inPage(page, `return (await until(() => document.querySelector('.term-status-bar'), 'the status bar')).textContent;`);
    assert.match(bar, new RegExp(`telnet 127\\.0\\.0\\.1:${peer.port}`));

    await clickOn(page, `[data-terminal="${tab.id}"]`);
    await page.keys('echo $((6*7))' + ENTER);
    assert.ok(await waitText(page, tab.id, '\n42', 30000), await terminalText(page, tab.id));

    // 16 MB of lines, every byte parsed in the page (the pty makes each LF a CR LF).
    const payload = join(peer.dir, 'payload.txt');
    const { lines, size } = await writePayload(payload, 16e6);
    await inPage(page, `const id = args[0]; ${QUIET_SHELL} return null;`, tab.id);
    const cat = await flood(page, inPage, tab.id, `cat ${payload}`, size + lines + 4);
    assert.equal(cat.bytes, size + lines + 4, 'every byte of the cat, and nothing else:\n' + cat.text);
    assert.match(cat.text, new RegExp(String(lines - 1).padStart(10, '0') + ' abc'));
  } finally {
    await page.stop();
    peer.stop();
  }
});
