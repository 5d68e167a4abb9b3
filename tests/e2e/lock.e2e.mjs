// The login screen, the application lock and the title bar in the real window: a build with an
// OAuth client shows the login screen, whose sign-in waits for the browser (cancelled, declined,
// then done), and a guest choice keeps the screen away after a restart; the idle lock with one minute
// engages once a minute has passed since the last input (on the page's clock, moved on through
// the test build's hooks instead of waited for), the lock screen opens with the PIN typed on
// the keyboard, a forgotten PIN goes once its owner signs in with Google again (the service and
// Google played by the HTTPS stand-in, the session kept in the keyring of with-keyring.sh), a
// signed-in user with sync on creates a team, invites a colleague in Settings › Teams, pages
// through the team's activity log and saves it as CSV, a session log recorded and uploaded on
// one computer of an account is listed on another as in the cloud and opens there, and a double
// click on the bare tab strip toggles maximise.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { basename, dirname, join } from 'node:path';
import https from 'node:https';
import net from 'node:net';
import { test } from 'node:test';
import { findUnder, httpsStandInMissing, standInControl, startHttpsStandIn } from './harness.mjs';
import { decodePng } from './png.mjs';
import { clickOn, focusField, inPage, start, waitFor } from './webdriver.mjs';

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

// Locked, not a pixel of the window shows the terminal, the host list or the tabs: everything
// outside the lock screen's card and title strip is its own background (a blur would need the
// web view's hardware drawing, which is off without a GPU). The layout under it is out of reach
// of the keyboard and of reading, and after the unlock the keys go to the terminal again.
test('locked, the window shows nothing of the terminal and the keys come back to it after the unlock', async () => {
  const page = await start(binary);
  try {
    assert.deepEqual(await call(page, 'lock_setup', { secret: '2580', kind: 'pin' }), { ok: true, v: null });
    await openMain(page);
    const { id, sid } = await inPage(
      page,
      `t = await until(() => window.__zarnTest, 'the test hooks');
       const id = t.openEchoTab();
       const tab = await until(() => t.tabs().find((x) => x.id === id && x.status === 'connected'), 'the echo tab');
       const line = 'SECRET-OUTPUT '.repeat(6) + '\\r\\n';
       await z.invoke('test_echo_print', { sessionId: tab.sessionId, data: line.repeat(20) });
       await until(() => t.terminal(id).text.includes('SECRET-OUTPUT'), 'the output');
       document.querySelector('[data-terminal="' + id + '"] textarea').focus();
       return { id, sid: tab.sessionId };`,
    );
    const typed = () => inPage(page, `return (await z.invoke('test_echo_state', { sessionId: args[0] })).input;`, sid);
    await page.keys('ab');
    assert.equal(await waitFor(async () => (await typed()) === 'ab' && 'ab', 'the first keys'), 'ab');
    // The pixels of a screenshot that are neither the lock screen's background nor inside its
    // card or title strip (all of the window before it is there).
    const stray = () =>
      inPage(
        page,
        `const box = (sel) => { const e = document.querySelector(sel); if (!e) return null; const r = e.getBoundingClientRect(); return [r.left, r.top, r.right, r.bottom].map(Math.round); };
         const screen = document.querySelector('.lock-screen');
         const m = screen && getComputedStyle(screen).backgroundColor.match(/\\d+/g);
         return { bg: m ? '#' + m.slice(0, 3).map((v) => Number(v).toString(16).padStart(2, '0')).join('') : null, own: [box('.lock-card'), box('.lock-screen .title-strip')].filter(Boolean) };`,
      ).then(async ({ bg, own }) => {
        const shot = decodePng(Buffer.from(await page.screenshot(), 'base64'));
        let n = 0;
        for (let y = 0; y < shot.height; y++)
          for (let x = 0; x < shot.width; x++) if (!own.some(([l, t, r, b]) => x >= l && x < r && y >= t && y < b) && shot.hex(x, y) !== bg) n++;
        return n;
      });
    assert.ok((await stray()) > 1000, 'the terminal on screen before the lock');
    await page.chord('\uE009', '\uE008', 'l');
    assert.equal(await until(() => shown(page, '.lock-screen'), (v) => v), true, 'the lock screen');
    let left = -1;
    await waitFor(async () => (left = await stray()) === 0, 'an opaque lock screen').catch((e) => assert.fail(`${e.message}: ${left} pixels show through`));
    assert.deepEqual(
      await page.exec(`const m = document.querySelector('[data-terminal]').closest('.main-layout');
                       return [m.inert, m.getAttribute('aria-hidden'), document.activeElement === document.querySelector('.lock-screen input')];`),
      [true, 'true', true],
    );
    await page.keys('2580' + ENTER);
    assert.equal(await until(() => shown(page, '.lock-screen'), (v) => !v), false, 'the lock screen went away');
    await waitFor(() => page.exec(`return !!document.activeElement?.closest('[data-terminal="' + arguments[0] + '"]');`, id), 'the focus back in the terminal');
    await page.keys('cd');
    // The PIN went to the lock screen only; what follows the unlock to the terminal.
    assert.equal(await waitFor(async () => { const v = await typed(); return v.length >= 4 && v; }, 'the keys after the unlock'), 'abcd');
  } finally {
    await page.stop();
  }
});

