// Output throughput into the terminal widget in the real window (run by hand):
//   node bench/terminal_throughput.mjs [build/tests/zarn-e2e] [megabytes]
// The echo test source floods its channel with 80-byte lines, never more than 2 MiB ahead of
// what the page has parsed; this reports the megabytes per second the widget took in, from the
// first byte sent to the last byte parsed, for the WebGL renderer the window picked.
import { resolve } from 'node:path';
import { start } from '../tests/e2e/webdriver.mjs';

const binary = resolve(process.argv[2] ?? 'build/tests/zarn-e2e');
const megabytes = Number(process.argv[3] ?? 50);
const page = await start(binary);
await page.setTimeouts(600000);

function inPage(body) {
  return page.execAsync(`
    const done = arguments[arguments.length - 1];
    const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
    (async () => {
      while (!window.__zarnTest) await sleep(20);
      const t = window.__zarnTest, z = window.__zarn;
      ${body}
    })().then(done, (e) => done({ error: String(e) }));
  `);
}

try {
  for (let run = 1; run <= 3; run++) {
    const r = await inPage(`
      const id = t.openEchoTab();
      let tab;
      while (!(tab = t.tabs().find((x) => x.id === id && x.status === 'connected'))) await sleep(20);
      while (t.terminal(id).parsed !== t.terminal(id).received) await sleep(20);
      const before = t.terminal(id).parsed;
      const t0 = performance.now();
      const sent = await z.invoke('test_echo_flood', { sessionId: tab.sessionId, bytes: ${megabytes * 1e6} });
      while (t.terminal(id).parsed - before < sent) await sleep(5);
      const ms = performance.now() - t0;
      const p = t.terminal(id);
      return { sent, ms, renderer: p.renderer, cols: p.cols, rows: p.rows };`);
    if (r.error) throw new Error(r.error);
    const mb = r.sent / 1e6;
    console.log(
      `run ${run}: ${mb.toFixed(1)} MB in ${r.ms.toFixed(0)} ms = ${(mb / (r.ms / 1000)).toFixed(1)} MB/s ` +
        `(${r.renderer} renderer, ${r.cols}x${r.rows})`,
    );
  }
} finally {
  await page.stop();
}
