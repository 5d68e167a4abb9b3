// Drives the real zarn window through WebKitWebDriver under a private Xvfb: start(), then
// run scripts in the page with execAsync(), then stop(). Loopback only.
import { execFile, execFileSync, spawn } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { descendants, ended, stat } from './procs.mjs';

// A home left behind is reported, not thrown: the test's own checks have run, and a throw
// here would skip the rest of its clean-up (the servers it started).
function removeHome(home, pids) {
  for (let i = 0; ; i++) {
    try {
      rmSync(home, { recursive: true, force: true, maxRetries: 5 });
      return;
    } catch (e) {
      if (i === 20) {
        const alive = pids.filter((pid) => !ended(pid));
        console.error(`# could not remove ${home}: ${e.message}; still running: ${alive.join(' ') || 'none'}`);
        return;
      }
      execFileSync('sleep', ['0.25']);
    }
  }
}

export function freePort() {
  return new Promise((resolve, reject) => {
    const s = createServer();
    s.once('error', reject);
    s.listen(0, '127.0.0.1', () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
  });
}

function startXvfb() {
  return new Promise((resolve, reject) => {
    const x = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', '1600x1000x24', '-nolisten', 'tcp'], {
      stdio: ['ignore', 'ignore', 'ignore', 'pipe'],
    });
    let out = '';
    const timer = setTimeout(() => reject(new Error('Xvfb did not start')), 10000);
    x.stdio[3].on('data', (d) => {
      out += d.toString();
      if (out.includes('\n')) {
        clearTimeout(timer);
        resolve({ proc: x, display: ':' + out.trim() });
      }
    });
    x.once('exit', () => reject(new Error('Xvfb exited')));
  });
}

/**
 * Calls `fn` every `every` ms until it answers a truthy value, and answers that value; a call
 * that throws counts as "not yet" (a page between two documents, say). Throws after `ms`.
 */
export async function waitFor(fn, what, ms = 10000, every = 50) {
  let last;
  for (const end = Date.now() + ms; Date.now() < end; await new Promise((r) => setTimeout(r, every))) {
    try {
      const v = await fn();
      if (v) return v;
    } catch (e) {
      last = e;
    }
  }
  throw new Error(`timed out waiting for ${what}${last ? ` (last: ${last.message})` : ''}`);
}

// Whether a window manager has taken the display: it names its check window on the root.
function wmRunning(display) {
  return new Promise((resolve) => {
    execFile('xprop', ['-display', display, '-root', '_NET_SUPPORTING_WM_CHECK'], { timeout: 2000 }, (err, out) => resolve(!err && /window id/.test(out)));
  });
}

// openbox on the display, once it has taken it. On a loaded machine it has been seen to quit
// at start with status 1 and no word: it is started once more before the test gives up.
async function startWm(xvfb) {
  let why = '';
  for (let attempt = 0; attempt < 2; attempt++) {
    const wm = spawn('openbox', ['--sm-disable'], { env: { ...process.env, DISPLAY: xvfb.display }, stdio: ['ignore', 'ignore', 'pipe'] });
    let wmLog = '';
    wm.stderr.on('data', (d) => (wmLog += d.toString()));
    const gone = () => wm.exitCode !== null || wm.signalCode !== null;
    for (const end = Date.now() + 10000; !gone(); await new Promise((r) => setTimeout(r, 50))) {
      if (await wmRunning(xvfb.display)) return wm;
      if (Date.now() > end) {
        wm.kill('SIGKILL');
        xvfb.proc.kill('SIGKILL');
        throw new Error(`timed out waiting for the window manager; openbox: ${wmLog}`);
      }
    }
    why += `openbox ended (status ${wm.exitCode ?? wm.signalCode}): ${wmLog.trim()}; `;
  }
  xvfb.proc.kill('SIGKILL');
  throw new Error(`no window manager: ${why}`);
}

