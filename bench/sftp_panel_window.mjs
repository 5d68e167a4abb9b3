// A big folder in the file panel of the real window against the harness sshd on 127.0.0.1,
// beside OpenSSH's `sftp -b` with `ls -l` on the same server (run by hand; one run gives the ratios):
//   node bench/sftp_panel_window.mjs [build dir=build] [sizes=1000,10000,100000] [rounds=3]
// Per size and round, interleaved: `sftp -b` (connection included), then in the window the
// folder's path typed into the panel and Enter: to the first frame with its first rows, to the
// frame with every row counted in the list's height; the web process's and the back end's
// resident memory with it open; then "Up" to the folder above (a few entries) until it is drawn.
import { execFileSync } from 'node:child_process';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { findUnder, memory, QUIET_TAB, startSshd } from '../tests/e2e/harness.mjs';
import { inPage, start } from '../tests/e2e/webdriver.mjs';

const build = resolve(process.argv[2] ?? 'build');
const sizes = (process.argv[3] ?? '1000,10000,100000').split(',').map(Number);
const rounds = Number(process.argv[4] ?? 3);
const mib = (b) => (b / 2 ** 20).toFixed(0);
const quote = (s) => `'${s.replaceAll("'", `'\\''`)}'`;
const ROW = 26;

const peer = await startSshd(join(build, 'tests/zarn-test-sshd'));
if (peer.unavailable) throw new Error(peer.unavailable);
const top = join(peer.dir, 'big');
for (const n of sizes) {
  const dir = join(top, `list${n}`);
  mkdirSync(dir, { recursive: true });
  for (let i = 0; i < n; i++) writeFileSync(join(dir, `file_${i}.txt`), 'x');
}
const known = join(peer.dir, 'bench_known_hosts');
execFileSync('sh', ['-c', `printf '%s\\n' ${quote(peer.known_hosts_line)} > ${quote(known)}`]);
const sftpLs = (dir) => {
  const t0 = performance.now();
  execFileSync('sftp', ['-b', '-', '-P', String(peer.port), '-i', peer.client_key, '-o', `UserKnownHostsFile=${known}`, '-o', 'BatchMode=yes', `${peer.user}@127.0.0.1`], {
    input: `ls -l ${dir}\n`,
    stdio: ['pipe', 'ignore', 'inherit'],
    maxBuffer: 1 << 30,
  });
  return performance.now() - t0;
};

const page = await start(process.env.ZARN_E2E_BINARY ?? join(build, 'tests/zarn-e2e'));
try {
  await page.setTimeouts(1000000);
  const tab = await inPage(page, QUIET_TAB, peer.port, peer.user, peer.client_key);
  const web = findUnder(page.driverPid, 'WebKitWebProcess');
  const back = findUnder(page.driverPid, 'zarn-e2e');
  await inPage(page, `document.querySelector('[data-sftp-button="' + args[0] + '"]').click();
    await until(() => document.querySelector('[data-remote-path]')?.textContent, 'the panel'); return null;`, tab);
  console.log(`machine shared with other developers; load average ${execFileSync('cat', ['/proc/loadavg']).toString().trim()}`);
  console.log('n, round: sftp -b ls -l | panel first rows | every row | ratio every row / sftp | web RSS | back-end RSS | Up to the small folder');
  for (const n of sizes) {
    const dir = join(top, `list${n}`);
    for (let r = 0; r < rounds; r++) {
      const sftp = sftpLs(dir);
      const shown = await inPage(page, `
        const frame = () => new Promise((r) => requestAnimationFrame(() => r()));
        document.querySelector('[data-remote-path]').click();
        const field = await until(() => document.querySelector('.sftp-panel-path-field'), 'the path field');
        Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(field, args[0]);
        field.dispatchEvent(new Event('input', { bubbles: true }));
        const t0 = performance.now();
        field.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
        const list = document.querySelector('.sftp-panel-list');
        let first = 0;
        for (;;) {
          await frame();
          const at = performance.now() - t0;
          const mine = document.querySelector('[data-remote-path]')?.textContent === args[0] && document.querySelector('[data-entry^="file_"]');
          if (mine && !first) first = at;
          if (mine && list.scrollHeight >= args[1] * args[2]) return { first, all: at };
          if (at > 1800000) throw new Error('the folder was not shown');
        }`, dir, n, ROW);
      const w = memory(web).rss;
      const b = memory(back).rss;
      const up = await inPage(page, `
        const frame = () => new Promise((r) => requestAnimationFrame(() => r()));
        const t0 = performance.now();
        document.querySelector('.sftp-panel-bar button').click();
        for (;;) {
          await frame();
          if (document.querySelector('[data-remote-path]')?.textContent === args[0] && document.querySelector('[data-entry^="list"]')) return performance.now() - t0;
        }`, top);
      console.log(
        `n=${n} r=${r}: ${sftp.toFixed(0)} ms | ${shown.first.toFixed(0)} ms | ${shown.all.toFixed(0)} ms | ${(shown.all / sftp).toFixed(2)} | ${mib(w)} MiB | ${mib(b)} MiB | ${up.toFixed(0)} ms`,
      );
    }
  }
} finally {
  await page.stop?.();
  peer.stop();
}
