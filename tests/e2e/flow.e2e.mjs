// Floods through the real SSH path into the real window, against the harness sshd: a `cat` of
// a big file and `yes | head -c`, each ending with every byte the server sent parsed by the
// terminal (counted in the page), the web process's memory bounded, and the tab still taking
// typing afterwards. The size is ZARN_E2E_FLOOD_MB: 64 by default, past the 50 MB that xterm.js
// drops without flow control; bench/terminal_flow.mjs runs 200.
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { test } from 'node:test';
import { flood as floodIn, findUnder, memory, QUIET_TAB, startSshd, writePayload } from './harness.mjs';
import { inPage, start } from './webdriver.mjs';

const binary = process.env.ZARN_E2E_BINARY;
const sshdBinary = process.env.ZARN_TEST_SSHD;
const megabytes = Number(process.env.ZARN_E2E_FLOOD_MB ?? 64);
const ENTER = '\uE007';

const flood = (page, tab, command, expected) => floodIn(page, inPage, tab, command, expected);

test(`${megabytes} MB of cat and of yes through SSH are all parsed, in bounded memory`, async (t) => {
  const peer = await startSshd(sshdBinary);
  if (peer.unavailable) {
    peer.stop();
    t.skip(peer.unavailable);
    return;
  }
  const payload = join(peer.dir, 'payload.txt');
  const { lines, size } = await writePayload(payload, megabytes * 1e6);
  const page = await start(binary);
  try {
    await page.setTimeouts(1000000);
    const tab = await inPage(page, QUIET_TAB, peer.port, peer.user, peer.client_key);
    const web = findUnder(page.driverPid, 'WebKitWebProcess');
    assert.ok(web, 'the web process');

    // cat: the pty turns each LF into CR LF; then the marker.
    const cat = await flood(page, tab, `cat ${payload}`, size + lines + 4);
    assert.equal(cat.bytes, size + lines + 4, 'every byte of the cat, and nothing else:\n' + cat.text);
    assert.match(cat.text, new RegExp(String(lines - 1).padStart(10, '0') + ' abc'));
    const afterCat = memory(web);

    // yes, again and again: a later run must not raise the peak again. The page keeps what it
    // shows (10,000 lines of scrollback), not what went past; the collector's high-water mark
    // is reached in the first run, and anything kept per byte would show in every run after
    // it. On a loaded machine the batches come bigger and the first run may stop short of that
    // mark: then a third run must stay where the second reached.
    const yesBytes = megabytes * 1024 * 1024;
    const peaks = [];
    const grew = () => peaks.at(-1) - peaks.at(-2) >= 64 * 2 ** 20;
    for (let run = 0; run < 2 || (run < 3 && grew()); run++) {
      const yes = await flood(page, tab, `yes | head -c ${yesBytes}`, (yesBytes / 2) * 3 + 4);
      assert.equal(yes.bytes, (yesBytes / 2) * 3 + 4, 'every byte of yes, and nothing else');
      peaks.push(memory(web).peak);
    }
    const mib = (n) => (n / 2 ** 20).toFixed(0);
    console.log(`web process: peak RSS ${mib(afterCat.peak)} MiB after cat, ${peaks.map(mib).join(', ')} MiB after each yes`);
    assert.ok(!grew(), `the peak grew from ${peaks.at(-2)} to ${peaks.at(-1)}`);
    assert.ok(peaks.at(-1) < 2 ** 30, `peak ${peaks.at(-1)}`);

    // The tab still takes typing, through the keyboard.
    await inPage(page, `t.setActive(args[0]); document.querySelector('[data-terminal="' + args[0] + '"] textarea')?.focus(); return null;`, tab);
    await page.keys('echo ok$((40+2))' + ENTER);
    await inPage(page, `await until(() => /ok42/.test(t.terminal(args[0]).text), 'the answer'); return null;`, tab);
  } finally {
    await page.stop();
    peer.stop();
  }
});
