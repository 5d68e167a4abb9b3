// The host list's reachability badges in the real window against the real back end: a host
// whose port takes connections shows its time, one whose port is closed shows "недоступний"
// and why in its tooltip, and switching the setting off takes the badges away; a host whose
// SSH tab loses its connection shows as down at once, not with its time from before.
import assert from 'node:assert/strict';
import { createServer } from 'node:net';
import { test } from 'node:test';
import { startPage, startSshd } from './harness.mjs';
import { freePort, inPage } from './webdriver.mjs';

const binary = process.env.ZARN_E2E_BINARY;
const sshdBinary = process.env.ZARN_TEST_SSHD;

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

// The check is one of the background jobs, which a start holds back until its first frame with
// the host list is painted: the probe reaches the port after that frame, and still comes.
test('a start checks its hosts after its first frame', async () => {
  const probes = [];
  const server = createServer((socket) => {
    probes.push(Date.now());
    socket.destroy();
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const page = await startPage(binary, { timeout: 60000 });
  try {
    await inPage(page, `await z.invoke('save_host', { input: { name: 'early', hostname: '127.0.0.1', port: args[0], username: 'root', color: '#7aa2f7', auth_type: 'password' } }); return null;`, server.address().port);
    probes.length = 0;
    // A new start of the page, the saved host in its first host list.
    await page.reload();
    const frame = await inPage(
      page,
      `await until(() => q('.host-row .hr-name', 'early')?.closest('.host-row').querySelector('.hr-reach'), 'the badge');
       const [mark] = performance.getEntriesByName('zarn-first-frame');
       return mark ? performance.timeOrigin + mark.startTime : null;`,
    );
    assert.ok(frame, 'the first frame was marked');
    assert.ok(probes.length > 0, 'the port was probed');
    assert.ok(probes[0] >= Math.floor(frame), `the probe at ${probes[0]} came after the frame at ${frame}`);
  } finally {
    await page.stop();
    await new Promise((r) => server.close(r));
  }
});

test('a host whose tab loses its connection shows as down at once', async (t) => {
  const peer = await startSshd(sshdBinary);
  if (peer.unavailable) return t.skip(peer.unavailable);
  const page = await startPage(binary, { timeout: 60000 });
  try {
    const shown = await inPage(
      page,
      `t.setSettings({ autoReconnect: false });
       const saved = await z.invoke('save_host', { input: { name: 'lost-box', hostname: '127.0.0.1', port: args[0], username: args[1], color: '#7aa2f7', auth_type: 'key', key_path: args[2] } });
       await t.reloadHosts();
       const row = () => q('.host-row .hr-name', 'lost-box').closest('.host-row');
       const badge = () => row().querySelector('.hr-reach')?.textContent ?? null;
       const checked = await until(() => badge(), 'the first check');
       const id = t.openHostTab(saved.id);
       await until(() => t.prompts()[0]?.type === 'hostkey', 'the host-key question');
       t.answerPrompt(true);
       await until(() => t.tabs().find((x) => x.id === id && x.status === 'connected'), 'the connected tab');
       await until(() => badge() === null, 'no badge while connected');
       // The server side of this session goes; sshd itself still takes connections.
       t.type(id, 'kill -9 $PPID\\r');
       await until(() => t.tabs().find((x) => x.id === id && x.status === 'closed'), 'the lost tab');
       await until(() => badge() !== null, 'a badge once the tab is lost');
       return { checked, lost: badge(), title: row().title.split('\\n').at(-1) };`,
      peer.port,
      peer.user,
      peer.client_key,
    );
    assert.match(shown.checked, /^\d+ мс$/);
    assert.equal(shown.lost, 'недоступний');
    assert.match(shown.title, /^Недоступний: з'єднання втрачено \(перевірено о \d\d:\d\d\)$/);
  } finally {
    await page.stop();
    peer.stop();
  }
});
