// The host list's reachability badges in the real window against the real back end: a host
// whose port takes connections shows its time, one whose port is closed shows "недоступний"
// and why in its tooltip, and switching the setting off takes the badges away.
import assert from 'node:assert/strict';
import { createServer } from 'node:net';
import { test } from 'node:test';
import { startPage } from './harness.mjs';
import { freePort, inPage } from './webdriver.mjs';

const binary = process.env.ZARN_E2E_BINARY;

test('hosts show whether their port answers, until the setting is switched off', async () => {
  const server = createServer((socket) => socket.destroy());
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const open = server.address().port;
  // The closed port is on an address of its own: a port just freed on 127.0.0.1 can be taken
  // by another test running at the same time before the probe reaches it.
  const closed = await freePort();
  const closedAddress = '127.0.0.77';
  const page = await startPage(binary, { timeout: 60000 });
  try {
    await inPage(page, `
       for (const [name, hostname, port] of [['open', '127.0.0.1', args[0]], ['closed', args[2], args[1]]])
         await z.invoke('save_host', { input: { name, hostname, port, username: 'root', color: '#7aa2f7', auth_type: 'password' } });
       await t.reloadHosts();
       return null;`,
      open,
      closed,
      closedAddress,
    );

    // The new hosts are checked as soon as the list has them.
    const rows = await inPage(
      page,
      `const row = (name) => q('.host-row .hr-name', name).closest('.host-row');
       await until(() => row('open').querySelector('.hr-reach') && row('closed').querySelector('.hr-reach'), 'both badges');
       return ['open', 'closed'].map((name) => [row(name).querySelector('.hr-reach').textContent, row(name).title.split('\\n')[1]]);`,
    );
    assert.match(rows[0][0], /^\d+ мс$/);
    assert.match(rows[0][1], new RegExp(`^Доступний: порт ${open} відповів за \\d+ мс \\(перевірено о \\d\\d:\\d\\d\\)$`));
    assert.equal(rows[1][0], 'недоступний');
    assert.match(rows[1][1], new RegExp(`^Недоступний: порт ${closed} закритий \\(перевірено о \\d\\d:\\d\\d\\)$`));

    await inPage(page, `t.setSettings({ hostReach: false }); await until(() => !q('.hr-reach'), 'the badges to go'); return null;`);
    assert.equal(await inPage(page, `return q('.host-row .hr-name', 'open').closest('.host-row').title;`), 'Подвійний клік — підключитися');
  } finally {
    await page.stop();
    await new Promise((r) => server.close(r));
  }
});
