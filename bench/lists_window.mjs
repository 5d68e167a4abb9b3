// Long lists in the real window (run by hand; one run interleaves the binaries, so the ratios
// come from one run):
//   node bench/lists_window.mjs [binaries=build/tests/zarn-e2e,...] [hit lines=100000] [logs=2000]
//                               [servers=10000] [rounds=3] [keys=20]
// Each binary gets a fresh home with `logs` session logs whose lines (hit lines in all) hold a
// word, and a trusted-servers file of `servers` entries, written into its data folder.
// 1. The log viewer: the page's DOM nodes with the logs listed; then searching the word (the
//    back end stops at 500 hits, the viewer shows 50 a log): the DOM nodes and hit rows, the
//    time from the last key to the hits drawn, and `keys` keystrokes (an even number) in the
//    search box, Backspace and "s" by turns, each from the key's event to the next frame.
// 2. The keys dialog with the trusted servers: DOM nodes and rows, and `keys` keystrokes in its
//    search (the filter runs on every key), "9" and Backspace by turns, each to the next frame.
// Key times are given per key of the pair (median) and the worst of all.
// Also the web process's resident memory after each part.
import { mkdirSync, readdirSync, writeFileSync } from 'node:fs';
import { execFileSync } from 'node:child_process';
import { join, resolve } from 'node:path';
import { findUnder, memory, startPage } from '../tests/e2e/harness.mjs';
import { clickOn, inPage } from '../tests/e2e/webdriver.mjs';

const binaries = (process.argv[2] ?? 'build/tests/zarn-e2e').split(',').map((b) => resolve(b));
const hitLines = Number(process.argv[3] ?? 100000);
const logCount = Number(process.argv[4] ?? 2000);
const servers = Number(process.argv[5] ?? 10000);
const rounds = Number(process.argv[6] ?? 3);
const keys = Number(process.argv[7] ?? 20);
const BACKSPACE = '\uE003';

const sorted = (xs) => [...xs].sort((a, b) => a - b);
const median = (xs) => sorted(xs)[Math.floor(xs.length / 2)];
// The two keys of a pair cost differently (a filter that drops rows, Backspace that brings
// them back): each kind's median, and the worst of all.
const evens = (xs) => xs.filter((_, i) => i % 2 === 0);
const odds = (xs) => xs.filter((_, i) => i % 2 === 1);
const keyText = (xs, a, b) => `key->frame ${a} ${median(evens(xs)).toFixed(0)} / ${b} ${median(odds(xs)).toFixed(0)} ms median, max ${max(xs).toFixed(0)} ms`;
const max = (xs) => Math.max(...xs);
const mib = (b) => (b / 1048576).toFixed(0);
const load = () => execFileSync('cat', ['/proc/loadavg']).toString().split(' ').slice(0, 3).join(' ');

// One key (ed25519) for every server: the list shows the host, the fingerprint repeats.
const keyDir = execFileSync('mktemp', ['-d']).toString().trim();
execFileSync('ssh-keygen', ['-q', '-t', 'ed25519', '-N', '', '-f', join(keyDir, 'k')]);
const publicKey = execFileSync('cat', [join(keyDir, 'k.pub')]).toString().trim().split(' ').slice(0, 2).join(' ');

function dataDir(home) {
  const base = join(home, 'data');
  for (const name of readdirSync(base)) if (readdirSync(join(base, name)).includes('zarn.db')) return join(base, name);
  throw new Error('no data folder under ' + base);
}

function writeFixtures(dir) {
  mkdirSync(join(dir, 'logs'), { recursive: true });
  const per = Math.ceil(hitLines / logCount);
  for (let l = 0; l < logCount; l++) {
    const started = 1767000000 + l * 60;
    // Twenty hosts: the host filter's choices stay few.
    const header = `# Zarn session log v1 ${JSON.stringify({ host: `box-${l % 20}`, host_id: `h-${l % 20}`, kind: 'ssh', started })}\n`;
    const body = Array.from({ length: per }, (_, i) => `[12:00:00] benchhits line ${i + 1} of log ${l}`).join('\n');
    writeFileSync(join(dir, 'logs', `${started}-b${l.toString(16)}.log`), `${header}${body}\n`);
  }
  const lines = Array.from({ length: servers }, (_, i) => `[s${String(i).padStart(6, '0')}.invalid]:22 ${publicKey}`);
  writeFileSync(join(dir, 'known_hosts'), lines.join('\n') + '\n');
}