// A call of the stand-in's control API.
const control = standInControl;

// The user's browser: the address the program opened after the first `seen` goes to the
// stand-in's Google, whose answer sends it back with the code to the program's loopback port.
async function browse(page, standIn, seen) {
  const urls = await until(async () => (await call(page, 'test_opened_urls')).v, (v) => v.length > seen, 20000);
  assert.ok(urls.length > seen, 'the program opened the sign-in page');
  const back = await new Promise((resolve, reject) => {
    https.get(urls[seen], { ca: readFileSync(standIn.ca) }, (res) => {
      res.resume();
      resolve(res.headers.location);
    }).on('error', reject);
  });
  const target = new URL(back);
  assert.equal(target.hostname, '127.0.0.1');
  return new Promise((resolve, reject) => {
    const s = net.connect(Number(target.port), '127.0.0.1', () =>
      s.write(`GET ${target.pathname}${target.search} HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n`),
    );
    let reply = '';
    s.on('data', (d) => (reply += d));
    s.on('end', () => resolve(reply));
    s.on('error', reject);
  });
}

const standInMissing = httpsStandInMissing() ?? (process.env.DBUS_SESSION_BUS_ADDRESS ? null : 'no Secret Service (run under with-keyring.sh)');

// The environment that points the program at the stand-in of the service and of Google.
const serviceEnv = (standIn, more = {}) => ({
  ZARN_TEST_SERVICE_BASE: standIn.base,
  ZARN_TEST_OAUTH_AUTH_URL: `${standIn.base}/o/oauth2/v2/auth`,
  ZARN_TEST_OAUTH_TOKEN_URL: `${standIn.base}/oauth2/token`,
  ZARN_TEST_CA_FILE: standIn.ca,
  ...more,
});

// The program against the stand-in of the service and of Google.
async function startWithService() {
  const standIn = await startHttpsStandIn({ service: true });
  const page = await start(binary, { env: serviceEnv(standIn) });
  return { standIn, page };
}

// Signs in as `email` through the browser (the first sign-in of this program).
async function signIn(page, standIn, email) {
  // This build names no OAuth client: the stand-in's Google takes the blank id and secret.
  await control(standIn, 'POST', '/_test/google', { client_id: '', client_secret: '', email });
  await openMain(page);
  await page.exec(`window.__signIn = window.__zarn.invoke('auth_login', {}).then((v) => ({ ok: true, v }), (e) => ({ ok: false, e })); return null;`);
  assert.match(await browse(page, standIn, 0), /Signed in · Вхід виконано/);
  const signedIn = await page.execAsync(`const done = arguments[arguments.length - 1]; window.__signIn.then(done);`);
  assert.deepEqual(signedIn, { ok: true, v: { email, name: null } });
}

