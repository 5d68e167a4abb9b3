// SSH output into the real window against the harness sshd on 127.0.0.1, beside the tools a
// user would pick instead (run by hand; one run gives the ratios):
//   node bench/terminal_flow.mjs [build dir=build] [megabytes=200] [tries=10]
// 1. OpenSSH `ssh -tt host cat FILE` in a pty (script(1)): wall time and ssh's CPU seconds.
// 2. Headless xterm.js (@xterm/headless, the widget's own version) parsing the same bytes in node.
// 3. The window: `cat FILE` and `yes | head -c` in an SSH tab until every byte is parsed in the
//    page; the back end's CPU seconds (the zarn-e2e process) and the web process's, its peak RSS.
// 4. `yes` to the screen for 10 s, then Ctrl-C: from the key's write in the page to the prompt
//    parsed there, `tries` times, with the bytes that were still to be parsed at the key (those
//    the page held and those still on their way); then a command typed at once.
// 5. Keystroke -> echo parsed in the page, 200 times.
import { execFileSync } from 'node:child_process';
import { createReadStream } from 'node:fs';
import { createRequire } from 'node:module';
import { join, resolve } from 'node:path';
import { cpuSeconds, flood, findUnder, memory, QUIET_TAB, startSshd, threadCpuSeconds, writePayload } from '../tests/e2e/harness.mjs';
import { inPage, start } from '../tests/e2e/webdriver.mjs';

const build = resolve(process.argv[2] ?? 'build');
const megabytes = Number(process.argv[3] ?? 200);
const tries = Number(process.argv[4] ?? 10);
const require = createRequire(resolve('ui/package.json'));
const { Terminal } = require('@xterm/headless');

