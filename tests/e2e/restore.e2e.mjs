// The open tabs across a restart and saved workspaces, in the real window against the harness
// sshd on 127.0.0.1: with "Відкривати вкладки минулого запуску" switched on in the settings
// window, two SSH tabs on a split screen come back at the next start of the program on the same
// profile and connect again; then three tabs saved as a workspace through the tab strip's menu
// open as two once one of their hosts is deleted.
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { basename, join } from 'node:path';
import { after, before, test } from 'node:test';
import { findUnder, startSshd } from './harness.mjs';
import { centre, clickOn, inPage, start, waitFor, waitText } from './webdriver.mjs';

const binary = process.env.ZARN_E2E_BINARY;
const sshdBinary = process.env.ZARN_TEST_SSHD;
const ENTER = '\uE007';

let peer;
let home;
let again; // the program's second start, which the workspace test goes on with

before(async () => {
  peer = await startSshd(sshdBinary);
  home = mkdtempSync(join(tmpdir(), 'zarn-e2e-restore-'));
});

after(async () => {
  await again?.stop();
  peer?.stop();
  if (home) rmSync(home, { recursive: true, force: true });
});

// Clicks the first element under `selector` whose text contains `text`.
async function clickContaining(page, selector, text) {
  const [x, y] = await inPage(page, `return rect(await until(() => [...document.querySelectorAll(args[0])].find((e) => e.textContent.includes(args[1])), args[1]));`, selector, text);
  await page.click(x, y);
}

const openHostRow = async (page, name) => {
  const [x, y] = await centre(page, '.host-row .hr-name', name);
  await page.doubleClick(x, y);
};

const ready = (page) => inPage(page, `await until(() => window.__zarnTest && document.querySelector('.host-sidebar'), 'the host list'); return null;`);

// Each tab's terminal runs a real shell: a sum typed into it comes back computed.
async function checkShells(page, ids) {
  for (const [i, id] of ids.entries()) {
    await inPage(page, `t.type(args[0], args[1]); return null;`, id, `echo sum-$((${i} + 40))\r`);
    assert.ok(await waitText(page, id, `sum-${i + 40}`, 30000), `the shell of tab ${i}`);
  }
}

let hostIds;

test('two SSH tabs on a split screen come back after a restart and connect', async (t) => {
  if (peer.unavailable) return t.skip(peer.unavailable);
  const page = await start(binary, { home });
  try {
    await page.setTimeouts(120000);
    await page.reload("localStorage.setItem('zarn-lang', 'uk');");
    await ready(page);
    hostIds = await inPage(
      page,
      `const ids = [];
       for (const name of ['one', 'two', 'three']) {
         const saved = await z.invoke('save_host', { input: { name, hostname: '127.0.0.1', port: args[0], username: args[1], color: '#7aa2f7', auth_type: 'key', key_path: args[2] } });
         ids.push(saved.id);
       }
       await t.reloadHosts();
       return ids;`,
      peer.port,
      peer.user,
      peer.client_key,
    );

    // The preference, switched on where the user finds it.
    await clickOn(page, '.hs-tool[aria-label="Налаштування (Ctrl+,)"]');
    await clickContaining(page, '.settings-nav-item', 'Термінал');
    await clickContaining(page, '.setting-switch', 'Відкривати вкладки минулого запуску');
    const checked = await inPage(page, `return [...document.querySelectorAll('.setting-switch')].find((e) => e.textContent.includes('Відкривати вкладки минулого запуску')).getAttribute('aria-checked');`);
    assert.equal(checked, 'true');
    await clickOn(page, '.z-dialog button', 'Готово');

    // Two tabs, the first one trusting the server's key, then the screen split between them.
    await openHostRow(page, 'one');
    await clickOn(page, '.z-dialog button', 'Довіряю і підключаюсь');
    await inPage(page, `await until(() => t.tabs().length === 1 && t.tabs()[0].status === 'connected', 'the first tab'); return null;`);
    await openHostRow(page, 'two');
    await inPage(page, `await until(() => t.tabs().length === 2 && t.tabs().every((x) => x.status === 'connected'), 'the second tab'); return null;`);
    await clickOn(page, '.strip-button[title="Розділити екран (Ctrl+Shift+D)"]');
    const saved = await inPage(page, `return await until(() => { const s = JSON.parse(localStorage.getItem('zarn-session') || 'null'); return s && s.split.length === 2 && s; }, 'the saved split');`);
    assert.deepEqual(saved.tabs.map((x) => x.hostId), hostIds.slice(0, 2));
    // The split starts at the tab in front.
    assert.deepEqual([saved.active, saved.split], [1, [1, 0]]);
    assert.equal(JSON.stringify(saved).includes('sessionId'), false);

    // Closing the window ends the program, with its storage written out.
    await page.exec("setTimeout(() => window.__zarn.invoke('window_close', {}), 200); return null;");
    await waitFor(() => findUnder(page.driverPid, basename(binary)) === null, 'the program to end', 20000);
  } finally {
    await page.stop();
  }

  again = await start(binary, { home });
  await again.setTimeouts(120000);
  await ready(again);
  const tabs = await inPage(again, `return await until(() => { const x = t.tabs(); return x.length === 2 && x.every((y) => y.status === 'connected') && x; }, 'the restored tabs', 60000);`);
  assert.deepEqual(tabs.map((x) => x.hostId), hostIds.slice(0, 2));
  const layout = await inPage(again, `return t.layout();`);
  assert.deepEqual(layout.split, [tabs[1].id, tabs[0].id]);
  assert.equal(layout.active, tabs[1].id);
  assert.deepEqual(await inPage(again, `return [...document.querySelectorAll('.tab .tab-name')].map((e) => e.textContent);`), ['one', 'two']);
  await checkShells(again, tabs.map((x) => x.id));
});