// A build with an OAuth client: the login screen until the user signs in or goes on without.
test('the login screen signs in through the browser, and a guest choice outlives a restart', { skip: standInMissing ?? false }, async () => {
  const standIn = await startHttpsStandIn({ service: true });
  const home = mkdtempSync(join(tmpdir(), 'zarn-e2e-login-'));
  const env = serviceEnv(standIn, { ZARN_TEST_OAUTH_CLIENT_ID: 'zarn-e2e.apps.invalid' });
  const google = (more) => control(standIn, 'POST', '/_test/google', { client_id: 'zarn-e2e.apps.invalid', client_secret: '', email: 'anna@x.test', ...more });
  const first = (page) => until(() => page.exec(`return ['.login-screen', '.tab-strip'].find((s) => document.querySelector(s)) ?? null`), (v) => v !== null, 60000);
  const text = (page, selector) => page.exec('return document.querySelector(arguments[0])?.textContent ?? null', selector);
  let page = await start(binary, { home, env });
  try {
    // A session another case of this keyring left behind would skip the screen.
    await call(page, 'auth_logout');
    await page.reload("localStorage.setItem('zarn-lang', 'uk');");
    assert.equal(await first(page), '.login-screen');
    assert.equal(await shown(page, '.main-layout'), false);

    // Cancelled on the screen, then declined in the browser: back to idle, no error either time.
    await google({ deny: true });
    const wait = () => until(() => text(page, '.login-busy'), (v) => v !== null);
    const idle = () => until(() => shown(page, '.login-screen .login-google'), (v) => v);
    await clickOn(page, '.login-screen button', 'Увійти через Google');
    assert.match(await wait(), /Завершіть вхід у браузері…/);
    await clickOn(page, '.login-busy button', 'Скасувати');
    assert.equal(await idle(), true, 'idle after the cancel');
    assert.equal(await shown(page, '.login-error'), false);
    await clickOn(page, '.login-screen button', 'Увійти через Google');
    assert.match(await wait(), /Завершіть вхід у браузері…/);
    assert.doesNotMatch(await browse(page, standIn, 1), /Signed in/);
    assert.equal(await idle(), true, 'idle after the decline');
    assert.equal(await shown(page, '.login-error'), false);

    // Signed in: the main window, with the account's own sections.
    await google({ deny: false });
    await clickOn(page, '.login-screen button', 'Увійти через Google');
    assert.match(await wait(), /Завершіть вхід у браузері…/);
    assert.match(await browse(page, standIn, 2), /Signed in · Вхід виконано/);
    assert.equal(await until(() => shown(page, '.tab-strip'), (v) => v), true, 'the main window');
    assert.equal(await shown(page, '.login-screen'), false);
    assert.deepEqual((await call(page, 'auth_status')).v, { configured: true, account: { email: 'anna@x.test', name: null } });
    await clickOn(page, '.host-sidebar button[aria-label="Налаштування (Ctrl+,)"]');
    assert.equal(await until(() => page.exec(`return [...document.querySelectorAll('.settings-nav-item')].some((e) => e.textContent === 'Команди')`), (v) => v), true, 'the signed-in sections');

    // Signed out elsewhere, the next page load asks again; on without an account.
    await call(page, 'auth_logout');
    await page.reload();
    assert.equal(await first(page), '.login-screen');
    await clickOn(page, '.login-screen button', 'Продовжити без входу');
    assert.equal(await until(() => shown(page, '.tab-strip'), (v) => v), true, 'the main window as a guest');
    assert.equal(await page.exec("return localStorage.getItem('zarn-guest')"), '1');

    // Closing the window ends the program with its storage written out; the next start
    // opens the main window at once.
    await page.exec("setTimeout(() => window.__zarn.invoke('window_close', {}), 200); return null;");
    await waitFor(() => findUnder(page.driverPid, basename(binary)) === null, 'the program to end', 20000);
    await page.stop();
    page = await start(binary, { home, env });
    assert.equal(await first(page), '.tab-strip');
    assert.equal(await shown(page, '.login-screen'), false);
  } catch (e) {
    e.message += `\n${page.log()}`;
    throw e;
  } finally {
    await page.stop();
    standIn.stop();
    rmSync(home, { recursive: true, force: true });
  }
});

test('a forgotten PIN goes once its owner signs in with Google again', { skip: standInMissing ?? false }, async () => {
  const { standIn, page } = await startWithService();
  try {
    // Signed in through the browser, then the lock set up: its owner is that account.
    await signIn(page, standIn, 'Owner@X.test');
    assert.deepEqual(await call(page, 'lock_setup', { secret: '2580', kind: 'pin' }), { ok: true, v: null });
    assert.equal((await call(page, 'lock_status')).v.owner_email, 'Owner@X.test');
    assert.deepEqual(await call(page, 'lock_engage'), { ok: true, v: null });
    await openMain(page).catch(() => undefined);
    assert.equal(await until(() => shown(page, '.lock-screen'), (v) => v), true, 'the lock screen');

    // The PIN is forgotten: the owner signs in again, with the address in other capitals.
    await control(standIn, 'POST', '/_test/google', { client_id: '', client_secret: '', email: 'owner@x.test' });
    await clickOn(page, '.lock-screen button', 'Забули PIN?');
    await clickOn(page, '.lock-screen button', 'Увійти через Google');
    assert.match(await browse(page, standIn, 1), /Signed in · Вхід виконано/);
    assert.equal(await until(() => shown(page, '.lock-screen'), (v) => !v), false, 'the lock screen went away');
    const status = (await call(page, 'lock_status')).v;
    assert.equal(status.enabled, false);
    assert.equal(status.locked, false);
    assert.equal((await call(page, 'list_hosts')).ok, true);
    assert.deepEqual((await call(page, 'auth_status')).v.account, { email: 'owner@x.test', name: null });
  } catch (e) {
    e.message += `\n${page.log()}`;
    throw e;
  } finally {
    await page.stop();
    standIn.stop();
  }
});

