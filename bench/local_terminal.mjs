// A local shell's output into the real window, beside what a user would pick instead (run by
// hand; one run gives the ratio):
//   node bench/local_terminal.mjs [build dir=build] [megabytes=200]
// 1. `script -qc 'cat FILE' /dev/null`: the same bytes through a pty of script(1), its output
//    thrown away; wall time.
// 2. The window: `cat FILE` in a local tab (a quiet sh) until every byte is parsed in the page;
//    the back end's and the web process's CPU seconds, the web process's peak RSS.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { cpuSeconds, findUnder, flood, memory, QUIET_SHELL, writePayload } from '../tests/e2e/harness.mjs';
import { inPage, start } from '../tests/e2e/webdriver.mjs';

const build = resolve(process.argv[2] ?? 'build');
const megabytes = Number(process.argv[3] ?? 200);
const mbps = (bytes, ms) => (bytes / 1e6 / (ms / 1000)).toFixed(1);
const load = () => execFileSync('cat', ['/proc/loadavg']).toString().split(' ').slice(0, 3).join(' ');

const dir = mkdtempSync(join(tmpdir(), 'zarn-bench-local-'));
const file = join(dir, 'payload.txt');
const { lines, size } = await writePayload(file, megabytes * 1e6);
const shown = size + lines; // the pty turns each LF into CR LF
console.log(`payload: ${size} bytes in ${lines} lines (${shown} bytes on a terminal); load average ${load()}`);

// 1. script(1) in a pty of its own.
const t0 = performance.now();
execFileSync('script', ['-qc', `cat '${file}'`, '/dev/null'], { stdio: ['ignore', 'ignore', 'inherit'] });
const scriptMs = performance.now() - t0;
console.log(`script -qc cat, in a pty:     ${scriptMs.toFixed(0)} ms = ${mbps(shown, scriptMs)} MB/s`);

// 2. The window.
const QUIET_LOCAL_TAB = `
  await until(() => window.__zarnTest && document.querySelector('.hs-local button'), 'the local shells'); t = window.__zarnTest;
  const id = t.openHostTab('local:sh');
  await until(() => t.tabs().find((x) => x.id === id && x.status === 'connected'), 'the connected tab');
  ${QUIET_SHELL}
  return id;`;

const page = await start(join(build, 'tests/zarn-e2e'));
try {
  await page.setTimeouts(1000000);
  const tab = await inPage(page, QUIET_LOCAL_TAB);
  const web = findUnder(page.driverPid, 'WebKitWebProcess');
  const back = findUnder(page.driverPid, 'zarn-e2e');
  const cpu0 = [cpuSeconds(back), cpuSeconds(web)];
  const cat = await flood(page, inPage, tab, `cat ${file}`, shown + 4);
  const cpu1 = [cpuSeconds(back), cpuSeconds(web)];
  const mem = memory(web);
  const complete = cat.bytes === shown + 4 ? 'every byte' : `${cat.bytes} of ${shown + 4} bytes`;
  console.log(`window (local tab), all parsed: ${cat.ms.toFixed(0)} ms = ${mbps(cat.bytes, cat.ms)} MB/s (${complete})`);
  console.log(
    `  back end CPU ${(cpu1[0] - cpu0[0]).toFixed(2)} s, web process CPU ${(cpu1[1] - cpu0[1]).toFixed(2)} s; ` +
      `web process RSS ${(mem.rss / 2 ** 20).toFixed(0)} MiB, peak ${(mem.peak / 2 ** 20).toFixed(0)} MiB`,
  );
  console.log(`ratio: window/script speed ${(scriptMs / cat.ms).toFixed(3)}x; load average at the end ${load()}`);
} finally {
  await page.stop();
  rmSync(dir, { recursive: true, force: true });
}
