// Ctrl-C during a big `cat` of text lines in an SSH tab of the real window (run by hand):
//   node bench/ctrlc_cat.mjs [build dir=build] [megabytes=400] [tries=5] [ms before the key=2000]
// From the key's write in the page to the prompt parsed there, with the bytes still to be parsed
// at the key (held in the page, and still to come from the back end and the server).
import { join, resolve } from 'node:path';
import { QUIET_TAB, startSshd, writePayload } from '../tests/e2e/harness.mjs';
import { inPage, start } from '../tests/e2e/webdriver.mjs';

const build = resolve(process.argv[2] ?? 'build');
const megabytes = Number(process.argv[3] ?? 400);
const tries = Number(process.argv[4] ?? 5);
const wait = Number(process.argv[5] ?? 2000);
const sorted = (xs) => [...xs].sort((a, b) => a - b);
const median = (xs) => sorted(xs)[Math.floor(xs.length / 2)];

const peer = await startSshd(join(build, 'tests/zarn-test-sshd'));
if (peer.unavailable) throw new Error(peer.unavailable);
const file = join(peer.dir, 'payload.txt');
await writePayload(file, megabytes * 1e6);
const page = await start(join(build, 'tests/zarn-e2e'));
try {
  await page.setTimeouts(1000000);
  const tab = await inPage(page, QUIET_TAB, peer.port, peer.user, peer.client_key);
  await inPage(page, `t.type(args[0], "PS1='ZP> '; stty echo\\r"); await until(() => /ZP> $/.test(t.terminal(args[0]).text + ' '), 'the prompt'); return null;`, tab);
  const rows = [];
  for (let i = 0; i < tries; i++) {
    const r = await inPage(
      page,
      `const id = args[0];
       t.type(id, 'cat ' + args[1] + '\\r');
       await sleep(args[2]);
       const at = t.terminal(id);
       const ms = await t.measure(id, '\\x03', { match: 'ZP>$' });
       return { ms, page: at.received - at.parsed, sent: t.terminal(id).received - at.received, got: at.received };`,
      tab,
      file,
      wait,
    );
    rows.push(r);
    console.log(`try ${i + 1}: ${r.ms.toFixed(0)} ms; at the key ${(r.page / 1e6).toFixed(2)} MB unparsed in the page, ${(r.sent / 1e6).toFixed(2)} MB still to come; ${(r.got / 1e6).toFixed(0)} MB in before the key`);
  }
  console.log(`Ctrl-C during cat: median ${median(rows.map((r) => r.ms)).toFixed(0)} ms, max ${Math.max(...rows.map((r) => r.ms)).toFixed(0)} ms; unparsed at the key median ${(median(rows.map((r) => r.page)) / 1e6).toFixed(2)} MB, after it ${(median(rows.map((r) => r.sent)) / 1e6).toFixed(2)} MB`);
} finally {
  await page.stop();
  peer.stop();
}