test('Settings › Teams creates a team, invites a colleague and pages through its activity log', { skip: standInMissing ?? false }, async () => {
  const { standIn, page } = await startWithService();
  try {
    await signIn(page, standIn, 'a@x.test');
    // No view makes the vault or turns sync on yet: the page's own calls do.
    assert.equal((await call(page, 'vault_create', { password: 'correct horse battery', remember: false })).ok, true);
    assert.deepEqual(await call(page, 'sync_set_enabled', { enabled: true }), { ok: true, v: null });
    await openMain(page);
    await clickOn(page, '.host-sidebar button[aria-label="Налаштування (Ctrl+,)"]');
    await clickOn(page, '.settings-nav-item', 'Команди');
    const field = '.teams-settings input[aria-label="Назва нової команди"]';
    assert.equal(await until(() => shown(page, field), (v) => v), true, 'the create form');
    await clickOn(page, field);
    await page.keys('Ops');
    await clickOn(page, '.teams-settings button', 'Створити команду');
    const teams = await until(async () => (await control(standIn, 'GET', '/_test/state')).teams, (t) => Object.keys(t).length === 1);
    const [id] = Object.keys(teams);
    assert.equal(teams[id].owner, 'a@x.test');
    const posts = (await control(standIn, 'GET', '/_test/requests')).requests.filter((r) => r.method === 'POST' && r.path === '/v1/teams');
    assert.equal(posts.length, 1, 'one POST /v1/teams');
    // The sync after the command brings the team in, named from its sealed meta.
    const name = `.team-card[data-team="${id}"] .team-card-name`;
    assert.equal(await until(() => page.exec('return document.querySelector(arguments[0])?.textContent ?? null', name), (v) => v === 'Ops'), 'Ops');

    const email = `.team-card[data-team="${id}"] input[aria-label="Email для запрошення"]`;
    await clickOn(page, email);
    await page.keys('b@x.test');
    await clickOn(page, `.team-card[data-team="${id}"] button`, 'Запросити');
    const invited = await until(
      async () => (await control(standIn, 'GET', '/_test/state')).teams[id].members['b@x.test'] ?? null,
      (m) => m !== null,
    );
    assert.deepEqual([invited.role, invited.status], ['member', 'invited']);
    assert.equal(await until(() => page.exec('return !!document.querySelector(arguments[0])', `[data-member="b@x.test"]`), (v) => v), true, 'the invited row');

    // The activity log: 55 connects more than one page holds, sent as the account's own device would.
    const state = await control(standIn, 'GET', '/_test/state');
    const token = Object.keys(state.tokens).find((t) => state.accounts[state.tokens[t]].email === 'a@x.test');
    const at = Math.floor(Date.now() / 1000);
    const events = Array.from({ length: 55 }, (_, i) => ({ action: 'host.connect', at: at - 55 + i }));
    for (const batch of [events.slice(0, 50), events.slice(50)]) await control(standIn, 'POST', `/v1/teams/${id}/audit`, { events: batch }, token);
    await clickOn(page, `.team-card[data-team="${id}"] [data-testid="team-audit-open"]`);
    const rows = (action) => page.exec('return document.querySelectorAll(`[data-testid="team-audit"] [data-audit="${arguments[0]}"]`).length', action);
    assert.equal(await until(() => rows('host.connect'), (n) => n === 50), 50, 'the first page');
    assert.equal(await rows('team.create'), 0);
    assert.match(await page.exec('return document.querySelector(\'[data-testid="team-audit"]\').textContent'), /Сьогодні/);
    // Below the fifty rows: brought into view first, as the user scrolls to it.
    await page.exec('document.querySelector(\'[data-testid="audit-more"]\').scrollIntoView({ block: "center" }); return null;');
    await clickOn(page, '[data-testid="audit-more"]');
    assert.equal(await until(() => rows('host.connect'), (n) => n === 55), 55, 'the second page');
    assert.equal(await until(() => rows('team.create'), (n) => n === 1), 1, 'the team created');
    assert.equal(await shown(page, '[data-testid="audit-more"]'), false, 'no third page');
    const pages = (await control(standIn, 'GET', '/_test/requests')).requests.filter((r) => r.method === 'GET' && r.path.startsWith(`/v1/teams/${id}/audit`));
    assert.equal(pages.length, 2, 'two pages asked for');

    // The export: the save dialog answered as the user would, the whole trail in the file.
    const total = await page.exec('return document.querySelectorAll(\'[data-testid="team-audit"] [data-audit]\').length');
    const file = join(mkdtempSync(join(tmpdir(), 'zarn-audit-e2e-')), 'trail.csv');
    await clickOn(page, '.z-dialog button', 'Зберегти CSV…');
    assert.equal(await inPage(page, `return await until(() => z.invoke('test_file_dialog_answer', { title: 'Зберегти журнал дій', path: args[0] }), 'the save dialog');`, file), true);
    assert.equal(await inPage(page, `return await until(() => t.toasts().find((x) => x.startsWith('Журнал збережено')), 'the toast');`), `Журнал збережено: подій — ${total}`);
    const csv = readFileSync(file, 'utf8');
    assert.ok(csv.startsWith('\uFEFFЧас'), 'the BOM and the header');
    assert.equal(csv.trimEnd().split('\n').length, total + 1, 'a line per event');
    rmSync(dirname(file), { recursive: true });
  } catch (e) {
    e.message += `\n${page.log()}`;
    throw e;
  } finally {
    await page.stop();
    standIn.stop();
  }
});