async function request(base, method, path, body) {
  const res = await fetch(base + path, {
    method,
    headers: { 'content-type': 'application/json' },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  const json = await res.json();
  if (!res.ok) throw new Error(`${method} ${path}: ${JSON.stringify(json.value ?? json)}`);
  return json.value;
}

// options.home: a profile folder to reuse (kept after stop); options.wm: run a window
// manager, for tests of maximising and the like; options.env: more environment variables
// for the program.
// Runs `body` (the text of an async function) in the page and answers what it returns. The body
// sees args (the extra arguments), z (the bridge), t (the test hooks, where present) and the
// helpers sleep, until (waits for a truthy value, 30 s), q (the first element matching a
// selector whose text or label is the given one, if given) and rect (an element's centre).
export async function inPage(page, body, ...args) {
  const r = await page.execAsync(
    `const done = arguments[arguments.length - 1];
     const args = Array.from(arguments).slice(0, -1);
     const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
     const until = async (f, what, ms = 30000) => {
       for (const end = Date.now() + ms; Date.now() < end; await sleep(20)) { const v = await f(); if (v) return v; }
       throw new Error('timed out waiting for ' + what);
     };
     const q = (sel, text) => [...document.querySelectorAll(sel)].find((e) => text === undefined || e.textContent.trim() === text || e.getAttribute('aria-label') === text);
     const rect = (el) => { const r = el.getBoundingClientRect(); return [r.left + r.width / 2, r.top + r.height / 2]; };
     (async () => {
       const z = window.__zarn;
       let t = window.__zarnTest;
       ${body}
     })().then((v) => done({ ok: true, v }), (e) => done({ ok: false, e: String((e && e.message) || e) }));`,
    ...args,
  );
  if (!r.ok) throw new Error(r.e);
  return r.v;
}

export async function start(binary, options = {}) {
  const ownHome = !options.home;
  const home = options.home ?? mkdtempSync(join(tmpdir(), 'zarn-e2e-'));
  const xvfb = await startXvfb();
  const wm = options.wm ? await startWm(xvfb) : null;
  // Something to start on the display before the window exists (a watcher of its first frames).
  if (options.beforeWindow) options.beforeWindow(xvfb.display);
  const port = await freePort();
  const env = {
    ...process.env,
    DISPLAY: xvfb.display,
    HOME: home,
    XDG_DATA_HOME: join(home, 'data'),
    WAYLAND_DISPLAY: '',
    ...options.env,
  };
  const driver = spawn('WebKitWebDriver', [`--port=${port}`, '--host=127.0.0.1'], {
    env,
    stdio: ['ignore', 'ignore', 'pipe'],
  });
  let driverLog = '';
  driver.stderr.on('data', (d) => (driverLog += d.toString()));
  const base = `http://127.0.0.1:${port}`;
  for (let i = 0; ; i++) {
    try {
      await request(base, 'GET', '/status');
      break;
    } catch (e) {
      if (i > 100) throw new Error('WebKitWebDriver did not start: ' + driverLog);
      await new Promise((r) => setTimeout(r, 100));
    }
  }
  const session = await request(base, 'POST', '/session', {
    capabilities: {
      alwaysMatch: { 'webkitgtk:browserOptions': { binary, args: [] } },
    },
  });
  const sid = session.sessionId;
  const page = {
    home,
    // The X display the window is on, for tools that act as the user (xdotool, xclip).
    display: xvfb.display,
    // The processes of this window (the program and its web process) descend from it.
    driverPid: driver.pid,
    // What the driver and the program wrote to standard error so far.
    log: () => driverLog,
    async execAsync(script, ...args) {
      return request(base, 'POST', `/session/${sid}/execute/async`, { script, args });
    },
    async exec(script, ...args) {
      return request(base, 'POST', `/session/${sid}/execute/sync`, { script, args });
    },
    async url() {
      return request(base, 'GET', `/session/${sid}/url`);
    },
    // The page as a PNG (base64).
    async screenshot() {
      return request(base, 'GET', `/session/${sid}/screenshot`);
    },
    // Types through the real keyboard path into the focused element ("\uE007" is Enter).
    async keys(text) {
      const actions = [];
      for (const c of text) actions.push({ type: 'keyDown', value: c }, { type: 'keyUp', value: c });
      await request(base, 'POST', `/session/${sid}/actions`, { actions: [{ type: 'key', id: 'keyboard', actions }] });
      await request(base, 'DELETE', `/session/${sid}/actions`);
    },
    // Keys held together through the real keyboard path, e.g. chord('\uE009', 'v') for Ctrl+V.
    async chord(...keys) {
      const actions = [...keys.map((value) => ({ type: 'keyDown', value })), ...[...keys].reverse().map((value) => ({ type: 'keyUp', value }))];
      await request(base, 'POST', `/session/${sid}/actions`, { actions: [{ type: 'key', id: 'keyboard', actions }] });
      await request(base, 'DELETE', `/session/${sid}/actions`);
    },
    // A primary click at a point of the page.
    async click(x, y) {
      const actions = [
        { type: 'pointerMove', x: Math.round(x), y: Math.round(y), origin: 'viewport', duration: 0 },
        { type: 'pointerDown', button: 0 },
        { type: 'pointerUp', button: 0 },
      ];
      await request(base, 'POST', `/session/${sid}/actions`, {
        actions: [{ type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' }, actions }],
      });
      await request(base, 'DELETE', `/session/${sid}/actions`);
    },
    // Two primary clicks at a point, close enough together to be a double click.
    async doubleClick(x, y) {
      const click = [
        { type: 'pointerDown', button: 0 },
        { type: 'pointerUp', button: 0 },
      ];
      const actions = [{ type: 'pointerMove', x: Math.round(x), y: Math.round(y), origin: 'viewport', duration: 0 }, ...click, ...click];
      await request(base, 'POST', `/session/${sid}/actions`, {
        actions: [{ type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' }, actions }],
      });
      await request(base, 'DELETE', `/session/${sid}/actions`);
    },
    // A press at one point, a move in `steps` even steps to another and the release there.
    async drag(x0, y0, x1, y1, steps = 8) {
      const actions = [{ type: 'pointerMove', x: Math.round(x0), y: Math.round(y0), origin: 'viewport', duration: 0 }, { type: 'pointerDown', button: 0 }];
      for (let i = 1; i <= steps; i++) {
        const x = x0 + ((x1 - x0) * i) / steps;
        const y = y0 + ((y1 - y0) * i) / steps;
        actions.push({ type: 'pointerMove', x: Math.round(x), y: Math.round(y), origin: 'viewport', duration: 20 });
      }
      actions.push({ type: 'pointerUp', button: 0 });
      await request(base, 'POST', `/session/${sid}/actions`, {
        actions: [{ type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' }, actions }],
      });
      await request(base, 'DELETE', `/session/${sid}/actions`);
    },
    // Reloads the page, `setup` (a script, such as storing a preference) run first, and waits
    // until the new document has started its bundle: the old one carries a mark the new lacks.
    async reload(setup = '') {
      await page.exec(`${setup}\nwindow.__zarnOldDocument = true; location.reload(); return null;`);
      await waitFor(() => page.exec('return !window.__zarnOldDocument && !!(window.__zarn && window.__zarn.invoke)'), 'the reloaded page');
    },
    async setTimeouts(ms) {
      return request(base, 'POST', `/session/${sid}/timeouts`, { script: ms });
    },
    async stop() {
      // The program and its web and network processes descend from the driver. The program
      // may end at the session's close before the others, which then hang from init and go
      // on writing the page's storage into the home: they are named before the close.
      const before = descendants(driver.pid).map((p) => p.pid);
      try {
        await request(base, 'DELETE', `/session/${sid}`);
      } catch {}
      // Whatever is left of them would keep writing into the home and keep the test's run
      // alive. The trees are frozen first, so that nothing in them starts a process the kill
      // would miss.
      const left = new Set();
      const live = () => [driver.pid, ...before].flatMap((root) => [stat(root), ...descendants(root)]).filter((p) => p && p.pid !== driver.pid && p.state !== 'Z');
      for (let round = 0; round < 50; round++) {
        const now = live().filter((p) => !left.has(p.pid));
        if (now.length === 0) break;
        for (const p of now) {
          left.add(p.pid);
          try {
            process.kill(p.pid, 'SIGSTOP');
          } catch {}
        }
      }
      for (const pid of left) {
        try {
          process.kill(pid, 'SIGKILL');
        } catch {}
      }
      driver.kill('SIGKILL');
      await waitFor(() => [...left].every(ended), 'the program to end', 10000).catch(() => {});
      wm?.kill('SIGKILL');
      xvfb.proc.kill('SIGKILL');
      if (ownHome) removeHome(home, [...left]);
    },
  };
  // The page's bridge module is ready once the bundle has run.
  for (let i = 0; i < 200; i++) {
    if (await page.exec('return !!(window.__zarn && window.__zarn.invoke)')) return page;
    await new Promise((r) => setTimeout(r, 50));
  }
  await page.stop();
  throw new Error('the page never loaded its bridge');
}

// The centre of the first element matching `selector` (and `text`, if given), once it is there.
export const centre = (page, selector, text) =>
  inPage(page, `return rect(await until(() => q(args[0], args[1] ?? undefined), args[0] + ' ' + args[1]));`, selector, text ?? null);
export async function clickOn(page, selector, text) {
  const [x, y] = await centre(page, selector, text);
  await page.click(x, y);
}
// Focuses the field under a caption of the open dialog and selects what it holds.
export const focusField = (page, caption) =>
  inPage(page, `const f = (await until(() => q('.z-dialog .z-labelled-caption', args[0]), args[0])).parentElement.querySelector('input');
                f.focus(); f.select(); return null;`, caption);
export const terminalText = (page, tabId) => inPage(page, `return t.terminal(args[0])?.text ?? '';`, tabId);
// Whether the tab's terminal shows `text` within `ms`.
export const waitText = (page, tabId, text, ms) =>
  inPage(page, `return await until(() => (t.terminal(args[0])?.text ?? '').includes(args[1]), args[1], args[2]).then(() => true, () => false);`, tabId, text, ms);
// The first tab that has connected.
export const connectedTab = (page) =>
  inPage(page, `return await until(() => t.tabs().find((x) => x.status === 'connected'), 'the connected tab');`);
