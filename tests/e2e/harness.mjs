// What the browser tests and the benchmarks share: the harness sshd, a payload file of known
// lines, a quiet shell in a tab, clicks on the page and lines of a terminal, and the window's
// processes read from /proc (the web process a WebKitWebDriver started, found among its
// descendants; memory and CPU time).
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import https from 'node:https';
import net from 'node:net';
import { createWriteStream, existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';
import { descendants, stat } from './procs.mjs';
import { inPage, start, terminalText, waitFor } from './webdriver.mjs';

export { descendants };

/**
 * The window started as `start` starts it (`options`), its page reloaded in Ukrainian and
 * showing `ready` (a selector; null waits for the test hooks alone), calls waiting up to
 * `timeout` ms. A window that does not get there is stopped again.
 */
export async function startPage(binary, { ready = '.host-sidebar', timeout = 120000, ...options } = {}) {
  const page = await start(binary, options);
  try {
    await page.setTimeouts(timeout);
    await page.reload("localStorage.setItem('zarn-lang', 'uk');");
    await inPage(page, `await until(() => window.__zarnTest && (args[0] === null || document.querySelector(args[0])), 'the page: ' + args[0]); return null;`, ready);
  } catch (e) {
    await page.stop();
    throw e;
  }
  return page;
}

/** Why tests/peers/https_standin.py cannot run here, or null. */
export function httpsStandInMissing() {
  const missing = ['openssl', 'python3'].filter((tool) => spawnSync('which', [tool]).status !== 0);
  return missing.length > 0 ? `${missing.join(' and ')} not installed` : null;
}

/**
 * tests/peers/https_standin.py on 127.0.0.1 with a certificate of a CA made here, which only
 * what is handed `ca` trusts: its `base`, `ca` (the CA file), `at(name)` (its folder; the
 * routes and request log under `www/`) and `stop`. `service`: it plays the maker's service.
 */
export async function startHttpsStandIn({ service = false } = {}) {
  const dir = mkdtempSync(join(tmpdir(), 'zarn-e2e-standin-'));
  const at = (name) => join(dir, name);
  const must = (cmd, args) => {
    const r = spawnSync(cmd, args, { encoding: 'utf8' });
    assert.equal(r.status, 0, `${cmd} ${args.join(' ')}: ${r.stderr}`);
  };
  const ec = ['-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:P-256', '-nodes'];
  must('openssl', ['req', '-x509', ...ec, '-keyout', at('ca.key'), '-out', at('ca.pem'), '-days', '2', '-subj', '/CN=zarn e2e ca']);
  writeFileSync(at('ext'), 'subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\n');
  must('openssl', ['req', ...ec, '-keyout', at('server.key'), '-out', at('server.csr'), '-subj', '/CN=127.0.0.1']);
  must('openssl', ['x509', '-req', '-in', at('server.csr'), '-CA', at('ca.pem'), '-CAkey', at('ca.key'), '-CAcreateserial', '-out', at('server.pem'), '-days', '2', '-extfile', at('ext')]);
  mkdirSync(at('www'));
  const script = join(dirname(fileURLToPath(import.meta.url)), '../peers/https_standin.py');
  const args = [script, at('www'), at('server.pem'), at('server.key'), at('port'), '--keep-alive'];
  const proc = spawn('python3', service ? [...args, '--service'] : args, { stdio: 'ignore' });
  await waitFor(() => existsSync(at('port')), 'the stand-in', 30000);
  return {
    base: `https://127.0.0.1:${readFileSync(at('port'), 'utf8')}`,
    ca: at('ca.pem'),
    at,
    stop() {
      proc.kill();
      rmSync(dir, { recursive: true, force: true });
    },
  };
}

/** The harness sshd (key sign-in), with its command-line `args`; `log` is its log file and
 * `stop` ends it. `unavailable` says why it could not start. */
export async function startSshd(binary, args = []) {
  const proc = spawn(binary, args, { stdio: ['pipe', 'pipe', 'inherit'] });
  const line = await new Promise((resolve, reject) => {
    createInterface({ input: proc.stdout }).once('line', resolve);
    // 'close', not 'exit': the line it printed before exiting is read first.
    proc.once('close', (code) => reject(new Error(`zarn-test-sshd exited with ${code}`)));
  });
  return { ...JSON.parse(line), stop: () => proc.stdin.end() };
}

/** What the log of the harness sshd `peer` says of the connections that signed in, by client
 * port: those that have not ended yet (`open`), and those that ended with the client's goodbye,
 * reason 11 (by application) (`saidGoodbye`). */
export function sshdConnections(peer) {
  const text = readFileSync(peer.log, 'utf8');
  const ports = (re) => [...text.matchAll(re)].map((m) => m[1]);
  const ended = new Set(ports(/(?:Received disconnect from|Connection closed by|Connection reset by) 127\.0\.0\.1 port (\d+)/g));
  return {
    open: ports(/Accepted publickey for \S+ from 127\.0\.0\.1 port (\d+)/g).filter((port) => !ended.has(port)),
    saidGoodbye: new Set(ports(/Received disconnect from 127\.0\.0\.1 port (\d+):11:/g)),
  };
}

/** The rows of the import wizard's block of `source`, in order: the name, the tick, the
 * address line and the whole row's text. */
export const importRows = (page, source) =>
  inPage(
    page,
    `return [...document.querySelectorAll('[data-import-source="' + args[0] + '"] .iw-row')].map((r) => ({
       name: r.querySelector('.iw-name').textContent,
       ticked: r.querySelector('input').checked,
       address: r.querySelector('[data-address]').textContent,
       text: r.textContent,
     }));`,
    source,
  );

/** Lines of 80 bytes (a line number and small letters, so "ZEND" never occurs) up to `bytes`. */
export async function writePayload(path, bytes) {
  const lines = Math.floor(bytes / 80);
  const out = createWriteStream(path);
  const letters = 'abcdefghijklmnopqrstuvwxyz'.repeat(3).slice(0, 68);
  for (let i = 0; i < lines; ) {
    let block = '';
    for (let j = 0; j < 4096 && i < lines; j++, i++) block += String(i).padStart(10, '0') + ' ' + letters + '\n';
    if (!out.write(block)) await new Promise((r) => out.once('drain', r));
  }
  await new Promise((r) => out.end(r));
  return { lines, size: lines * 80 };
}

/** In the page, for the connected tab `id`: its shell made a plain sh with no echo and no
 * prompt, so what arrives afterwards is the commands' output alone. */
export const QUIET_SHELL = `
  t.type(id, "exec env PS1= PS2= sh\\r");
  t.type(id, "stty -echo; printf 'REA''DY'\\r");
  await until(() => /READY/.test(t.terminal(id).text), 'the quiet shell');
  await until(() => { const p = t.terminal(id); return p.parsed === p.received; }, 'parsing');`;

/** In the page: a host for the sshd, its tab open and connected, with a quiet shell. */
export const QUIET_TAB = `
  await until(() => window.__zarnTest, 'the test hooks'); t = window.__zarnTest;
  const saved = await z.invoke('save_host', { input: { name: 'flood', hostname: '127.0.0.1', port: args[0], username: args[1], color: '#7aa2f7', auth_type: 'key', key_path: args[2] } });
  await t.reloadHosts();
  const id = t.openHostTab(saved.id);
  await until(() => t.prompts()[0]?.type === 'hostkey', 'the host-key question');
  t.answerPrompt(true);
  await until(() => t.tabs().find((x) => x.id === id && x.status === 'connected'), 'the connected tab');
  ${QUIET_SHELL}
  return id;`;

/** Waits (polling, up to `ms`) until the terminal shows a line equal to `line`. */
export const waitLine = (page, tabId, line, ms) =>
  inPage(page, `return await until(() => (t.terminal(args[0])?.text ?? '').split('\\n').some((l) => l.trimEnd() === args[1]), 'the line ' + args[1], args[2]).then(() => true, () => false);`, tabId, line, ms);

/** Maximises the window: the tab's terminal refits, and the shell's `stty size` (typed
 * through the keyboard) follows. */
export async function checkWindowSizeReachesShell(page, tabId) {
  const before = await inPage(page, `const p = t.terminal(args[0]); return [p.cols, p.rows];`, tabId);
  await inPage(page, `await z.invoke('window_toggle_maximize', {}); return null;`);
  const after = await inPage(
    page,
    `return await until(() => { const p = t.terminal(args[0]); return (p.cols > args[1] && p.rows > args[2]) && [p.cols, p.rows]; }, 'a bigger terminal');`,
    tabId,
    before[0],
    before[1],
  );
  // The size reaches the shell 80 ms after the last change; ask until the answer is the new one.
  let seen = false;
  for (let i = 0; i < 15 && !seen; i++) {
    await page.keys('stty size\uE007');
    seen = await waitLine(page, tabId, `${after[1]} ${after[0]}`, 2000);
  }
  assert.ok(seen, `stty size never said ${after[1]} ${after[0]}:\n` + (await terminalText(page, tabId)));
}

/** Runs `command` and then "ZEND" in the tab: answers the bytes that arrived for it once at
 * least `expected` came and all were parsed (checked in the page every 20 ms), the milliseconds
 * that took, and the screen. The page watches by itself; this only looks in now and then, so
 * no single WebDriver call has to last the whole flood. */
export async function flood(page, inPage, tab, command, expected, limitMs = 1800000) {
  await inPage(
    page,
    `const id = args[0];
     const before = t.terminal(id).received;
     const w = (window.__flood = { done: null });
     const t0 = performance.now();
     t.type(id, args[1] + '; printf ZEND\\r');
     (async () => {
       for (;;) {
         const p = t.terminal(id);
         if (p.received - before >= args[2] && p.parsed === p.received) {
           w.done = { bytes: p.received - before, ms: performance.now() - t0, text: p.text };
           return;
         }
         await sleep(20);
       }
     })();
     return null;`,
    tab,
    command,
    expected,
  );
  for (const end = Date.now() + limitMs; Date.now() < end; await new Promise((r) => setTimeout(r, 500))) {
    const done = await inPage(page, `return window.__flood.done;`);
    if (done) return done;
  }
  throw new Error(`the flood of ${command} did not end within ${limitMs} ms`);
}

/** The pid of the process named like `name` (its first 15 characters) under `root`. */
export function findUnder(root, name) {
  return descendants(root).find((p) => p.comm === name.slice(0, 15))?.pid ?? null;
}

/** VmRSS and VmHWM (the peak) of a process, in bytes. */
export function memory(pid) {
  const text = readFileSync(`/proc/${pid}/status`, 'utf8');
  const kb = (key) => Number(new RegExp(`^${key}:\\s+(\\d+)`, 'm').exec(text)?.[1] ?? NaN) * 1024;
  return { rss: kb('VmRSS'), peak: kb('VmHWM') };
}

/** User plus system CPU seconds a process has used so far. */
export function cpuSeconds(pid) {
  const s = stat(pid);
  return s ? (s.utime + s.stime) / 100 : NaN;
}

/** CPU seconds of a process split by thread: its main thread (GTK and WebKit's UI side in the
 * window) and all the others (the runtime, the SSH connection, the pumps). */
export function threadCpuSeconds(pid) {
  let main = 0;
  let others = 0;
  for (const tid of readdirSync(`/proc/${pid}/task`)) {
    try {
      const text = readFileSync(`/proc/${pid}/task/${tid}/stat`, 'utf8');
      const fields = text.slice(text.lastIndexOf(')') + 2).split(' ');
      const secs = (Number(fields[11]) + Number(fields[12])) / 100;
      if (Number(tid) === pid) main += secs;
      else others += secs;
    } catch {
      // a thread that ended meanwhile
    }
  }
  return { main, others };
}

/** Runs a tool on the window's X display (xdotool, xclip, setxkbmap) and returns its output. */
export function onDisplay(page, tool, args) {
  const r = spawnSync(tool, args, { env: { ...process.env, DISPLAY: page.display }, encoding: 'utf8' });
  if (r.status !== 0) throw new Error(`${tool} ${args.join(' ')}: ${r.stderr}`);
  return r.stdout;
}

/** The screen position of the program's window. */
export function windowOrigin(page) {
  const id = onDisplay(page, 'xdotool', ['search', '--name', '^Zarn$']).trim().split('\n')[0];
  const shell = onDisplay(page, 'xdotool', ['getwindowgeometry', '--shell', id]);
  const at = Object.fromEntries(shell.trim().split('\n').map((l) => l.split('=')));
  return [Number(at.X), Number(at.Y)];
}

/** A call of the service stand-in's control API (or, with `token`, of the service itself). */
export function standInControl(standIn, method, path, body, token) {
  const headers = { 'Content-Type': 'application/json', ...(token === undefined ? {} : { Authorization: `Bearer ${token}` }) };
  return new Promise((resolve, reject) => {
    const req = https.request(`${standIn.base}${path}`, { method, ca: readFileSync(standIn.ca), headers }, (res) => {
      let text = '';
      res.on('data', (d) => (text += d));
      res.on('end', () => (res.statusCode === 200 ? resolve(text ? JSON.parse(text) : null) : reject(new Error(`${path}: ${res.statusCode} ${text}`))));
    });
    req.on('error', reject);
    req.end(body === undefined ? undefined : JSON.stringify(body));
  });
}

/** The window started against the service stand-in `standIn` (its Google too), page not yet waited for. */
export function startWithStandIn(binary, standIn, options = {}) {
  const { base, ca } = standIn;
  return startPage(binary, {
    ready: null,
    ...options,
    env: { ZARN_TEST_SERVICE_BASE: base, ZARN_TEST_OAUTH_AUTH_URL: `${base}/o/oauth2/v2/auth`, ZARN_TEST_OAUTH_TOKEN_URL: `${base}/oauth2/token`, ZARN_TEST_CA_FILE: ca },
  });
}

/**
 * Signs in as `email` the way the user's browser does it: the program opens the stand-in's
 * Google, whose answer goes back with the code to the program's loopback port. Needs a Secret
 * Service for the session (with-keyring.sh).
 */
export async function signInThroughBrowser(page, standIn, email) {
  // This build names no OAuth client: the stand-in's Google takes the blank id and secret.
  await standInControl(standIn, 'POST', '/_test/google', { client_id: '', client_secret: '', email });
  const seen = await inPage(page, `return (await z.invoke('test_opened_urls', {})).length;`);
  await page.exec(`window.__signIn = window.__zarn.invoke('auth_login', {}).then((v) => ({ ok: true, v }), (e) => ({ ok: false, e })); return null;`);
  const url = await waitFor(async () => (await inPage(page, `return (await z.invoke('test_opened_urls', {}))[args[0]] ?? null;`, seen)), 'the sign-in page opened', 20000);
  const back = await new Promise((resolve, reject) => {
    https.get(url, { ca: readFileSync(standIn.ca) }, (res) => {
      res.resume();
      resolve(res.headers.location);
    }).on('error', reject);
  });
  const target = new URL(back);
  assert.equal(target.hostname, '127.0.0.1');
  await new Promise((resolve, reject) => {
    const s = net.connect(Number(target.port), '127.0.0.1', () => s.write(`GET ${target.pathname}${target.search} HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n`));
    s.on('data', () => undefined);
    s.on('end', resolve);
    s.on('error', reject);
  });
  const signedIn = await page.execAsync(`const done = arguments[arguments.length - 1]; window.__signIn.then(done);`);
  assert.equal(signedIn.ok, true, JSON.stringify(signedIn));
}