test('a log recorded and uploaded on one computer is listed on another as in the cloud and opens there', { skip: standInMissing ?? false }, async () => {
  const standIn = await startHttpsStandIn({ service: true });
  const password = 'correct horse battery';
  const pages = [];
  try {
    // B: the vault made, sync, recording and cloud logs on, then a local shell that prints a word.
    const b = await start(binary, { env: serviceEnv(standIn) });
    pages.push(b);
    await signIn(b, standIn, 'a@x.test');
    assert.equal((await call(b, 'vault_create', { password, remember: false })).ok, true);
    assert.deepEqual(await call(b, 'sync_set_enabled', { enabled: true }), { ok: true, v: null });
    assert.deepEqual(await call(b, 'logs_set', { enabled: true, days: 30 }), { ok: true, v: null });
    assert.deepEqual(await call(b, 'logs_cloud_set', { enabled: true }), { ok: true, v: null });
    await openMain(b);
    await clickOn(b, '.hs-local button');
    const tab = await inPage(
      b,
      `const menu = await until(() => document.querySelector('.local-menu button') || t.tabs()[0], 'a tab or the shell menu');
       if (menu instanceof Element) menu.click();
       return (await until(() => t.tabs().find((x) => x.status === 'connected'), 'the shell')).id;`,
    );
    await clickOn(b, `[data-terminal="${tab}"]`);
    await b.keys('echo zarncloud-$((6*7))-word; exit' + ENTER);
    await inPage(b, `await until(() => t.tabs().find((x) => x.id === args[0] && x.status !== 'connected'), 'the shell to end'); return null;`, tab);
    // Its sync sends the finished log.
    const [log] = (await until(async () => (await call(b, 'logs_list')).v ?? [], (v) => v.length === 1)) ?? [];
    assert.ok(log, 'the log on B');
    await until(
      async () => (await call(b, 'sync_now'), (await call(b, 'logs_list')).v[0].cloud),
      (v) => v === 'uploaded',
    );
    const puts = (await control(standIn, 'GET', '/_test/requests')).requests.filter((r) => r.method === 'PUT' && r.path === `/v1/logs/${log.id}`);
    assert.equal(puts.length, 1, 'one upload of the log');

    // A: the same account on another computer, its vault opened with the password.
    const a = await start(binary, { env: serviceEnv(standIn) });
    pages.push(a);
    await signIn(a, standIn, 'a@x.test');
    assert.deepEqual(await call(a, 'vault_unlock', { password, remember: false }), { ok: true, v: null });
    assert.deepEqual(await call(a, 'sync_set_enabled', { enabled: true }), { ok: true, v: null });
    assert.deepEqual((await call(a, 'logs_list')).v, []);
    await openMain(a);
    await clickOn(a, '.host-sidebar button[aria-label="Журнали сесій"], .host-sidebar button[title="Журнали сесій"]');
    const row = `[data-log-id="${log.id}"]`;
    const listed = await inPage(
      a,
      `const el = await until(() => document.querySelector(args[0] + ' [data-cloud]'), 'the cloud row');
       return [el.dataset.cloud, el.textContent, el.title, document.querySelector(args[0] + ' .lv-item-host').textContent];`,
      row,
    );
    assert.deepEqual(listed, ['only', 'у хмарі', 'Лише в хмарі — завантажиться, коли відкриєте', log.host]);
    // Opened, it is downloaded, listed as a local uploaded log, and its text shows.
    await clickOn(a, row);
    const text = await inPage(
      a,
      `await until(() => [...document.querySelectorAll('.lv-reader .lv-row')].some((r) => r.textContent.includes('zarncloud-42-word')), 'the text of the fetched log');
       await until(() => document.querySelector(args[0] + ' [data-cloud="uploaded"]'), 'the row as a local uploaded log');
       return (await z.invoke('logs_list', {})).map((l) => [l.id, l.cloud]);`,
      row,
    );
    assert.deepEqual(text, [[log.id, 'uploaded']]);
  } catch (e) {
    e.message += pages.map((p) => `\n${p.log()}`).join('');
    throw e;
  } finally {
    for (const p of pages) await p.stop();
    standIn.stop();
  }
});