const mbps = (bytes, ms) => (bytes / 1e6 / (ms / 1000)).toFixed(1);
const sorted = (xs) => [...xs].sort((a, b) => a - b);
const median = (xs) => sorted(xs)[Math.floor(xs.length / 2)];
const pct = (xs, p) => sorted(xs)[Math.min(xs.length - 1, Math.ceil((p / 100) * xs.length) - 1)];
const quote = (s) => `'${s.replaceAll("'", `'\\''`)}'`;
const load = () => execFileSync('cat', ['/proc/loadavg']).toString().split(' ').slice(0, 3).join(' ');

const peer = await startSshd(join(build, 'tests/zarn-test-sshd'));
if (peer.unavailable) throw new Error(peer.unavailable);
const file = join(peer.dir, 'payload.txt');
const { lines, size } = await writePayload(file, megabytes * 1e6);
const shown = size + lines; // the pty turns each LF into CR LF
console.log(`payload: ${size} bytes in ${lines} lines (${shown} bytes on a terminal); load average ${load()}`);

// 1. ssh -tt in a pty; bash's `time` of the ssh process alone, written to a file.
const known = join(peer.dir, 'bench_known_hosts');
execFileSync('sh', ['-c', `printf '%s\\n' ${quote(peer.known_hosts_line)} > ${quote(known)}`]);
const ssh = `ssh -F none -o BatchMode=yes -o UserKnownHostsFile=${quote(known)} -i ${quote(peer.client_key)} -p ${peer.port} ${peer.user}@127.0.0.1`;
const timing = join(peer.dir, 'ssh_time');
const inner = `TIMEFORMAT='%R %U %S'; { time ${ssh} -tt cat ${quote(file)} >/dev/tty; } 2>${quote(timing)}`;
execFileSync('script', ['-qfec', `bash -c ${quote(inner)}`, '/dev/null'], { stdio: ['ignore', 'ignore', 'inherit'], maxBuffer: 1 << 20 });
const [sshWall, sshUser, sshSys] = execFileSync('tail', ['-1', timing]).toString().trim().split(' ').map(Number);
const sshCpu = sshUser + sshSys;
console.log(`ssh -tt cat, in a pty:        ${(sshWall * 1000).toFixed(0)} ms = ${mbps(shown, sshWall * 1000)} MB/s; ssh used ${sshCpu.toFixed(2)} s CPU`);

// 2. Headless xterm.js, the same bytes (LF made CR LF as the pty does), 64 KiB writes.
{
  const term = new Terminal({ cols: 200, rows: 50, scrollback: 10000, allowProposedApi: true });
  const t0 = performance.now();
  let pending = 0;
  let wait = null;
  for await (const chunk of createReadStream(file, { highWaterMark: 64 * 1024 })) {
    const text = chunk.toString('latin1').replaceAll('\n', '\r\n');
    pending++;
    term.write(text, () => {
      pending--;
      wait?.();
    });
    // Keep a few writes in flight, as the window's flow control does.
    while (pending > 16) await new Promise((r) => (wait = r));
  }
  while (pending > 0) await new Promise((r) => (wait = r));
  const ms = performance.now() - t0;
  globalThis.headless = { ms };
  console.log(`headless xterm.js parse:      ${ms.toFixed(0)} ms = ${mbps(shown, ms)} MB/s`);
  term.dispose();
}

// 3.-5. The window.
const page = await start(join(build, 'tests/zarn-e2e'));
try {
  await page.setTimeouts(1000000);
  const tab = await inPage(page, QUIET_TAB, peer.port, peer.user, peer.client_key);
  const web = findUnder(page.driverPid, 'WebKitWebProcess');
  const back = findUnder(page.driverPid, 'zarn-e2e');
  const cpu0 = [cpuSeconds(back), cpuSeconds(web)];
  const threads0 = threadCpuSeconds(back);
  const cat = await flood(page, inPage, tab, `cat ${file}`, shown + 4);
  const cpu1 = [cpuSeconds(back), cpuSeconds(web)];
  const threads1 = threadCpuSeconds(back);
  const mem = memory(web);
  const window = cat.ms;
  const headless = globalThis.headless.ms;
  const ourCpu = cpu1[0] - cpu0[0];
  console.log(`window (SSH tab), all parsed: ${window.toFixed(0)} ms = ${mbps(cat.bytes, window)} MB/s (${cat.bytes === shown + 4 ? 'every byte' : `${cat.bytes} of ${shown + 4} bytes`})`);
  const sshPath = threads1.others - threads0.others;
  console.log(`  back end CPU ${ourCpu.toFixed(2)} s (main thread ${(threads1.main - threads0.main).toFixed(2)} s: bridge, GTK and WebKit's UI side; other threads ${sshPath.toFixed(2)} s: SSH, pump, output path), web process CPU ${(cpu1[1] - cpu0[1]).toFixed(2)} s; web process RSS ${(mem.rss / 2 ** 20).toFixed(0)} MiB, peak ${(mem.peak / 2 ** 20).toFixed(0)} MiB`);
  console.log(`ratios: window/headless speed ${(headless / window).toFixed(2)}x (goal >= 0.8), window/ssh -tt speed ${(sshWall * 1000 / window).toFixed(2)}x; back-end CPU per ${megabytes} MB ${ourCpu.toFixed(2)} s = ${(ourCpu / sshCpu).toFixed(2)}x ssh -tt (goal <= 1.3); without the main thread ${(sshPath / sshCpu).toFixed(2)}x`);

  // The same for `yes | head -c` (each "y\n" shown as three bytes).
  const yesBytes = megabytes * 1024 * 1024;
  const yes = await flood(page, inPage, tab, `yes | head -c ${yesBytes}`, (yesBytes / 2) * 3 + 4);
  const memYes = memory(web);
  console.log(`window, yes | head -c ${yesBytes}: ${yes.ms.toFixed(0)} ms = ${mbps(yes.bytes, yes.ms)} MB/s (${yes.bytes === (yesBytes / 2) * 3 + 4 ? 'every byte' : `${yes.bytes} bytes`}); web process RSS ${(memYes.rss / 2 ** 20).toFixed(0)} MiB, peak so far ${(memYes.peak / 2 ** 20).toFixed(0)} MiB`);

  // 4. yes, then Ctrl-C: the prompt (PS1 set for it) back, then typing at once.
  const ctrlC = [];
  const after = [];
  const behind = [];
  await inPage(page, `t.type(args[0], "PS1='ZP> '; stty echo\\r"); await until(() => /ZP> $/.test(t.terminal(args[0]).text + ' '), 'the prompt'); return null;`, tab);
  for (let i = 0; i < tries; i++) {
    const r = await inPage(
      page,
      `const id = args[0];
       t.type(id, 'yes\\r');
       await sleep(10000);
       const at = t.terminal(id);
       const ms = await t.measure(id, '\\x03', { match: 'ZP>$' });
       const behind = { page: at.received - at.parsed, sent: t.terminal(id).received - at.received };
       const typed = await t.measure(id, 'echo ok' + args[1] + '\\r', { match: 'ok' + args[1] + '\\nZP>$' });
       return { ms, typed, behind };`,
      tab,
      i,
    );
    ctrlC.push(r.ms);
    after.push(r.typed);
    behind.push(r.behind);
  }
  const kb = (xs) => `${(median(xs) / 1024).toFixed(0)} KiB (max ${(Math.max(...xs) / 1024).toFixed(0)})`;
  const parsedAfter = behind.map((b) => b.page + b.sent);
  console.log(`  at the key: unparsed in the page ${kb(behind.map((b) => b.page))}, still to come from the back end and the server ${kb(behind.map((b) => b.sent))}; parsed after the key ${kb(parsedAfter)} = ${(median(parsedAfter) / 1e6 / (median(ctrlC) / 1000)).toFixed(1)} MB/s of yes parsed in the page`);
  console.log(`Ctrl-C after 10 s of yes, prompt parsed: median ${median(ctrlC).toFixed(1)} ms, max ${Math.max(...ctrlC).toFixed(1)} ms (goal < 100); a command typed right after answered in median ${median(after).toFixed(1)} ms`);

  // 5. One keystroke, its echo parsed.
  const echo = await inPage(
    page,
    `const id = args[0]; const out = [];
     for (let i = 0; i < 200; i++) out.push(await t.measure(id, String.fromCharCode(97 + (i % 26)), { grow: 1 }));
     await t.measure(id, '\\x15', { grow: 0 });
     return out;`,
    tab,
  );
  console.log(`keystroke -> echo parsed in the page: median ${median(echo).toFixed(2)} ms, p99 ${pct(echo, 99).toFixed(2)} ms (goal <= 5 median)`);
  // The part of it that is the page's bridge alone: a call the back end answers on its main thread.
  const call = await inPage(page, `const out = []; for (let i = 0; i < 200; i++) { const t0 = performance.now(); await z.invoke('lock_status'); out.push(performance.now() - t0); } return out;`);
  console.log(`  of which a bridge round trip (page -> back end's main thread -> page): median ${median(call).toFixed(2)} ms, p99 ${pct(call, 99).toFixed(2)} ms`);
  console.log(`load average at the end ${load()}`);
} finally {
  await page.stop();
  peer.stop();
}
