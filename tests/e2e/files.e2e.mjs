// A files-only tab in the real window against the harness sshd: the host saved as files-only,
// opened, its key trusted in the dialog, and the remote home listed in the tab's file panel
// (folders first, then by name), then a folder opened with a double click and left again with "Up".
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';
import { startSshd } from './harness.mjs';
import { centre, clickOn, connectedTab, inPage, start } from './webdriver.mjs';

const binary = process.env.ZARN_E2E_BINARY;
const sshdBinary = process.env.ZARN_TEST_SSHD;

test('a files-only tab lists the remote home and opens its folders', async (t) => {
  const peer = await startSshd(sshdBinary);
  if (peer.unavailable) {
    peer.stop();
    t.skip(peer.unavailable);
    return;
  }
  // A folder of the peer's own, with something in it, to open from the pane.
  mkdirSync(join(peer.dir, 'shared', 'inner'), { recursive: true });
  writeFileSync(join(peer.dir, 'shared', 'readme.txt'), 'hello');
  const page = await start(binary);
  try {
    await page.setTimeouts(120000);
    await page.reload("localStorage.setItem('zarn-lang', 'uk');");
    await inPage(page, `await until(() => window.__zarnTest, 'the test hooks'); return null;`);
    const hostId = await inPage(page, `
      const saved = await z.invoke('save_host', { input: { name: 'files', hostname: '127.0.0.1', port: args[0],
        username: args[1], color: '#7aa2f7', auth_type: 'key', key_path: args[2], sftp_only: true } });
      await t.reloadHosts();
      return saved.id;`, peer.port, peer.user, peer.client_key);
    await inPage(page, `t.openHostTab(args[0]); return null;`, hostId);
    await clickOn(page, '.z-dialog button', 'Довіряю і підключаюсь');
    const tab = await connectedTab(page);

    // The panel shows the server's home folder and what the server lists there: folders first,
    // then by name as Ukrainian collation orders them, digits by their value.
    const shown = await inPage(page, `
      const home = await z.invoke('sftp_home', { sessionId: args[0] });
      const entries = await z.invoke('sftp_list', { sessionId: args[0], path: home });
      const names = new Intl.Collator('uk', { numeric: true });
      const group = (e) => (e.kind === 'dir' ? 0 : 1);
      const listed = [...entries].sort((a, b) => group(a) - group(b) || names.compare(a.name, b.name)).map((e) => e.name);
      await until(() => q('[data-remote-path]', home), 'the home folder in the panel');
      const rows = await until(() => { const r = [...document.querySelectorAll('[data-entry]')].map((e) => e.dataset.entry);
                                       return (r.length === listed.length) && r; }, 'the listed rows');
      return { home, listed, rows };`, tab.sessionId);
    assert.deepEqual(shown.rows, shown.listed);

    // Up to the root, then down to the peer's folder by double clicks on the rows.
    for (;;) {
      const at = await inPage(page, `return q('[data-remote-path]').textContent;`);
      if (at === '/') break;
      await clickOn(page, '.sftp-panel-bar button', 'Вгору');
      await inPage(page, `await until(() => q('[data-remote-path]').textContent !== args[0] && document.querySelector('[data-entry]'), 'the folder above'); return null;`, at);
    }
    const parts = join(peer.dir, 'shared').split('/').filter(Boolean);
    let path = '';
    for (const part of parts) {
      path += '/' + part;
      // Long folders (the root, /tmp) hold the row below the fold: brought into view first.
      await inPage(page, `(await until(() => document.querySelector('[data-entry="' + args[0] + '"]'), args[0])).scrollIntoView({ block: 'center' }); return null;`, part);
      const [x, y] = await centre(page, `[data-entry="${part}"]`);
      await page.doubleClick(x, y);
      await inPage(page, `await until(() => q('[data-remote-path]', args[0]), args[0]); return null;`, path);
    }
    const inner = await inPage(page, `return await until(() => { const r = [...document.querySelectorAll('[data-entry]')].map((e) => e.dataset.entry);
                                                                 return r.length === 2 && r; }, 'the shared folder');`);
    assert.deepEqual(inner, ['inner', 'readme.txt']);
  } finally {
    await page.stop();
    peer.stop();
  }
});