// Another computer's own Secret Service: a session bus of its own with an unlocked keyring, so
// its stored session is not the one this keyring holds for the first computer.
async function ownKeyring() {
  const dir = mkdtempSync(join(tmpdir(), 'zarn-e2e-keyring-'));
  const env = { ...process.env, HOME: dir, XDG_DATA_HOME: join(dir, 'data'), XDG_RUNTIME_DIR: join(dir, 'run') };
  mkdirSync(env.XDG_DATA_HOME);
  mkdirSync(env.XDG_RUNTIME_DIR, { mode: 0o700 });
  const script = 'echo -n test | gnome-keyring-daemon --unlock --components=secrets >/dev/null && echo "$DBUS_SESSION_BUS_ADDRESS" && exec sleep 600';
  const child = spawn('dbus-run-session', ['--', 'sh', '-c', script], { env, stdio: ['ignore', 'pipe', 'inherit'], detached: true });
  const address = await new Promise((resolve, reject) => {
    let out = '';
    child.stdout.on('data', (d) => (out += d) && out.includes('\n') && resolve(out.trim()));
    child.on('exit', (code) => reject(new Error(`the second keyring did not start (${code})`)));
  });
  return {
    address,
    stop() {
      try {
        process.kill(-child.pid, 'SIGTERM');
      } catch {
        // Gone already.
      }
      rmSync(dir, { recursive: true, force: true });
    },
  };
}

// Clicks the last match: a dialog opened over another one comes after it in the page.
async function clickLast(page, selector, text) {
  const [x, y] = await inPage(
    page,
    `const all = await until(() => { const m = [...document.querySelectorAll(args[0])].filter((e) => e.textContent.trim() === args[1] || e.getAttribute('aria-label') === args[1]); return m.length && m; }, args[1]);
     return rect(all[all.length - 1]);`,
    selector,
    text,
  );
  await page.click(x, y);
}

const hostNames = (page) => page.exec(`return [...document.querySelectorAll('.host-row .hr-name')].map((e) => e.textContent)`);

// Settings › "Акаунт і синхронізація"; null when this build's Settings has no such tab.
async function openAccount(page) {
  await clickOn(page, '.host-sidebar button[aria-label="Налаштування (Ctrl+,)"]');
  const tab = () => page.exec(`return [...document.querySelectorAll('.settings-nav-item')].some((e) => e.textContent.trim() === 'Акаунт і синхронізація')`);
  assert.equal(await until(tab, (v) => v, 5000), true, 'the account tab');
  await clickOn(page, '.settings-nav-item', 'Акаунт і синхронізація');
  // The devices list loads above the sync section: clicks wait until it stops moving.
  const loaded = () => page.exec(`return document.querySelector('.settings-window').textContent.includes('цей пристрій')`);
  assert.equal(await until(loaded, (v) => v, 20000), true, 'the devices list');
  return true;
}

// Adds a host through "Новий хост": the address, then the name, then "Зберегти".
async function addHost(page, address, name) {
  await clickOn(page, '.hs-header button', 'Новий хост');
  await inPage(page, `await until(() => document.activeElement && document.activeElement.placeholder === '192.168.1.10 або server.example.com', 'the address field'); return null;`);
  await page.keys(address);
  await clickOn(page, `.z-dialog input[placeholder="${address}"]`);
  await page.keys(name);
  await clickOn(page, '.z-dialog button', 'Зберегти');
}

