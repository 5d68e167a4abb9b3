// A serial host in the real window on one end of a socat pty pair: added through the host
// editor with the serial choice and the pty's path, opened with a double click; what the
// "device" at the other end writes shows in the terminal, and what is typed reaches it. A pty
// is no device of /sys, so the window is given a sysfs tree that shows the pty as a USB adapter
// beside one more: the editor lists both as buttons by what they are.
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { closeSync, existsSync, mkdirSync, mkdtempSync, openSync, rmSync, symlinkSync, writeFileSync, writeSync } from 'node:fs';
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
    dir,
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

// A sysfs tree whose tty entries sit on USB adapters: name -> the adapter's attribute files.
function sysfsTree(root, adapters) {
  mkdirSync(join(root, 'class', 'tty'), { recursive: true });
  Object.entries(adapters).forEach(([name, files], i) => {
    const usb = join(root, 'devices', 'usb1', `1-${i + 1}`);
    const iface = join(usb, `1-${i + 1}:1.0`);
    mkdirSync(join(iface, 'tty', name), { recursive: true });
    for (const [file, text] of Object.entries(files)) writeFileSync(join(usb, file), `${text}\n`);
    symlinkSync(iface, join(iface, 'tty', name, 'device'));
    symlinkSync(join(iface, 'tty', name), join(root, 'class', 'tty', name));
  });
}

test('a serial host on a pty shows what the device writes and sends what is typed', async (t) => {
  const pair = await startPair();
  if (pair.unavailable) {
    t.skip(pair.unavailable);
    return;
  }
  const sys = join(pair.dir, 'sys');
  sysfsTree(sys, {
    ttyUSB0: { idVendor: '0403', idProduct: '6001', product: 'FT232R USB UART', manufacturer: 'FTDI' },
    ttyACM1: { idVendor: '2341', idProduct: '0043' },
  });
  const acm = join(pair.dir, 'ttyACM1');
  const page = await startPage(binary, { env: { ZARN_TEST_SERIAL_SYSFS: sys, ZARN_TEST_SERIAL_DEV: pair.dir } });
  try {
    await clickOn(page, '.hs-header button', 'Новий хост');
    await clickOn(page, '.z-dialog .hd-seg button', 'Serial-порт');
    const ports = () =>
      inPage(
        page,
        `const b = await until(() => { const b = [...document.querySelectorAll('.z-dialog .hd-ports button')]; return b.length > 0 && b; }, 'the port buttons');
         return b.map((e) => [e.textContent, e.getAttribute('aria-pressed')]);`,
      );
    // Two adapters: listed in name order, by what they are, and neither taken for the user.
    assert.deepEqual(await ports(), [
      [`${acm} · USB 2341:0043`, 'false'],
      [`${pair.near} · FT232R USB UART · FTDI`, 'false'],
    ]);
    await clickOn(page, '.z-dialog .hd-ports button', `${acm} · USB 2341:0043`);
    assert.equal(await inPage(page, `return q('.z-dialog .z-labelled-caption', 'Порт').parentElement.querySelector('input').value;`), acm);
    const fold = () => inPage(page, `return q('.z-dialog .hd-fold-head').textContent;`);
    assert.equal(await fold(), 'Додатково · 8N1 · Enter = CR');
    // The path typed over the chosen one lights the button of that port.
    await focusField(page, 'Порт');
    await page.keys(pair.near);
    await inPage(page, `await until(() => q('.z-dialog .hd-ports button', args[0])?.getAttribute('aria-pressed') === 'true', 'the typed port lit'); return null;`, `${pair.near} · FT232R USB UART · FTDI`);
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
