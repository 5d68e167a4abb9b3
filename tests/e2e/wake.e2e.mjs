// The wake probe in the real window against the harness sshd on 127.0.0.1: when the network
// comes back, a server that still answers keeps its tab; after the computer slept (the page's
// clock moved on between two of its ticks), a server that no longer answers is found out by the
// probe and its tab ends at once, long before the connection's keepalive would give up on it.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { startPage, startSshd } from './harness.mjs';
import { descendants } from './procs.mjs';
import { clickOn, inPage } from './webdriver.mjs';

const binary = process.env.ZARN_E2E_BINARY;
const sshdBinary = process.env.ZARN_TEST_SSHD;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

let peer;
let page;
// The sshd processes this test started (listener and sessions), found among its descendants.
const sshdProcesses = () => descendants(process.pid).filter((p) => p.comm.startsWith('sshd'));
// A session process may end between the listing and its signal.
const signalSshd = (signal) =>
  sshdProcesses().forEach((p) => {
    try {
      process.kill(p.pid, signal);
    } catch (e) {
      if (e.code !== 'ESRCH') throw e;
    }
  });

before(async () => {
  peer = await startSshd(sshdBinary);
  if (peer.unavailable) return;
  page = await startPage(binary);
});

after(async () => {
  try {
    signalSshd('SIGCONT');
  } finally {
    await page?.stop();
    peer?.stop();
  }
});

async function openConnectedTab() {
  const hostId = await inPage(
    page,
    `const saved = await z.invoke('save_host', { input: { name: 'sleeper', hostname: '127.0.0.1', port: args[0], username: args[1], color: '#7aa2f7', auth_type: 'key', key_path: args[2] } });
     await t.reloadHosts();
     return saved.id;`,
    peer.port,
    peer.user,
    peer.client_key,
  );
  const tab = await inPage(page, `return t.openHostTab(args[0]);`, hostId);
  const first = await inPage(
    page,
    `return await until(() => q('.z-dialog button', 'Довіряю і підключаюсь') ? 'key' : t.tabs().find((x) => x.id === args[0] && x.status === 'connected')?.id, 'the tab or the key');`,
    tab,
  );
  if (first === 'key') await clickOn(page, '.z-dialog button', 'Довіряю і підключаюсь');
  await inPage(page, `return await until(() => t.tabs().find((x) => x.id === args[0] && x.status === 'connected'), 'the connected tab');`, tab);
  return tab;
}

const statusOf = (tab) => inPage(page, `return t.tabs().find((x) => x.id === args[0])?.status ?? null;`, tab);

test('a probe after the network returns keeps a live tab; one after a sleep ends the tab of a server that stopped answering', async (t) => {
  if (peer.unavailable) return t.skip(peer.unavailable);
  const tab = await openConnectedTab();

  await inPage(page, `window.dispatchEvent(new Event('online')); return null;`);
  await sleep(4000);
  assert.equal(await statusOf(tab), 'connected', 'a server that answers the probe keeps its tab');

  // The server hangs without closing the connection, as one behind a network that went away.
  signalSshd('SIGSTOP');
  const slept = Date.now();
  await inPage(page, `await t.moveClock(60000); return null;`);
  const ended = await inPage(
    page,
    `return await until(() => { const s = t.tabs().find((x) => x.id === args[0])?.status; return s !== 'connected' && s; }, 'the tab to end', 20000);`,
    tab,
  );
  signalSshd('SIGCONT');
  assert.notEqual(ended, 'connected');
  // The next tick (5 s), the wait before the probes (1.5 s) and the probe's own 6 s: well under
  // the 45 s and more the keepalive needs.
  assert.ok(Date.now() - slept < 20000, `the tab ended ${Date.now() - slept} ms after the wake`);
});
