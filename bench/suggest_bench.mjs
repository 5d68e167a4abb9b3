// One command-line suggestion update (parse, the listing request, the candidates and the ghost
// text) over sources of the sizes the engine is built for: 3000 history lines, 6000 remote
// command names and 2000 entries in the listed folder. Run by hand, in node:
//   node bench/suggest_bench.mjs [runs=500]
// The engine's TypeScript is bundled first with the UI's own bundler.
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { loadavg, tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { pathToFileURL } from 'node:url';

const runs = Number(process.argv[2] ?? 500);
const ui = resolve(import.meta.dirname, '../ui');
const require = createRequire(join(ui, 'package.json'));
const { rolldown } = require('rolldown');

const dir = mkdtempSync(join(tmpdir(), 'zarn-suggest-bench-'));
const entry = join(dir, 'entry.ts');
const out = join(dir, 'engine.mjs');
const src = join(ui, 'src/suggest');
const modules = { parse: 'parseCommandLine', files: 'listingFor', candidates: 'buildCandidates', accept: 'ghostText', book: 'SuggestionBook' };
writeFileSync(
  entry,
  Object.entries(modules)
    .map(([file, name]) => `export { ${name} } from ${JSON.stringify(join(src, `${file}.ts`))};`)
    .join('\n'),
);
const bundle = await rolldown({ input: entry, platform: 'node', logLevel: 'silent' });
await bundle.write({ file: out, format: 'esm' });
const engine = await import(pathToFileURL(out).href);
rmSync(dir, { recursive: true, force: true });

// A fixed pseudo-random sequence, so every run measures the same sources.
let seed = 7;
function rand(n) {
  // mulberry32
  seed = (seed + 0x6d2b79f5) | 0;
  let t = Math.imul(seed ^ (seed >>> 15), 1 | seed);
  t = (t + Math.imul(t ^ (t >>> 7), 61 | t)) ^ t;
  return ((t ^ (t >>> 14)) >>> 0) % n;
}
const pickOf = (xs) => xs[rand(xs.length)];

const services = ['nginx', 'postgresql', 'redis-server', 'docker', 'ssh', 'cron', 'php8.2-fpm', 'grafana-server'];
const paths = ['/var/log/nginx/access.log', '/etc/nginx/sites-available/default', '/srv/app/.env', '~/deploy.sh', '/tmp/dump.sql'];
const shapes = [
  () => `git commit -m "fix ${rand(900)} in module ${rand(50)}"`,
  () => `git checkout feature/task-${rand(2000)}`,
  () => `docker logs -f --tail ${rand(500)} app_${rand(40)}`,
  () => `docker compose -f stack${rand(20)}.yml up -d`,
  () => `systemctl ${pickOf(['status', 'restart', 'reload', 'stop'])} ${pickOf(services)}`,
  () => `journalctl -u ${pickOf(services)} -n ${rand(1000)} --no-pager`,
  () => `cd /var/www/site${rand(300)}/releases/${rand(90)}`,
  () => `tail -f ${pickOf(paths)}.${rand(30)}`,
  () => `sudo vim ${pickOf(paths)}${rand(100)}`,
  () => `kubectl -n team${rand(30)} get pods -o wide`,
  () => `grep -rn "TODO ${rand(700)}" src/ lib/`,
  () => `rsync -avz build/ deploy@10.0.${rand(255)}.${rand(255)}:/srv/app/`,
  () => `python3 manage.py migrate app${rand(60)}`,
  () => `find / -name "*.log.${rand(50)}" -mtime +${rand(30)}`,
];
const history = new Set();
while (history.size < 3000) history.add(pickOf(shapes)());
const book = new engine.SuggestionBook();
book.setServer([...history].map((cmd, i) => ({ cmd, count: 1 + rand(40), ts: 1_700_000_000 + i * 600 })));
for (let i = 0; i < 40; i++) book.learn(pickOf(shapes)());

const letters = 'abcdefghijklmnopqrstuvwxyz';
const commands = new Set(['git', 'grep', 'gzip', 'docker', 'systemctl', 'journalctl', 'kubectl', 'tail', 'vim', 'python3']);
while (commands.size < 6000) {
  let name = '';
  for (let n = 2 + rand(10); n > 0; n--) name += letters[rand(26)];
  if (rand(4) === 0) name += `-${pickOf(['config', 'server', 'daemon', 'ctl', '2', 'helper'])}`;
  commands.add(name);
}
const files = [];
for (let i = 0; i < 2000; i++) {
  const kind = i % 9 === 0 ? 'dir' : i % 31 === 0 ? 'link' : 'file';
  const stem = pickOf(['access', 'error', 'syslog', 'nginx', 'auth', 'kern', 'daemon', 'app', 'ngrok', '.cache']);
  files.push({ name: kind === 'dir' ? `${stem}-${i}` : `${stem}.log.${i}`, kind });
}
const snippets = Array.from({ length: 60 }, (_, i) => ({ id: `s${i}`, name: `snippet ${i}`, command: pickOf(shapes)() }));

const inputs = [
  'g', 'gi', 'git st', 'git checkout feat', 'docker compose ', 'docker lo', 'systemctl res', 'journalctl -u ng',
  'ls ', 'cat /var/log/ng', 'tail -f /var/log/sy', 'sudo -u www-data vim /etc/ng', 'cd ac', 'kubectl get po',
  'xq', 'dcu', 'python3 manage.py runserver 0.0.0.0:8000 --settings=prod', 'grep -rn "x" ',
];

function update(input) {
  const parsed = engine.parseCommandLine(input);
  const request = engine.listingFor(parsed);
  const rows = engine.buildCandidates(input, parsed, {
    book: book.merged(),
    snippets,
    commands: commandList,
    listing: request ? { request, entries: files } : null,
  });
  return engine.ghostText(input, rows[0]) ?? rows.length;
}
const commandList = [...commands];

const ms = (x) => x.toFixed(3);
console.log(`load average ${loadavg().map((x) => x.toFixed(1)).join(' ')}`);
console.log(`history ${book.merged().length}, commands ${commandList.length}, files ${files.length}; ${runs} runs per input`);
let worstMedian = 0;
for (const input of inputs) {
  const times = [];
  const t0 = performance.now();
  update(input);
  const first = performance.now() - t0;
  for (let i = 0; i < runs; i++) {
    const t = performance.now();
    update(input);
    times.push(performance.now() - t);
  }
  times.sort((a, b) => a - b);
  const median = times[Math.floor(times.length / 2)];
  worstMedian = Math.max(worstMedian, median);
  const p99 = times[Math.min(times.length - 1, Math.ceil(times.length * 0.99) - 1)];
  console.log(
    `${JSON.stringify(input).padEnd(60)} median ${ms(median)}  p99 ${ms(p99)}  worst ${ms(times.at(-1))}  first ${ms(first)} ms`,
  );
}
console.log(`slowest median ${ms(worstMedian)} ms (target 4 ms)`);