test('three tabs saved as a workspace through the menu open as two once a host is deleted', async (t) => {
  if (!again) return t.skip('the restored window is not there');
  await openHostRow(again, 'three');
  await inPage(again, `await until(() => t.tabs().length === 3 && t.tabs().every((x) => x.status === 'connected'), 'the third tab'); return null;`);
  await clickOn(again, '.ws-button');
  await clickOn(again, '.ws-menu .ws-save', 'Зберегти поточні вкладки як…');
  await inPage(again, `await until(() => document.activeElement && document.activeElement.closest('.z-dialog') && document.activeElement.tagName === 'INPUT', 'the name field'); return null;`);
  await again.keys('Prod' + ENTER);
  await inPage(again, `await until(() => t.toasts().includes('Робочий простір «Prod»: вкладок — 3'), 'the saved toast'); return null;`);

  // Its third host deleted, the workspace opens the other two after the open tabs.
  await inPage(again, `await z.invoke('delete_host', { id: args[0] }); await t.reloadHosts(); return null;`, hostIds[2]);
  await clickOn(again, '.ws-button');
  assert.equal(await inPage(again, `return (await until(() => q('.ws-row .ws-count'), 'the row')).textContent;`), 'вкладок: 3');
  await clickOn(again, '.ws-menu .ws-open .ws-name', 'Prod');
  const toast = await inPage(again, `return (await until(() => [...document.querySelectorAll('.z-toast')].find((e) => e.textContent.startsWith('Відкрито')), 'the toast')).textContent;`);
  assert.equal(toast, 'Відкрито 2 з 3: решти хостів уже немає');
  assert.equal(await inPage(again, `return !!document.querySelector('.ws-menu');`), false);
  const opened = await inPage(again, `return await until(() => { const x = t.tabs(); return x.length === 5 && x.slice(3).every((y) => y.status === 'connected') && x.slice(3); }, 'the opened tabs', 60000);`);
  assert.deepEqual(opened.map((x) => x.hostId), hostIds.slice(0, 2));
  // Saved with the third tab in front and the split of the first two: the front goes to the
  // last tab left, and the split now holds the new tabs.
  assert.deepEqual(await inPage(again, `return t.layout();`), { active: opened[1].id, split: [opened[1].id, opened[0].id], palette: false });
  await checkShells(again, opened.map((x) => x.id));
});
