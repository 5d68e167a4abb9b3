// What output highlighting costs: `cat` of a log-like file through SSH into the real window
// against the harness sshd on 127.0.0.1, with highlighting off and on in turn (run by hand):
//   node bench/highlight_flow.mjs [build dir=build] [megabytes=50] [rounds=6]
// Every line carries something the built-in rules colour (a time, an address with its port,
// an error word, a link, OK), so each row is scanned and painted; the figure is the ratio of
// the median speeds, on over off.
import { createWriteStream } from 'node:fs';
import { join, resolve } from 'node:path';
import { flood, QUIET_TAB, startSshd } from '../tests/e2e/harness.mjs';
import { inPage, start } from '../tests/e2e/webdriver.mjs';

const build = resolve(process.argv[2] ?? 'build');
const megabytes = Number(process.argv[3] ?? 50);
const rounds = Number(process.argv[4] ?? 6);
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

const peer = await startSshd(join(build, 'tests/zarn-test-sshd'));
if (peer.unavailable) throw new Error(peer.unavailable);
const file = join(peer.dir, 'log.txt');
const kinds = [
  (i) => `14:02:${String(i % 60).padStart(2, '0')} connect to 10.0.${i % 256}.5:8080 failed with error ${i}`,
  (i) => `warning: disk /dev/sda${i % 9} is 9${i % 10}% full, see https://example.invalid/disk/${i}`,
  (i) => `job ${i} OK in ${i % 1000} ms on fe80::${(i % 65536).toString(16)} - all tests passed`,
];
let size = 0;
let lines = 0;
{
  const out = createWriteStream(file);
  while (size < megabytes * 1e6) {
    let block = '';
    for (let j = 0; j < 4096; j++, lines++) block += kinds[lines % 3](lines) + '\n';
    size += block.length;
    if (!out.write(block)) await new Promise((r) => out.once('drain', r));
  }
  await new Promise((r) => out.end(r));
}
const shown = size + lines; // LF becomes CR LF on the terminal
console.log(`payload: ${size} bytes in ${lines} lines`);

const page = await start(join(build, 'tests/zarn-e2e'));
try {
  await page.setTimeouts(1000000);
  const tab = await inPage(page, QUIET_TAB, peer.port, peer.user, peer.client_key);
  const speeds = { off: [], on: [] };
  for (let r = 0; r < rounds; r++) {
    // Each round swaps the order, so that neither side always runs after the other.
    for (const on of r % 2 ? [true, false] : [false, true]) {
      await inPage(page, `t.setSettings({ highlight: args[0] }); return null;`, on);
      const run = await flood(page, inPage, tab, `cat ${file}`, shown + 4);
      const mbps = run.bytes / 1e6 / (run.ms / 1000);
      speeds[on ? 'on' : 'off'].push(mbps);
      console.log(`round ${r + 1}, highlighting ${on ? 'on ' : 'off'}: ${run.ms.toFixed(0)} ms = ${mbps.toFixed(1)} MB/s`);
    }
  }
  const [off, on] = [median(speeds.off), median(speeds.on)];
  console.log(`median: off ${off.toFixed(1)} MB/s, on ${on.toFixed(1)} MB/s; on/off ${(on / off).toFixed(2)}x (goal >= 0.9)`);
} finally {
  await page.stop();
  peer.stop();
}
