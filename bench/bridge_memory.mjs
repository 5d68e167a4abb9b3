// The back end's resident memory against the bytes it has sent to the page (run by hand):
//   node bench/bridge_memory.mjs [build dir=build] [megabytes=20] [rounds=4]
// One SSH tab on the harness sshd with a quiet shell; each round `cat`s a file of `megabytes`
// into it, waits until the page has parsed every byte, settles 2 s and reads the resident
// memory of the back end (zarn-e2e) and the web process. What stays per megabyte shown is
// what the bridge keeps of what it delivered.
import { join, resolve } from 'node:path';
import { findUnder, flood, memory, QUIET_TAB, startSshd, writePayload } from '../tests/e2e/harness.mjs';
import { inPage, start } from '../tests/e2e/webdriver.mjs';

const build = resolve(process.argv[2] ?? 'build');
const megabytes = Number(process.argv[3] ?? 20);
const rounds = Number(process.argv[4] ?? 4);
const mib = (b) => (b / 1048576).toFixed(1);
const peer = await startSshd(join(build, 'tests/zarn-test-sshd'));
if (peer.unavailable) throw new Error(peer.unavailable);
const file = join(peer.dir, 'payload.txt');
const { lines, size } = await writePayload(file, megabytes * 1e6);
const page = await start(process.env.ZARN_E2E_BINARY ?? join(build, 'tests/zarn-e2e'));
try {
  await page.setTimeouts(1000000);
  const tab = await inPage(page, QUIET_TAB, peer.port, peer.user, peer.client_key);
  const back = findUnder(page.driverPid, 'zarn-e2e');
  const web = findUnder(page.driverPid, 'WebKitWebProcess');
  let last = memory(back).rss;
  console.log(`before: back end RSS ${mib(last)} MiB, web process ${mib(memory(web).rss)} MiB`);
  for (let r = 1; r <= rounds; r++) {
    const done = await flood(page, inPage, tab, `cat ${file}`, size + lines + 4);
    await new Promise((res) => setTimeout(res, 2000));
    const now = memory(back).rss;
    console.log(`round ${r}: ${(done.bytes / 1e6).toFixed(1)} MB shown in ${done.ms.toFixed(0)} ms; back end RSS ${mib(now)} MiB (+${mib(now - last)}), web process ${mib(memory(web).rss)} MiB`);
    last = now;
  }
} finally {
  await page.stop?.();
  peer.stop();
}