// Turns on "Синхронізація з хмарою" and answers the vault dialog it opens.
async function syncOn(page, kind, password) {
  await clickOn(page, '.settings-window [role="switch"] .setting-label', 'Синхронізація з хмарою');
  await answerVault(page, kind, password);
}

async function answerVault(page, kind, password) {
  const title = kind === 'create' ? 'Створення сейфу' : 'Розблокування сейфу';
  assert.equal(await until(() => page.exec(`return [...document.querySelectorAll('.z-dialog .vault-title')].some((e) => e.textContent.trim() === arguments[0])`, title), (v) => v, 20000), true, title);
  await focusField(page, 'Майстер-пароль');
  await page.keys(password);
  if (kind === 'create') {
    await focusField(page, 'Повторіть пароль');
    await page.keys(password);
    // Enabled once the strength check, 200 ms after the last key, found the password good.
    const ready = () => page.exec(`const b = [...document.querySelectorAll('.z-dialog button')].filter((e) => e.textContent.trim() === 'Створити сейф').pop(); return !!b && !b.disabled;`);
    assert.equal(await until(ready, (v) => v), true, `the create button: ${await page.exec(`return document.querySelector('.vault-fields')?.parentElement.textContent`)}`);
    await clickLast(page, '.z-dialog button', 'Створити сейф');
  } else {
    await clickLast(page, '.z-dialog button', 'Розблокувати');
  }
}

// The items the service holds for the account.
const personalItems = async (standIn) =>
  Object.entries((await control(standIn, 'GET', '/_test/state')).scopes)
    .filter(([k]) => k.startsWith('personal:'))
    .reduce((n, [, s]) => n + Object.keys(s.items).length, 0);

