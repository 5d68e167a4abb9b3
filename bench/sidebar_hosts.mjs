// The host sidebar of the real window with many hosts (run by hand; one run gives the ratios):
//   node bench/sidebar_hosts.mjs [build dir=build] [sizes=100,1000,10000,100000] [rounds=3] [other zarn-e2e]
// For each size a fresh home gets that many hosts (in 20 groups, 30% ungrouped, every 7th
// tagged) written straight into its database, then the window starts on it and measures, in
// the page: `list_hosts` from the page (the answer parsed), the catalogue reloaded
// (`t.reloadHosts()`) and the longest gap between frames meanwhile, the DOM's element count
// and the web process's RSS; then `rounds` times "node-042" typed into the search field one
// key at a time and the field emptied with Backspace: each key's time from its keydown to the
// end of the next frame (requestAnimationFrame, then a task), median, p99 and the clearing key.
// With a second zarn-e2e (another build of the page) both run at each size in turn, the other
// first; a size is skipped for it when the previous one took it over 60 s.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { findUnder, memory, startPage } from '../tests/e2e/harness.mjs';
import { inPage } from '../tests/e2e/webdriver.mjs';

const build = resolve(process.argv[2] ?? 'build');
const sizes = (process.argv[3] ?? '100,1000,10000,100000').split(',').map(Number);
const rounds = Number(process.argv[4] ?? 3);
const other = process.argv[5] ? resolve(process.argv[5]) : null;
const binaries = [...(other ? [['other', other]] : []), ['this', join(build, 'tests/zarn-e2e')]];
const BACKSPACE = '\uE003';
const WORD = 'node-042';

const sorted = (xs) => [...xs].sort((a, b) => a - b);
const median = (xs) => sorted(xs)[Math.floor(xs.length / 2)];
const pct = (xs, p) => sorted(xs)[Math.min(xs.length - 1, Math.ceil((p / 100) * xs.length) - 1)];
const load = () => execFileSync('cat', ['/proc/loadavg']).toString().split(' ').slice(0, 3).join(' ');
const mib = (b) => (b / 2 ** 20).toFixed(0);

// Groups, then hosts, in one transaction of the sqlite3 shell.
function seed(home, n) {
  const folder = join(home, 'data');
  const db = join(folder, readdirSync(folder, { recursive: true }).find((f) => f.endsWith('zarn.db')));
  const sql = `BEGIN;
    WITH RECURSIVE g(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM g WHERE i < 19)
      INSERT INTO groups (id, name, sort_order) SELECT printf('grp-%02d', i), printf('Група %02d', i), i FROM g;
    WITH RECURSIVE h(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM h WHERE i < ${n - 1})
      INSERT INTO hosts (id, name, hostname, port, username, group_id, color, auth_type, created_at, tags)
      SELECT printf('%08x-0000-4000-8000-000000000000', i), printf('node-%06d', i), printf('n%d.hosts.invalid', i), 22, 'root',
             CASE WHEN i % 10 < 3 THEN NULL ELSE printf('grp-%02d', i % 20) END, '#7aa2f7', 'password', 0,
             CASE WHEN i % 7 = 0 THEN printf('["rack-%d"]', i % 5) ELSE NULL END FROM h;
    COMMIT;`;
  execFileSync('sqlite3', [db, sql]);
}

// Frame gaps and key-to-frame times, recorded in the page.
const RECORDER = `
  if (!window.__bench) {
    const b = (window.__bench = { last: performance.now(), maxGap: 0, keys: [] });
    const tick = () => { const now = performance.now(); b.maxGap = Math.max(b.maxGap, now - b.last); b.last = now; requestAnimationFrame(tick); };
    requestAnimationFrame(tick);
    document.addEventListener('keydown', () => {
      const t0 = performance.now();
      requestAnimationFrame(() => {
        const ch = new MessageChannel();
        ch.port1.onmessage = () => b.keys.push(performance.now() - t0);
        ch.port2.postMessage(0);
      });
    }, true);
  }
  return null;`;

async function key(page, k) {
  const before = await inPage(page, `return window.__bench.keys.length;`);
  await page.keys(k);
  return inPage(page, `await until(() => window.__bench.keys.length > args[0], 'the frame after the key', 600000); return window.__bench.keys.at(-1);`, before);
}

