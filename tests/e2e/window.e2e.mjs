// The window in the real program: its page size, its own maximise command under a window
// manager, window commands while locked, and the page's storage across a restart.
import assert from 'node:assert/strict';
import { execFileSync, spawn, spawnSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { basename, join } from 'node:path';
import { test } from 'node:test';
import { findUnder, onDisplay } from './harness.mjs';
import { start, waitFor } from './webdriver.mjs';

const binary = process.env.ZARN_E2E_BINARY;
const appId = process.env.ZARN_APP_ID;
const firstFrame = process.env.ZARN_FIRST_FRAME;
const notifyDaemon = process.env.ZARN_NOTIFY_DAEMON;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

function call(page, cmd, args = {}) {
  return page.execAsync(
    `const done = arguments[arguments.length - 1];
     window.__zarn.invoke(arguments[0], arguments[1]).then((v) => done({ ok: true, v }), (e) => done({ ok: false, e }));`,
    cmd,
    args,
  );
}

const size = (page) => page.exec('return [window.innerWidth, window.innerHeight]');

async function until(fn, ok, ms = 5000) {
  const end = Date.now() + ms;
  let v = await fn();
  while (!ok(v) && Date.now() < end) {
    await sleep(100);
    v = await fn();
  }
  return v;
}

// From the moment the window maps it shows the dark background, never the toolkit's light grey.
test('the first frames are dark', { skip: !firstFrame && 'no frame watcher' }, async () => {
  let watcher = null;
  let out = '';
  const page = await start(binary, {
    beforeWindow: (display) => {
      watcher = spawn(firstFrame, ['Zarn', '1500'], { env: { ...process.env, DISPLAY: display }, stdio: ['ignore', 'pipe', 'inherit'] });
      watcher.stdout.on('data', (d) => (out += d.toString()));
    },
  });
  try {
    const code = await new Promise((resolve) => watcher.once('exit', resolve));
    assert.equal(code, 0, out);
    const seen = out.trim().split('\n').map((l) => l.split(' ')[0]);
    // The middle of the window: black before anything is drawn, then the dark background first
    // of all, and nothing light at any time.
    assert.equal(seen.filter((hex) => hex !== '#000000')[0], '#1a1b26', out);
    const light = seen.filter((hex) => [1, 3, 5].map((i) => parseInt(hex.slice(i, i + 2), 16)).reduce((a, b) => a + b) > 3 * 128);
    assert.deepEqual(light, [], out);
  } finally {
    await page.stop();
  }
});

// A page notification reaches the desktop's notification service on the session bus.
test('notifications go to the desktop', { skip: !notifyDaemon && 'no notification service' }, async () => {
  const bus = spawn('dbus-daemon', ['--session', '--nofork', '--print-address=1'], { stdio: ['ignore', 'pipe', 'inherit'] });
  let daemon = null;
  try {
    const address = await new Promise((resolve, reject) => {
      bus.stdout.once('data', (d) => resolve(d.toString().trim()));
      bus.once('exit', (code) => reject(new Error(`dbus-daemon exited with ${code}`)));
    });
    const env = { ...process.env, DBUS_SESSION_BUS_ADDRESS: address };
    daemon = spawn(notifyDaemon, [], { env, stdio: ['pipe', 'pipe', 'inherit'] });
    let calls = '';
    daemon.stdout.on('data', (d) => (calls += d.toString()));
    await waitFor(() => calls.includes('ready\n'), 'the notification service');
    const page = await start(binary, { env: { DBUS_SESSION_BUS_ADDRESS: address } });
    try {
      await waitFor(() => page.exec('return !!window.__zarnTest'), 'the test hooks');
      await page.execAsync(`const done = arguments[arguments.length - 1]; window.__zarnTest.notify('Команда завершилась', 'make — код 0').then(() => done(null));`);
      await waitFor(() => calls.includes('notify Zarn\tКоманда завершилась\tmake — код 0\n'), 'the notification on the bus', 10000).catch((e) => {
        throw new Error(`${e.message}: ${calls}`);
      });
    } finally {
      await page.stop();
    }
  } finally {
    daemon?.stdin.end();
    bus.kill();
  }
});

// The page's alert and confirm are the desktop's message boxes, answered with the keyboard;
// confirm resolves to the answer.
test('alert and confirm are message boxes of the desktop', async () => {
  const page = await start(binary, { wm: true });
  try {
    await waitFor(() => page.exec('return !!window.__zarn'), 'the page');
    const main = onDisplay(page, 'xdotool', ['search', '--onlyvisible', '--name', '^Zarn$']).trim();
    // Answers the box that opens over the window with a key; nothing of WebDriver runs meanwhile.
    const answer = async (key) => {
      const box = await waitFor(() => {
        const ids = spawnSync('xdotool', ['search', '--onlyvisible', '--name', '^Zarn$'], { env: { ...process.env, DISPLAY: page.display }, encoding: 'utf8' }).stdout.trim().split('\n');
        return ids.find((id) => id && id !== main);
      }, 'the message box');
      onDisplay(page, 'xdotool', ['windowactivate', '--sync', box, 'key', key]);
    };
    for (const [key, want] of [['Return', true], ['Escape', false]]) {
      await page.exec(`window.__answer = undefined; setTimeout(() => window.confirm('Видалити «web»?').then((v) => { window.__answer = v; }), 0); return null;`);
      await answer(key);
      const got = await waitFor(async () => {
        const v = await page.exec('return window.__answer;');
        return v === undefined || v === null ? null : { v };
      }, 'the answer');
      assert.equal(got.v, want, key);
    }
    await page.exec(`setTimeout(() => { window.alert('Готово'); window.__alerted = true; }, 0); return null;`);
    await answer('Return');
    assert.equal(await waitFor(() => page.exec('return window.__alerted === true;'), 'the alert closed'), true);
  } finally {
    await page.stop();
  }
});

test('the window carries the program icon', async () => {
  const page = await start(binary);
  try {
    await waitFor(() => page.exec('return !!window.__zarn'), 'the page');
    const id = onDisplay(page, 'xdotool', ['search', '--name', '^Zarn$']).trim().split('\n')[0];
    const icon = onDisplay(page, 'xprop', ['-id', id, '-notype', '_NET_WM_ICON']);
    assert.match(icon.slice(0, 200), /^_NET_WM_ICON = \s*Icon \(128 x 128\):/);
  } finally {
    await page.stop();
  }
});

test('the page is 1280x800 and maximising twice restores it', async () => {
  const page = await start(binary, { wm: true });
  try {
    assert.deepEqual(await size(page), [1280, 800]);
    assert.deepEqual(await call(page, 'window_toggle_maximize'), { ok: true, v: null });
    const big = await until(() => size(page), ([w]) => w > 1280);
    assert.ok(big[0] > 1280 && big[1] > 800, `maximised size ${big}`);
    assert.deepEqual(await call(page, 'window_toggle_maximize'), { ok: true, v: null });
    assert.deepEqual(await until(() => size(page), ([w]) => w === 1280), [1280, 800]);
  } finally {
    await page.stop();
  }
});

test('window commands work while the program is locked; storage survives a restart', async () => {
  const home = mkdtempSync(join(tmpdir(), 'zarn-e2e-home-'));
  try {
    let page = await start(binary, { home });
    await page.exec("localStorage.setItem('zarn-e2e', 'kept'); return null;");
    // Closing the window ends the program, so no answer comes back.
    await page.exec("setTimeout(() => window.__zarn.invoke('window_close', {}), 200); return null;");
    await waitFor(() => findUnder(page.driverPid, basename(binary)) === null, 'the program to end');
    await page.stop();

    // A lock set up on the last run: the program starts locked.
    const db = join(home, 'data', appId, 'zarn.db');
    execFileSync('sqlite3', [db, "INSERT INTO device_settings (key, value) VALUES ('lock_hash', 'x')"]);

    page = await start(binary, { home, wm: true });
    try {
      assert.equal(await page.exec("return localStorage.getItem('zarn-e2e')"), 'kept');
      assert.equal(await until(() => page.exec("return !!document.querySelector('.lock-screen .title-strip')"), (v) => v), true);
      assert.deepEqual(await call(page, 'window_toggle_maximize'), { ok: true, v: null });
      assert.deepEqual(await call(page, 'window_toggle_maximize'), { ok: true, v: null });
      assert.deepEqual(await call(page, 'window_minimize'), { ok: true, v: null });
      assert.deepEqual(await call(page, 'open_url', { url: 'mailto:x@y.z' }), {
        ok: false,
        e: { kind: 'invalid', message: 'Відкриваються лише посилання http і https' },
      });
    } finally {
      await page.stop();
    }
  } finally {
    rmSync(home, { recursive: true, force: true });
  }
});