// Two computers of one account, each with its own home and keyring: the first makes the vault
// and a host, the second unlocks the vault with the password, gets the host and signs the first
// out from its devices list; its own sign-out that removes synced data keeps a host the service
// never took.
test('a second computer unlocks the vault, gets the host and signs the first out; a sign-out removing synced data keeps a never-synced host', { skip: standInMissing ?? false }, async () => {
  const standIn = await startHttpsStandIn({ service: true });
  const env = serviceEnv(standIn, { ZARN_TEST_OAUTH_CLIENT_ID: 'zarn-e2e.apps.invalid' });
  await control(standIn, 'POST', '/_test/google', { client_id: 'zarn-e2e.apps.invalid', client_secret: '', email: 'a@x.test' });
  const password = 'ясний місяць над тихою рікою';
  const homeA = mkdtempSync(join(tmpdir(), 'zarn-e2e-first-'));
  const keyring = await ownKeyring();
  const pages = [];
  const first = (page) => until(() => page.exec(`return ['.login-screen', '.tab-strip'].find((s) => document.querySelector(s)) ?? null`), (v) => v !== null, 60000);
  const signInOnScreen = async (page, seen) => {
    assert.equal(await first(page), '.login-screen');
    await clickOn(page, '.login-screen button', 'Увійти через Google');
    assert.match(await browse(page, standIn, seen), /Signed in · Вхід виконано/);
    assert.equal(await until(() => shown(page, '.tab-strip'), (v) => v), true, 'the main window');
  };
  try {
    // A: signed in on the login screen (after a session another case left in this keyring).
    let a = await start(binary, { home: homeA, env });
    pages.push(a);
    await call(a, 'auth_logout');
    await a.reload("localStorage.setItem('zarn-lang', 'uk');");
    await signInOnScreen(a, 0);
    await openAccount(a);
    await syncOn(a, 'create', password);
    // The recovery key: "Готово" only once the box is ticked.
    const keyBox = () => a.exec(`return [...document.querySelectorAll('.z-dialog .vault-title')].some((e) => e.textContent.trim() === 'Ключ відновлення')`);
    assert.equal(await until(keyBox, (v) => v, 20000), true, 'the recovery-key dialog');
    assert.equal(await inPage(a, `return [...document.querySelectorAll('.z-dialog button')].filter((b) => b.textContent.trim() === 'Готово').pop().disabled;`), true);
    await clickOn(a, '.z-dialog label', 'Я зберіг ключ відновлення в надійному місці');
    await clickLast(a, '.z-dialog button', 'Готово');
    assert.equal(await until(keyBox, (v) => !v), false, 'the recovery-key dialog closed');
    // The run that follows ends before the host is added, so what the service gets next is the host.
    const line = () => a.exec(`return [...document.querySelectorAll('.sync-section *')].map((e) => e.textContent.trim()).find((x) => /^(Синхронізовано|Синхронізація…)/.test(x)) ?? null`);
    assert.match(await until(line, (v) => v?.startsWith('Синхронізовано') && !v.includes('очікують'), 20000), /^Синхронізовано/);
    await clickLast(a, '.z-dialog button', 'Готово');
    await until(() => shown(a, '.settings-window'), (v) => !v);

    // A host added through the dialog.
    const held = await personalItems(standIn);
    await addHost(a, '127.0.0.9', 'спільний');
    assert.deepEqual(await until(() => hostNames(a), (v) => v.includes('спільний')), ['спільний']);
    // The loop sends it 2 s after the change.
    assert.ok((await until(() => personalItems(standIn), (n) => n > held, 20000)) > held, 'the host synced');
    await a.stop();

    // B: its own home and keyring, signed in on its login screen, the vault unlocked.
    const b = await start(binary, { env: { ...env, DBUS_SESSION_BUS_ADDRESS: keyring.address } });
    pages.push(b);
    await b.reload("localStorage.setItem('zarn-lang', 'uk');");
    await signInOnScreen(b, 0);
    assert.deepEqual(await hostNames(b), []);
    await openAccount(b);
    await syncOn(b, 'unlock', password);
    assert.deepEqual(await until(() => hostNames(b), (v) => v.includes('спільний'), 20000), ['спільний'], 'the host from A');

    // Its devices list: A and this one; A signed out from here.
    if (!(await shown(b, '.settings-window'))) await openAccount(b);
    const devices = `const head = [...document.querySelectorAll('.settings-window h2, .settings-window h3, .settings-window h4')].find((e) => e.textContent.trim() === 'Мої пристрої');
       let box = head; while (box && !box.textContent.includes('цей пристрій')) box = box.parentElement;
       const outs = box ? [...box.querySelectorAll('button')].filter((x) => x.textContent.trim() === 'Вийти') : [];`;
    const others = () => inPage(b, `${devices} return box ? outs.length : null;`);
    assert.equal(await until(others, (n) => n === 1, 20000), 1, 'one other device');
    const [x, y] = await inPage(b, `${devices} return rect(outs[0]);`);
    await b.click(x, y);
    await clickOn(b, '.z-dialog button', 'Вийти на ньому');
    assert.equal(await until(others, (n) => n === 0), 0, 'the first computer gone from the list');
    const sessions = (await control(standIn, 'GET', '/_test/state')).tokens;
    assert.equal(Object.keys(sessions).length, 1, 'one session left on the service');

    // A's next start: its ping finds the session gone, and the login screen shows.
    a = await start(binary, { home: homeA, env });
    pages.push(a);
    assert.equal(await until(() => shown(a, '.login-screen'), (v) => v, 30000), true, 'the login screen on A');

    // B: a host no run has looked at yet: the run its save starts is held at its first call,
    // before it reads the local items. Then "Вийти" answered "Видалити з ПК".
    await control(standIn, 'POST', '/_test/reply', { method: 'GET', path: '/v1/vault', status: 503, body: { error: 'busy' }, delay: 30 });
    const vaultReads = async () => (await control(standIn, 'GET', '/_test/requests')).requests.filter((r) => r.method === 'GET' && r.path === '/v1/vault').length;
    const before = await vaultReads();
    await clickLast(b, '.z-dialog button', 'Готово');
    await until(() => shown(b, '.settings-window'), (v) => !v);
    await addHost(b, '127.0.0.10', 'лише тут');
    assert.deepEqual((await until(() => hostNames(b), (v) => v.length === 2)).sort(), ['лише тут', 'спільний']);
    assert.ok((await until(vaultReads, (n) => n > before, 20000)) > before, 'the run held at its first call');
    await openAccount(b);
    await clickOn(b, '.settings-window button', 'Вийти');
    await clickLast(b, '.z-dialog button', 'Вийти');
    await clickLast(b, '.z-dialog button', 'Видалити з ПК');
    assert.equal(await until(() => shown(b, '.login-screen'), (v) => v, 20000), true, 'signed out');
    await clickOn(b, '.login-screen button', 'Продовжити без входу');
    assert.deepEqual(await until(() => hostNames(b), (v) => v.length > 0 && !v.includes('спільний')), ['лише тут']);
  } catch (e) {
    e.message += pages.map((p) => `\n${p.log()}`).join('');
    throw e;
  } finally {
    for (const p of pages) await p.stop();
    standIn.stop();
    keyring.stop();
    rmSync(homeA, { recursive: true, force: true });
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
