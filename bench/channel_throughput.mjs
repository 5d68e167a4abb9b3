// Channel and call throughput of the IPC bridge in the real window (run by hand):
//   node bench/channel_throughput.mjs [build/tests/zarn-e2e]
// Bytes per second from a back-end task through an onData channel into the page, and calls
// per second of a trivial async command, one at a time and many in flight.
import { resolve } from 'node:path';
import { start } from '../tests/e2e/webdriver.mjs';

const binary = resolve(process.argv[2] ?? 'build/tests/zarn-e2e');
const page = await start(binary);
await page.setTimeouts(300000);

function inPage(body) {
  return page.execAsync(`
    const done = arguments[arguments.length - 1];
    (async (z) => { ${body} })(window.__zarn).then(done, (e) => done({ error: String(e) }));
  `);
}

try {
  for (const [size, count] of [[64 * 1024, 2000], [16 * 1024, 4000], [1024, 20000]]) {
    const r = await inPage(`
      let bytes = 0;
      const t0 = performance.now();
      await z.invoke('test_channel_burst',
        { count: ${count}, size: ${size}, binary: true, onData: z.channel((b) => { bytes += b.length; }) });
      const ms = performance.now() - t0;
      return { bytes, ms };`);
    const mb = r.bytes / 1e6;
    console.log(`onData ${size} B x ${count}: ${mb.toFixed(1)} MB in ${r.ms.toFixed(0)} ms = ${(mb / (r.ms / 1000)).toFixed(1)} MB/s`);
  }
  const calls = await inPage(`
    const n = 3000;
    let t0 = performance.now();
    for (let i = 0; i < n; i++) await z.invoke('test_noop_async', {});
    const serial = n / ((performance.now() - t0) / 1000);
    t0 = performance.now();
    await Promise.all(Array.from({ length: n }, () => z.invoke('test_noop_async', {})));
    const parallel = n / ((performance.now() - t0) / 1000);
    return { serial, parallel };`);
  console.log(`async calls: ${calls.serial.toFixed(0)}/s one at a time, ${calls.parallel.toFixed(0)}/s with 3000 in flight`);
} finally {
  await page.stop();
}
