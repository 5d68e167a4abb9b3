// A big import in the real window (zarn-e2e under Xvfb and WebKitWebDriver; run by hand):
//   node bench/import_window.mjs [build dir=build] [hosts=100000] [rounds=2] [other zarn-e2e]
// 1. The wizard: a CSV table of `hosts` rows read through the file dialog, listed, and imported
//    with the Import button: the time to list, the apply's time to its toast, the progress lines
//    seen, and the longest gap between two frames and lock_status answers meanwhile (until the
//    import's toast: the catalogue read again after it is the host list's, not the apply's).
// 2. `import_apply` of the same candidates invoked from the page, `rounds` times in a fresh
//    profile each, with lock_status asked every 50 ms meanwhile: the apply's time, the longest
//    frame gap and the longest lock_status answer. With a second zarn-e2e (a build from before),
//    its rounds are interleaved with this build's, each in a window of its own.
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { startPage } from '../tests/e2e/harness.mjs';
import { clickOn, inPage } from '../tests/e2e/webdriver.mjs';

const build = resolve(process.argv[2] ?? 'build');
const hosts = Number(process.argv[3] ?? 100000);
const rounds = Number(process.argv[4] ?? 2);
const other = process.argv[5] ? resolve(process.argv[5]) : null;
const ours = join(build, 'tests/zarn-e2e');

// Frames and lock_status answers from now until stop(): the longest gaps, in ms.
const WATCH = `
  const w = (window.__benchWatch = { frames: [], asks: [], progress: new Set(), on: true });
  // Until the import's toast: what comes after it is the catalogue read again, not the apply.
  const frame = (t) => {
    if (!w.doneAt) w.frames.push(t);
    if (!w.doneAt && window.__zarnTest.toasts().some((x) => x.startsWith('Імпортовано хостів'))) w.doneAt = t;
    if (w.on) requestAnimationFrame(frame);
  };
  requestAnimationFrame(frame);
  if (args[0]) (async () => { while (w.on && !w.doneAt) { const t0 = performance.now(); await z.invoke('lock_status', {}); if (!w.doneAt) w.asks.push(performance.now() - t0); await new Promise((r) => setTimeout(r, 50)); } })();
  const seen = () => { const p = document.querySelector('[data-import-progress]'); if (p) w.progress.add(p.textContent); };
  w.observer = new MutationObserver(seen);
  w.observer.observe(document.body, { subtree: true, childList: true, characterData: true });
  return null;`;
const STOP = `
  const w = window.__benchWatch; w.on = false; w.observer.disconnect();
  if (!w.doneAt) w.frames.push(performance.now());
  let gap = 0, over = 0;
  for (let i = 1; i < w.frames.length; i++) { const d = w.frames[i] - w.frames[i - 1]; gap = Math.max(gap, d); if (d > 100) over++; }
  const asks = [...w.asks].sort((a, b) => a - b);
  return { frames: w.frames.length, gap, over, asks: asks.length, ask: asks.at(-1) ?? 0, askMedian: asks[asks.length >> 1] ?? 0, progress: [...w.progress] };`;

async function wizard() {
  const home = mkdtempSync(join(tmpdir(), 'zarn-bench-import-'));
  const table = join(home, 'hosts.csv');
  let text = 'name,address,port,user,group\n';
  for (let i = 0; i < hosts; i++) text += `host-${i},h${i}.bench.invalid,22,user,group-${i % 20}\n`;
  writeFileSync(table, text);
  const page = await startPage(ours, { home });
  try {
    await page.setTimeouts(600000);
    await clickOn(page, '.host-sidebar .hs-search-hint');
    await inPage(page, `await until(() => document.activeElement === q('input.zp-search'), 'the palette search'); return null;`);
    await page.keys('tailscale');
    await clickOn(page, '.zp-entry', 'Імпорт з PuTTY / SSH config / Tailscale / хмари…');
    await inPage(page, `await until(() => q('[data-testid="file-import"]') && !q('.mx-empty .z-spinner'), 'the scan'); return null;`);
    const t0 = Date.now();
    await clickOn(page, '[data-testid="file-import"] button', 'Вибрати файл…');
    await inPage(page, `return await until(() => z.invoke('test_file_dialog_answer', { title: args[0], path: args[1] }), 'the file dialog');`, 'Файл з хостами для імпорту', table);
    await inPage(page, `await until(() => q('[data-import-source="csv"] .iw-block-title')?.textContent.endsWith(' ' + args[0]), 'the listed rows', 600000); return null;`, String(hosts));
    const listed = Date.now() - t0;
    const dom = await inPage(page, `return document.querySelectorAll('.iw-row').length;`);
    await inPage(page, WATCH, true);
    const t1 = Date.now();
    await clickOn(page, '.z-dialog:has([data-testid="file-import"]) .z-dialog-foot .z-btn-primary');
    await inPage(page, `await until(() => t.toasts().find((x) => x.startsWith('Імпортовано хостів')), 'the toast', 600000); return null;`);
    const applied = Date.now() - t1;
    const seen = await inPage(page, STOP);
    console.log(
      `wizard, ${hosts} rows: listed in ${listed} ms (${dom} rows in the DOM); applied in ${applied} ms; ` +
        `longest frame gap ${seen.gap.toFixed(0)} ms (${seen.over} over 100 ms, ${seen.frames} frames); ` +
        `lock_status x${seen.asks}, median ${seen.askMedian.toFixed(1)} ms, longest ${seen.ask.toFixed(1)} ms; progress lines seen ${seen.progress.length}: ` +
        `${seen.progress.slice(0, 2).join(', ')} … ${seen.progress.at(-1)}`,
    );
  } finally {
    await page.stop();
    rmSync(home, { recursive: true, force: true });
  }
}

async function invoked(binary, label) {
  const home = mkdtempSync(join(tmpdir(), 'zarn-bench-import-'));
  const page = await startPage(binary, { home });
  try {
    await page.setTimeouts(600000);
    await inPage(page, WATCH, true);
    const r = await inPage(
      page,
      `const items = Array.from({ length: args[0] }, (_, i) => ({
         source: 'csv', name: 'host-' + i, hostname: 'h' + i + '.bench.invalid', port: 22, username: 'user',
         key_path: null, key_exists: false, jump: null, duplicate: false, group: 'group-' + (i % 20) }));
       const t0 = performance.now();
       const saved = await z.invoke('import_apply', { items });
       return { saved, ms: performance.now() - t0 };`,
      hosts,
    );
    const seen = await inPage(page, STOP);
    console.log(
      `${label}: import_apply of ${hosts} from the page: ${(r.ms / 1000).toFixed(2)} s (saved ${r.saved}); ` +
        `longest frame gap ${seen.gap.toFixed(0)} ms (${seen.over} over 100 ms, ${seen.frames} frames); ` +
        `lock_status x${seen.asks}, median ${seen.askMedian.toFixed(1)} ms, longest ${seen.ask.toFixed(1)} ms`,
    );
  } finally {
    await page.stop();
    rmSync(home, { recursive: true, force: true });
  }
}

console.log(`load average ${(await import('node:os')).loadavg().map((x) => x.toFixed(2)).join(' ')}`);
await wizard();
for (let r = 0; r < rounds; r++) {
  await invoked(ours, `this build, round ${r + 1}`);
  if (other) await invoked(other, `other build, round ${r + 1}`);
}