async function measure(binary, n) {
  const home = mkdtempSync(join(tmpdir(), 'zarn-bench-sidebar-'));
  try {
    // The first start makes the database that the hosts go into.
    await (await startPage(binary, { home })).stop();
    seed(home, n);
    const t0 = performance.now();
    const page = await startPage(binary, { home, timeout: 1200000 });
    try {
      await inPage(page, `await until(() => document.querySelector('.host-row'), 'the rows', 1200000); return null;`);
      const shownMs = performance.now() - t0;
      await inPage(page, RECORDER);
      const r = await inPage(
        page,
        `const b = window.__bench;
         let at = performance.now();
         const hosts = await z.invoke('list_hosts', {});
         const listMs = performance.now() - at;
         await new Promise((r) => setTimeout(r, 300));
         b.maxGap = 0; b.last = performance.now();
         at = performance.now();
         await t.reloadHosts();
         await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
         const reloadMs = performance.now() - at;
         await new Promise((r) => setTimeout(r, 500));
         return { count: hosts.length, listMs, reloadMs, loadGap: b.maxGap, nodes: document.getElementsByTagName('*').length };`,
      );
      const web = findUnder(page.driverPid, 'WebKitWebProcess');
      const rss = memory(web).rss;
      // Typing: the search field focused by a click, then one key at a time.
      const [x, y] = await inPage(page, `return rect(q('.hs-search input'));`);
      await page.click(x, y);
      const keys = [];
      const clears = [];
      const t1 = performance.now();
      for (let i = 0; i < rounds; i++) {
        for (const c of WORD) keys.push(await key(page, c));
        await inPage(page, `const f = q('.hs-search input'); f.setSelectionRange(0, f.value.length); return null;`);
        clears.push(await key(page, BACKSPACE));
      }
      const typingMs = performance.now() - t1;
      const after = await inPage(page, `return { shown: document.querySelectorAll('.host-row').length, gap: window.__bench.maxGap };`);
      const peak = memory(web).peak;
      return { ...r, shownMs, rss, peak, keys, clears, typingMs, rowsAfter: after.shown };
    } finally {
      await page.stop();
    }
  } finally {
    rmSync(home, { recursive: true, force: true });
  }
}

console.log(`sizes ${sizes.join(', ')}; ${rounds} rounds of "${WORD}" typed and cleared; load average ${load()} (the machine may be shared)`);
const skip = new Set();
const table = [];
for (const n of sizes) {
  for (const [label, binary] of binaries) {
    if (skip.has(label)) {
      console.log(`${label} ${n}: skipped (the previous size took over 60 s)`);
      continue;
    }
    const started = performance.now();
    const m = await measure(binary, n);
    if ((performance.now() - started) / 1000 > 60) skip.add(label);
    const row = {
      label,
      n,
      shown: (m.shownMs / 1000).toFixed(2),
      list: m.listMs.toFixed(0),
      reload: m.reloadMs.toFixed(0),
      gap: m.loadGap.toFixed(0),
      keyMed: median(m.keys).toFixed(1),
      keyP99: pct(m.keys, 99).toFixed(1),
      clear: median(m.clears).toFixed(1),
      nodes: m.nodes,
      rss: mib(m.rss),
      peak: mib(m.peak),
    };
    table.push(row);
    console.log(
      `${label} ${n} hosts (${m.count} listed): rows shown ${row.shown} s after start; list_hosts from the page ${row.list} ms; reload ${row.reload} ms, longest frame gap ${row.gap} ms; ` +
        `key to frame median ${row.keyMed} ms, p99 ${row.keyP99} ms (${m.keys.length} keys), clearing ${row.clear} ms (worst ${Math.max(...m.clears).toFixed(1)}); ` +
        `${row.nodes} elements; web process RSS ${row.rss} MiB, peak ${row.peak} MiB; load average ${load()}`,
    );
  }
}
console.log('\n| build | hosts | rows shown s | list_hosts ms | reload ms | frame gap ms | key median ms | key p99 ms | clear ms | elements | web RSS MiB | peak MiB |');
console.log('|---|---|---|---|---|---|---|---|---|---|---|---|');
for (const r of table) console.log(`| ${r.label} | ${r.n} | ${r.shown} | ${r.list} | ${r.reload} | ${r.gap} | ${r.keyMed} | ${r.keyP99} | ${r.clear} | ${r.nodes} | ${r.rss} | ${r.peak} |`);
