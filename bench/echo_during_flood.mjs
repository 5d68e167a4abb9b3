// Keystroke echo in one SSH tab of the real window while another tab floods with `cat` (by hand):
//   node bench/echo_during_flood.mjs [build dir=build] [megabytes=400] [keystrokes=100]
// Median, p99 and worst of key -> echo parsed in the quiet tab, beside the same with no flood.
import { join, resolve } from 'node:path';
import { QUIET_SHELL, QUIET_TAB, startSshd, writePayload } from '../tests/e2e/harness.mjs';
import { inPage, start } from '../tests/e2e/webdriver.mjs';

const build = resolve(process.argv[2] ?? 'build');
const megabytes = Number(process.argv[3] ?? 400);
const keys = Number(process.argv[4] ?? 100);
const sorted = (xs) => [...xs].sort((a, b) => a - b);
const pct = (xs, p) => sorted(xs)[Math.min(xs.length - 1, Math.ceil((p / 100) * xs.length) - 1)];
const show = (xs) => `median ${pct(xs, 50).toFixed(1)} ms, p99 ${pct(xs, 99).toFixed(1)} ms, max ${Math.max(...xs).toFixed(1)} ms`;

const peer = await startSshd(join(build, 'tests/zarn-test-sshd'));
if (peer.unavailable) throw new Error(peer.unavailable);
const file = join(peer.dir, 'payload.txt');
await writePayload(file, megabytes * 1e6);
const page = await start(join(build, 'tests/zarn-e2e'));
try {
  await page.setTimeouts(1000000);
  const flooder = await inPage(page, QUIET_TAB, peer.port, peer.user, peer.client_key);
  const quiet = await inPage(
    page,
    `const saved = await z.invoke('save_host', { input: { name: 'quiet', hostname: '127.0.0.1', port: args[0], username: args[1], color: '#7aa2f7', auth_type: 'key', key_path: args[2] } });
     await t.reloadHosts();
     const id = t.openHostTab(saved.id);
     await until(() => { if (t.prompts()[0]?.type === 'hostkey') t.answerPrompt(true); return t.tabs().find((x) => x.id === id && x.status === 'connected'); }, 'the second tab');
     ${QUIET_SHELL}
     t.type(id, 'stty echo\\r');
     await sleep(300);
     return id;`,
    peer.port,
    peer.user,
    peer.client_key,
  );
  const typing = `const id = args[0]; const out = [];
     for (let i = 0; i < args[1]; i++) out.push(await t.measure(id, String.fromCharCode(97 + (i % 26)), { grow: 1 }));
     await t.measure(id, '\\x15', { grow: 0 });
     return out;`;
  const calm = await inPage(page, typing, quiet, keys);
  console.log(`echo, no flood:            ${show(calm)}`);
  await inPage(page, `t.type(args[0], 'cat ' + args[1] + '\\r'); await sleep(1500); return null;`, flooder, file);
  const busy = await inPage(page, typing, quiet, keys);
  const still = await inPage(page, `const p = t.terminal(args[0]); return p.received;`, flooder);
  console.log(`echo, another tab flooding: ${show(busy)} (the flooding tab had ${(still / 1e6).toFixed(0)} MB in by the end)`);
  await inPage(page, `t.type(args[0], '\\x03'); return null;`, flooder);
} finally {
  await page.stop();
  peer.stop();
}
