// The application lock and the title bar in the real window: the idle lock with one minute
// engages once a minute has passed since the last input (on the page's clock, moved on through
// the test build's hooks instead of waited for), the lock screen opens with the PIN typed on
// the keyboard, and a double click on the bare tab strip toggles maximise.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { start } from './webdriver.mjs';

const binary = process.env.ZARN_E2E_BINARY;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const ENTER = '\uE007';

// Moves the page's clock on and lets it check the idle lock, as its tick would.
function moveClock(page, ms) {
  return page.execAsync(
    `const done = arguments[arguments.length - 1];
     window.__zarnTest.moveClock(arguments[0]).then(() => done(null), (e) => done(String(e)));`,
    ms,
  );
}

function call(page, cmd, args = {}) {
  return page.execAsync(
    `const done = arguments[arguments.length - 1];
     window.__zarn.invoke(arguments[0], arguments[1]).then((v) => done({ ok: true, v }), (e) => done({ ok: false, e }));`,
    cmd,
    args,
  );
}

async function until(fn, ok, ms = 10000) {
  const end = Date.now() + ms;
  let v = await fn();
  while (!ok(v) && Date.now() < end) {
    await sleep(100);
    v = await fn();
  }
  return v;
}

const shown = (page, selector) => page.exec(`return !!document.querySelector(arguments[0])`, selector);
const rectOf = (page, selector) =>
  page.exec(`const r = document.querySelector(arguments[0]).getBoundingClientRect(); return [r.left, r.top, r.width, r.height];`, selector);

async function openMain(page) {
  await page.reload("localStorage.setItem('zarn-lang', 'uk');");
  assert.equal(await until(() => shown(page, '.tab-strip'), (v) => v), true, 'the main layout');
}

test('idle lock after one minute, then the PIN unlocks', async () => {
  const page = await start(binary);
  try {
    assert.deepEqual(await call(page, 'lock_setup', { secret: '2580', kind: 'pin' }), { ok: true, v: null });
    assert.deepEqual(await call(page, 'lock_set_auto', { minutes: 1 }), { ok: true, v: null });
    await openMain(page);
    assert.equal(await until(() => shown(page, 'button[aria-label="Заблокувати (Ctrl+Shift+L)"]'), (v) => v), true);

    assert.equal(await until(() => page.exec('return !!window.__zarnTest'), (v) => v), true, 'the test hooks');
    await page.exec(`
      window.__lastInput = 0;
      for (const t of ['keydown', 'mousedown', 'mousemove', 'wheel', 'touchstart'])
        addEventListener(t, () => (window.__lastInput = performance.now()), true);
      return null;`);
    // The last input: a real press on the bare tab strip.
    const [x, y, w] = await rectOf(page, '.tab-row');
    await page.click(x + w - 20, y + 10);
    assert.ok((await page.exec('return window.__lastInput')) > 0, 'the press reached the page');
    // Short of the minute (with room for the real time the test itself takes): still open.
    assert.equal(await moveClock(page, 58_000), null);
    assert.equal(await shown(page, '.lock-screen'), false, 'not locked before the minute');
    assert.equal((await call(page, 'lock_status')).v.locked, false);
    // Past it: the check locks at once, and the back end refuses while locked.
    assert.equal(await moveClock(page, 2_500), null);
    assert.equal(await until(() => shown(page, '.lock-screen'), (v) => v), true, 'the idle lock engaged');
    assert.deepEqual(await call(page, 'list_hosts'), { ok: false, e: { kind: 'invalid', message: 'Zarn заблоковано' } });

    // The input takes the focus by itself; letters never reach a PIN.
    const focused = () => page.exec(`return document.activeElement === document.querySelector('.lock-screen input')`);
    assert.equal(await until(focused, (v) => v), true, 'the PIN field has the focus');
    await page.keys('1x2');
    assert.equal(await page.exec(`return document.querySelector('.lock-screen input').value`), '12');
    await page.keys('\uE003\uE003' + '2580' + ENTER);
    assert.equal(await until(() => shown(page, '.lock-screen'), (v) => !v), false, 'the lock screen went away');
    const status = await call(page, 'lock_status');
    assert.equal(status.v.locked, false);
    assert.equal((await call(page, 'list_hosts')).ok, true);
  } finally {
    await page.stop();
  }
});

test('a double click on the bare tab strip toggles maximise and the button follows', async () => {
  const page = await start(binary, { wm: true });
  try {
    await openMain(page);
    const size = () => page.exec('return [window.innerWidth, window.innerHeight]');
    assert.deepEqual(await size(), [1280, 800]);
    const [x, y, w] = await rectOf(page, '.tab-row');
    await page.doubleClick(x + w - 20, y + 10);
    const big = await until(size, ([bw]) => bw > 1280);
    assert.ok(big[0] > 1280, `maximised size ${big}`);
    assert.equal(await until(() => shown(page, 'button[aria-label="Відновити розмір"]'), (v) => v), true);
    // The driver may go on measuring the viewport by the size the window started with and
    // refuse a point beyond it, so the second double click stays inside 1280x800.
    const [x2, y2, w2] = await rectOf(page, '.tab-row');
    await page.doubleClick(Math.min(x2 + w2, 1280) - 20, y2 + 10);
    assert.deepEqual(await until(size, ([bw]) => bw === 1280), [1280, 800]);
    assert.equal(await until(() => shown(page, 'button[aria-label="Розгорнути"]'), (v) => v), true);
  } finally {
    await page.stop();
  }
});
