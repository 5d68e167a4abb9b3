// Start-up to the first pixels and to the settled frame, the program beside WebKitGTK's
// MiniBrowser on about:blank, under a private Xvfb (run by hand):
//   node bench/startup.mjs [build dir=build] [rounds=8] [hosts=200] [another build dir]
// The program starts on a profile holding `hosts` saved hosts (made once through the test build),
// MiniBrowser on a profile of its own; with another build (say, of an earlier commit) its
// program takes its turn too, on the same profile. Each round they start one after another in
// a turning order, and a first round of each warms the caches and is not counted. Each start
// is watched from outside by zarn-bench-startup-watch: "first pixels" is the first grab of the
// window with a pixel that is not black; "settled" is the first grab of a picture other than a
// plain fill that then stays unchanged for 1000 ms (for the program: the host list and the tab
// strip drawn, and nothing moving after; the page's own marks are in the timeline).
// Reports the medians and their ratios, then one traced start of the program: the marks of
// the back end and of the page on one clock, in ms from the start of the process.
import { spawn } from 'node:child_process';
import { existsSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { inPage, start } from '../tests/e2e/webdriver.mjs';

const build = resolve(process.argv[2] ?? 'build');
const rounds = Number(process.argv[3] ?? 8);
const hosts = Number(process.argv[4] ?? 200);
const STABLE_MS = 1000;
const program = join(build, 'src/zarn');
const other = process.argv[5] ? join(resolve(process.argv[5]), 'src/zarn') : null;
const watcher = join(build, 'bench/zarn-bench-startup-watch');
const miniBrowser = '/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser';
for (const f of [program, watcher, miniBrowser, join(build, 'tests/zarn-e2e'), ...(other ? [other] : [])])
  if (!existsSync(f)) throw new Error(`missing ${f}`);
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

function startXvfb() {
  return new Promise((resolve, reject) => {
    const x = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', '1600x1000x24', '-nolisten', 'tcp'], {
      stdio: ['ignore', 'ignore', 'ignore', 'pipe'],
    });
    let out = '';
    x.stdio[3].on('data', (d) => {
      out += d.toString();
      if (out.includes('\n')) resolve({ proc: x, display: ':' + out.trim() });
    });
    x.once('exit', () => reject(new Error('Xvfb exited')));
  });
}

// One start under the watcher: its figures, and what the program wrote.
function watch(display, home, argv, extraEnv = {}) {
  return new Promise((resolve, reject) => {
    const env = { ...process.env, DISPLAY: display, HOME: home, XDG_DATA_HOME: join(home, 'data'), WAYLAND_DISPLAY: '', ...extraEnv };
    const p = spawn(watcher, [String(STABLE_MS), '30000', '--', ...argv], { env, stdio: ['ignore', 'pipe', 'pipe'] });
    let out = '';
    let err = '';
    p.stdout.on('data', (d) => (out += d.toString()));
    p.stderr.on('data', (d) => (err += d.toString()));
    p.once('exit', (code) => {
      const line = out.split('\n').find((l) => l.startsWith('start '));
      const m = line?.match(/^start ([\d.]+) map ([\d.]+) first ([\d.]+) settled ([\d.]+) frames (\d+)/);
      if (code !== 0 || !m) return reject(new Error(`watcher ${code}: ${line ?? ''} ${err.slice(-2000)}`));
      resolve({ start: +m[1], map: +m[2], first: +m[3], settled: +m[4], frames: +m[5], output: out + err });
    });
  });
}

// A profile with `hosts` saved hosts, kept by the program's own database.
async function seedProfile() {
  const home = mkdtempSync(join(tmpdir(), 'zarn-bench-startup-'));
  const page = await start(join(build, 'tests/zarn-e2e'), { home });
  try {
    await inPage(
      page,
      `for (let i = 0; i < args[0]; i++)
         await z.invoke('save_host', { input: { name: 'host-' + String(i).padStart(4, '0'), hostname: 'h' + i + '.invalid', port: 22, username: 'root', color: '#7aa2f7', auth_type: 'password' } });
       return null;`,
      hosts,
    );
  } finally {
    await page.stop();
  }
  return home;
}

const zarnHome = await seedProfile();
const miniHome = mkdtempSync(join(tmpdir(), 'zarn-bench-minibrowser-'));
const xvfb = await startXvfb();
const starts = {
  zarn: () => watch(xvfb.display, zarnHome, [program]),
  mini: () => watch(xvfb.display, miniHome, [miniBrowser, 'about:blank']),
};
if (other) starts.other = () => watch(xvfb.display, zarnHome, [other]);
const names = Object.keys(starts);
const runs = Object.fromEntries(names.map((n) => [n, []]));
try {
  for (let round = 0; round <= rounds; round++) {
    const order = names.map((_, i) => names[(i + round) % names.length]);
    for (const who of order) {
      const r = await starts[who]();
      if (round > 0) runs[who].push(r);
      console.log(`round ${round}${round ? '' : ' (warm-up)'} ${who.padEnd(5)} map ${r.map.toFixed(0)} first ${r.first.toFixed(0)} settled ${r.settled.toFixed(0)} ms (${r.frames} pictures)`);
    }
  }
  const fig = (who, key) => median(runs[who].map((r) => r[key]));
  console.log(`\nmedians of ${rounds} rounds (the machine may be shared: only the ratios compare)`);
  for (const key of ['first', 'settled']) {
    const m = fig('mini', key);
    const line = names
      .filter((n) => n !== 'mini')
      .map((n) => `${n === 'zarn' ? 'zarn' : 'other build'} ${fig(n, key).toFixed(0)} ms (ratio ${(fig(n, key) / m).toFixed(2)})`);
    console.log(`${key === 'first' ? 'first pixels' : 'settled frame'}: MiniBrowser ${m.toFixed(0)} ms, ${line.join(', ')}`);
  }

  // One traced start: the marks of both sides in ms from the process start.
  const traced = await watch(xvfb.display, zarnHome, [program], { ZARN_STARTUP_TRACE: '1' });
  const marks = [];
  for (const line of traced.output.split('\n')) {
    const m = line.match(/zarn-trace ([\d.]+) (back|page) (.*)$/);
    if (m) marks.push([+m[1] - traced.start, m[2], m[3]]);
  }
  marks.push([traced.map, 'x', 'window viewable'], [traced.first, 'x', 'first pixels'], [traced.settled, 'x', 'settled frame']);
  marks.sort((a, b) => a[0] - b[0]);
  console.log('\ntimeline of one traced start (ms from the start of the process; x: seen on the display)');
  for (const [ms, side, what] of marks) console.log(`${ms.toFixed(1).padStart(8)}  ${side.padEnd(4)} ${what}`);
} finally {
  xvfb.proc.kill();
  rmSync(zarnHome, { recursive: true, force: true });
  rmSync(miniHome, { recursive: true, force: true });
}
