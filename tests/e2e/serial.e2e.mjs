// A serial host in the real window on one end of a socat pty pair: added through the host
// editor with the serial choice and the pty's path, opened with a double click; what the
// "device" at the other end writes shows in the terminal, and what is typed reaches it.
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { closeSync, existsSync, mkdtempSync, openSync, rmSync, writeSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { test } from 'node:test';
import { startPage } from './harness.mjs';
import { centre, clickOn, connectedTab, focusField, inPage, terminalText, waitFor, waitText } from './webdriver.mjs';

const binary = process.env.ZARN_E2E_BINARY;
const ENTER = '\uE007';

async function startPair() {
  if (spawnSync('socat', ['-V']).status !== 0) return { unavailable: 'socat is not installed' };
  const dir = mkdtempSync(join(tmpdir(), 'zarn-serial-'));
  const near = join(dir, 'ttyUSB0');
  const far = join(dir, 'far');
  const socat = spawn('socat', ['-d', '-d', `pty,raw,echo=0,link=${near}`, `pty,raw,echo=0,link=${far}`], { stdio: 'ignore' });
  await waitFor(() => existsSync(near) && existsSync(far), 'the socat links');
  // The device side: what reaches it is read by cat, what it says is written straight in.
  let heard = '';
  const reader = spawn('cat', [far], { stdio: ['ignore', 'pipe', 'ignore'] });
  reader.stdout.on('data', (b) => (heard += b.toString('latin1')));
  const fd = openSync(far, 'w');
  return {
    near,
    say: (text) => writeSync(fd, text),
    heard: () => heard,
    stop: () => {
      closeSync(fd);
      reader.kill('SIGKILL');
      socat.kill('SIGKILL');
      rmSync(dir, { recursive: true, force: true });
    },
  };
}

test('a serial host on a pty shows what the device writes and sends what is typed', async (t) => {
  const pair = await startPair();
  if (pair.unavailable) {
    t.skip(pair.unavailable);
    return;
  }
  const page = await startPage(binary);
  try {
    await clickOn(page, '.hs-header button', 'Новий хост');
    await clickOn(page, '.z-dialog .hd-seg button', 'Serial-порт');
    await focusField(page, 'Порт');
    await page.keys(pair.near);
    await focusField(page, 'Назва');
    await page.keys('console');
    await clickOn(page, '.z-dialog button', 'Зберегти');
    await inPage(page, `await until(() => !document.querySelector('.z-dialog') && q('.hr-name', 'console'), 'the saved row'); return null;`);

    const [x, y] = await centre(page, '.host-row .hr-name', 'console');
    await page.doubleClick(x, y);
    const tab = await connectedTab(page);
    assert.match(tab.sessionId, /^serial-[0-9a-f-]{36}$/);
    assert.ok(await waitText(page, tab.id, 'Підключено. Якщо пристрій мовчить — натисніть Enter.', 30000), await terminalText(page, tab.id));
    const bar = await inPage(page, `return (await until(() => document.querySelector('.term-status-bar[data-kind="serial"]'), 'the status bar')).textContent;`);
    assert.ok(bar.includes(`${pair.near} 9600 8N1 · Enter = CR`), bar);

    pair.say('\r\nRouter con0 is now available\r\n\r\nRouter>');
    assert.ok(await waitText(page, tab.id, 'Router con0 is now available', 30000), await terminalText(page, tab.id));
    assert.ok(await waitText(page, tab.id, 'Router>', 30000), await terminalText(page, tab.id));

    await clickOn(page, `[data-terminal="${tab.id}"]`);
    await page.keys('show version' + ENTER);
    await waitFor(() => pair.heard().includes('show version\r'), 'the typed line at the device', 30000);
  } finally {
    await page.stop();
    pair.stop();
  }
});
