// Memory of the window's back end over cycles of SSH tabs opened and closed, against the
// harness sshd on 127.0.0.1 (run by hand):
//   node bench/tab_cycles.mjs [build dir=build] [cycles=5] [tabs=20] [settle ms=3000] [command='']
// `command` (e.g. 'seq 1 30000') runs in each tab before its echo, so the tab shows some output.
// Each cycle opens `tabs` tabs of one saved key host (five at a time), waits until each is
// connected and has echoed a line, lets the page's polls run for `settle` ms, closes every tab
// the way its close button does and waits until sshd has seen every connection end; then the
// resident memory of the back end (zarn-e2e) and of the web process, and what the page still
// holds of its terminals (live ones, widgets not yet collected after some garbage is made to
// wake the collector, open bridge channels).
import { readdirSync, readFileSync, readlinkSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { findUnder, memory, sshdConnections, startSshd } from '../tests/e2e/harness.mjs';
import { inPage, start } from '../tests/e2e/webdriver.mjs';

const build = resolve(process.argv[2] ?? 'build');
const cycles = Number(process.argv[3] ?? 5);
const tabs = Number(process.argv[4] ?? 20);
const settle = Number(process.argv[5] ?? 3000);
const command = process.argv[6] ?? '';
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const mib = (b) => (b / 1048576).toFixed(1);

const peer = await startSshd(join(build, 'tests/zarn-test-sshd'));
if (peer.unavailable) throw new Error(peer.unavailable);
// ZARN_E2E_BINARY: a wrapper in its place (a heap profiler around the program).
const page = await start(process.env.ZARN_E2E_BINARY ?? join(build, 'tests/zarn-e2e'));
try {
  await page.setTimeouts(1000000);
  const hostId = await inPage(
    page,
    `await until(() => window.__zarnTest, 'the test hooks'); t = window.__zarnTest;
     const saved = await z.invoke('save_host', { input: { name: 'cycle', hostname: '127.0.0.1', port: args[0], username: args[1], color: '#7aa2f7', auth_type: 'key', key_path: args[2] } });
     await t.reloadHosts();
     return saved.id;`,
    peer.port, peer.user, peer.client_key,
  );
  const back = findUnder(page.driverPid, 'zarn-e2e');
  const web = findUnder(page.driverPid, 'WebKitWebProcess');
  const show = async (what, c) => {
    const heap = await inPage(page, `return await z.invoke('test_heap_in_use', {});`);
    const b = memory(back), w = memory(web);
    const status = readFileSync(`/proc/${back}/status`, 'utf8');
    const part = (key) => Number(new RegExp(`^${key}:\\s+(\\d+)`, 'm').exec(status)?.[1] ?? NaN) * 1024;
    const fds = readdirSync(`/proc/${back}/fd`).map((f) => { try { return readlinkSync(`/proc/${back}/fd/${f}`); } catch { return '?'; } });
    const sockets = fds.filter((f) => f.startsWith('socket:')).length;
    const threads = readdirSync(`/proc/${back}/task`).length;
    console.log(`${what.padEnd(7)} cycle ${c}: back end RSS ${mib(b.rss)} MiB (peak ${mib(b.peak)}, heap in use ${mib(heap)}; anonymous ${mib(part('RssAnon'))}, files ${mib(part('RssFile'))}, shared ${mib(part('RssShmem'))}), ${fds.length} descriptors (${sockets} sockets), ${threads} threads; web process ${mib(w.rss)} MiB`);
    return b.rss;
  };
  const closedRss = [];
  await show('start', 0);
  for (let c = 1; c <= cycles; c++) {
    // Held through the cycle, so it is old by its end: only a full collection takes it then.
    await inPage(page, `window.__cycleHold = { cycle: args[0] }; window.__cycleCanary = new WeakRef(window.__cycleHold); return null;`, c);
    const ids = [];
    for (let at = 0; at < tabs; at += 5) {
      const batch = await inPage(
        page,
        `const ids = []; for (let i = 0; i < args[0]; i++) ids.push(t.openHostTab(args[1]));
         await until(() => { const p = t.prompts()[0]; if (p?.type === 'hostkey') t.answerPrompt(true);
           return ids.every((id) => t.tabs().find((x) => x.id === id && x.status === 'connected')); }, 'connected tabs', 120000);
         return ids;`,
        Math.min(5, tabs - at), hostId,
      );
      ids.push(...batch);
    }
    await inPage(
      page,
      `for (const id of args[0]) t.type(id, (args[2] ? args[2] + '; ' : '') + "echo ZC" + "YC" + args[1] + "\\r");
       await until(() => args[0].every((id) => (t.terminal(id)?.text ?? '').includes('ZCYC' + args[1])), 'the echoes', 60000);
       return null;`,
      ids, c, command,
    );
    await sleep(settle);
    await show('open', c);
    await inPage(page, `for (const id of args[0]) t.closeTab(id); await until(() => t.tabs().every((x) => !args[0].includes(x.id)), 'closed tabs'); return null;`, ids);
    for (const end = Date.now() + 60000; Date.now() < end && sshdConnections(peer).open.length > 0; ) await sleep(100);
    await sleep(settle);
    closedRss.push(await show('closed', c));
    // Garbage until an object held since before the tabs were opened is collected: a full
    // collection has run, so a widget still counted is held by something.
    const kept = await inPage(
      page,
      `const old = window.__cycleCanary;
       window.__cycleHold = null;
       let rounds = 0;
       for (; rounds < 50 && old.deref() !== undefined; rounds++) {
         for (let i = 0; i < 20; i++) new Array(1 << 18).fill({ i });
         await new Promise((r) => setTimeout(r, 50));
       }
       await new Promise((r) => setTimeout(r, 200));
       return { ...t.retained(), rounds, full: old.deref() === undefined };`,
    );
    console.log(`        page keeps: ${kept.live} live terminals, ${kept.widgets} widgets not collected (${kept.full ? 'after a full collection' : 'no full collection seen'}, ${kept.rounds} rounds), ${kept.channels} open channels; web process then ${mib(memory(web).rss)} MiB`);
  }
  const per = (closedRss.at(-1) - closedRss[0]) / Math.max(1, cycles - 1) / tabs;
  console.log(`growth after the first cycle: ${mib(closedRss.at(-1) - closedRss[0])} MiB over ${cycles - 1} cycles = ${(per / 1024).toFixed(0)} KiB per session`);
} finally {
  await page.stop?.();
  peer.stop();
}