// In the page: `keys` keys typed into the focused field through the real keyboard, the two of
// `pair` by turns, each timed from its keydown to the frame after it; between keys the page is
// let to settle by `settle` (a script that resolves once the key's effect is drawn).
async function keystrokes(page, pair, settle) {
  await inPage(
    page,
    `window.__benchKeys = [];
     window.__benchKey = (e) => { const t0 = e.timeStamp; requestAnimationFrame(() => setTimeout(() => window.__benchKeys.push(performance.now() - t0), 0)); };
     document.addEventListener('keydown', window.__benchKey, true);
     return null;`,
  );
  for (let i = 0; i < keys; i++) {
    await page.keys(pair[i % 2]);
    await inPage(page, `await until(() => window.__benchKeys.length === args[0], 'the frame after the key'); ${settle}; return null;`, i + 1);
  }
  return inPage(page, `document.removeEventListener('keydown', window.__benchKey, true); return window.__benchKeys;`);
}

const nodes = (page, rowSel) => inPage(page, `return [document.getElementsByTagName('*').length, document.querySelectorAll(args[0]).length];`, rowSel);

async function one(binary) {
  const page = await startPage(binary);
  try {
    await page.setTimeouts(600000);
    writeFixtures(dataDir(page.home));
    const web = findUnder(page.driverPid, 'WebKitWebProcess');
    const out = {};

    // 1. The log viewer.
    await clickOn(page, '.host-sidebar button[aria-label="Журнали сесій"], .host-sidebar button[title="Журнали сесій"]');
    await inPage(page, `await until(() => document.querySelectorAll('[data-log-id]').length > 0, 'the logs listed'); q('.lv-search').focus(); return null;`);
    [out.listNodes, out.listRows] = await nodes(page, '[data-log-id]');
    const t0 = await inPage(page, `return performance.now();`);
    await page.keys('benchhits');
    const shown = await inPage(
      page,
      `await until(() => document.querySelector('.lv-summary[data-query="benchhits"]'), 'the hits', 600000);
       await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
       return performance.now();`,
    );
    out.hitsMs = shown - t0;
    [out.logNodes, out.hitRows] = await nodes(page, '[data-hit-line]');
    // "benchhit" and "benchhits" find the same lines: every key leaves 500 hits drawn.
    out.logKeys = await keystrokes(
      page,
      [BACKSPACE, 's'],
      `const query = q('.lv-search').value; await until(() => document.querySelector('.lv-summary[data-query="' + query + '"]'), 'the hits of ' + query, 600000)`,
    );
    out.logRss = memory(web).rss;
    await clickOn(page, '.z-dialog button', 'Готово');
    await inPage(page, `await until(() => !document.querySelector('.z-dialog'), 'the viewer to close'); return null;`);

    // 2. The trusted servers in the keys dialog, reached through the palette.
    await clickOn(page, 'button[title="Нове підключення (Ctrl+Shift+T)"]');
    await inPage(page, `await until(() => document.activeElement?.classList.contains('zp-search'), 'the palette'); return null;`);
    await page.keys('known hosts');
    await clickOn(page, '[data-key="action:keys"]');
    await inPage(
      page,
      `await until(() => document.querySelectorAll('[data-known-host]').length > 0, 'the trusted servers', 600000);
       q('input[aria-label="Пошук довірених серверів"]').focus();
       return null;`,
    );
    [out.khNodes, out.khRows] = await nodes(page, '[data-known-host]');
    // "9" keeps a tenth of the servers, Backspace brings all back.
    out.khKeys = await keystrokes(page, ['9', BACKSPACE], '');
    out.khRss = memory(web).rss;
    return out;
  } finally {
    await page.stop();
  }
}

console.log(`${hitLines} matching lines in ${logCount} logs, ${servers} trusted servers, ${keys} keys a part, ${rounds} rounds; load average ${load()}`);
const all = new Map(binaries.map((b) => [b, []]));
for (let r = 0; r < rounds; r++)
  for (const b of binaries) {
    const res = await one(b);
    all.get(b).push(res);
    console.log(
      `round ${r + 1} ${b}: log list ${res.listNodes} nodes (${res.listRows} rows); log viewer searching ${res.logNodes} nodes (${res.hitRows} hit rows), hits drawn ${res.hitsMs.toFixed(0)} ms, ` +
        `${keyText(res.logKeys, 'Backspace', '"s"')}, web ${mib(res.logRss)} MiB; ` +
        `trusted servers ${res.khNodes} nodes (${res.khRows} rows), ${keyText(res.khKeys, '"9"', 'Backspace')}, web ${mib(res.khRss)} MiB`,
    );
  }
for (const [b, runs] of all) {
  const pick = (f) => median(runs.map(f)).toFixed(1);
  console.log(
    `${b} (all rounds): log list ${pick((x) => x.listNodes)} nodes; log viewer searching ${pick((x) => x.logNodes)} nodes, ` +
      `${keyText(runs.flatMap((x) => x.logKeys), 'Backspace', '"s"')}; ` +
      `trusted servers ${pick((x) => x.khNodes)} nodes, ${keyText(runs.flatMap((x) => x.khKeys), '"9"', 'Backspace')}`,
  );
}
execFileSync('rm', ['-rf', keyDir]);
