// A `cat` of text lines in an SSH tab of the real window, beside headless xterm.js on the same
// bytes, in interleaved rounds so that builds compare within one run (by hand):
//   node bench/cat_rounds.mjs [build dirs, comma-separated=build] [megabytes=200] [rounds=5]
// Each round: headless xterm.js, then each build's window (a new one each time). Per build: MB/s,
// the ratio to that round's headless, the back end's and the web process's CPU seconds; at the
// end min / median / max per build. The sshd is the first build's.
import { createReadStream } from 'node:fs';
import { createRequire } from 'node:module';
import { join, resolve } from 'node:path';
import { cpuSeconds, flood, findUnder, QUIET_TAB, startSshd, threadCpuSeconds, writePayload } from '../tests/e2e/harness.mjs';
import { inPage, start } from '../tests/e2e/webdriver.mjs';

const builds = (process.argv[2] ?? 'build').split(',').map((b) => resolve(b));
const megabytes = Number(process.argv[3] ?? 200);
const rounds = Number(process.argv[4] ?? 5);
const require = createRequire(resolve('ui/package.json'));
const { Terminal } = require('@xterm/headless');

const mbps = (bytes, ms) => bytes / 1e6 / (ms / 1000);
const sorted = (xs) => [...xs].sort((a, b) => a - b);
const median = (xs) => sorted(xs)[Math.floor(xs.length / 2)];
const spread = (xs) => `${Math.min(...xs).toFixed(2)} / ${median(xs).toFixed(2)} / ${Math.max(...xs).toFixed(2)}`;

const peer = await startSshd(join(builds[0], 'tests/zarn-test-sshd'));
if (peer.unavailable) throw new Error(peer.unavailable);
const file = join(peer.dir, 'payload.txt');
const { lines, size } = await writePayload(file, megabytes * 1e6);
const shown = size + lines;

async function headless() {
  const term = new Terminal({ cols: 200, rows: 50, scrollback: 10000, allowProposedApi: true });
  const t0 = performance.now();
  let pending = 0;
  let wait = null;
  for await (const chunk of createReadStream(file, { highWaterMark: 64 * 1024 })) {
    pending++;
    term.write(chunk.toString('latin1').replaceAll('\n', '\r\n'), () => {
      pending--;
      wait?.();
    });
    while (pending > 16) await new Promise((r) => (wait = r));
  }
  while (pending > 0) await new Promise((r) => (wait = r));
  term.dispose();
  return performance.now() - t0;
}

async function windowCat(build) {
  const page = await start(join(build, 'tests/zarn-e2e'));
  try {
    await page.setTimeouts(1000000);
    const tab = await inPage(page, QUIET_TAB, peer.port, peer.user, peer.client_key);
    const web = findUnder(page.driverPid, 'WebKitWebProcess');
    const back = findUnder(page.driverPid, 'zarn-e2e');
    const cpu0 = [cpuSeconds(back), cpuSeconds(web), threadCpuSeconds(back).main];
    const cat = await flood(page, inPage, tab, `cat ${file}`, shown + 4);
    if (cat.bytes !== shown + 4) throw new Error(`${cat.bytes} of ${shown + 4} bytes`);
    return { ms: cat.ms, back: cpuSeconds(back) - cpu0[0], web: cpuSeconds(web) - cpu0[1], main: threadCpuSeconds(back).main - cpu0[2] };
  } finally {
    await page.stop();
  }
}

const results = builds.map(() => []);
for (let r = 0; r < rounds; r++) {
  const h = await headless();
  const row = [`round ${r + 1}: headless ${mbps(shown, h).toFixed(1)} MB/s`];
  for (const [i, build] of builds.entries()) {
    const w = await windowCat(build);
    results[i].push({ ...w, ratio: h / w.ms, speed: mbps(shown, w.ms) });
    row.push(`${build}: ${mbps(shown, w.ms).toFixed(1)} MB/s = ${(h / w.ms).toFixed(2)}x, back end ${w.back.toFixed(2)} s (main ${w.main.toFixed(2)}), web ${w.web.toFixed(2)} s`);
  }
  console.log(row.join('\n  '));
}
for (const [i, build] of builds.entries()) {
  const xs = results[i];
  console.log(`${build}: ratio min/median/max ${spread(xs.map((x) => x.ratio))}; MB/s ${spread(xs.map((x) => x.speed))}; back end CPU ${spread(xs.map((x) => x.back))} s; web ${spread(xs.map((x) => x.web))} s`);
}
peer.stop();
