// A tunnel in the real window against the harness sshd: made in the host's tunnels dialog,
// started with its switch (the server's unknown key trusted in its dialog), shown up in the tab
// bar's chip while a connection through it reaches an echo service behind the server, and
// stopped from the chip's pop-up, which closes its port. And a tunnel that opens with its host:
// started once the host's terminal connects, signed in with the password typed for the terminal.
import assert from 'node:assert/strict';
import { createServer, connect } from 'node:net';
import { test } from 'node:test';
import { startPage, startSshd } from './harness.mjs';
import { clickOn, connectedTab, focusField, freePort, inPage } from './webdriver.mjs';

const binary = process.env.ZARN_E2E_BINARY;
const sshdBinary = process.env.ZARN_TEST_SSHD;

// The service the tunnel leads to: on the server's side, it echoes what it gets.
async function startEcho() {
  const server = createServer((socket) => socket.pipe(socket));
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return { port: server.address().port, stop: () => new Promise((r) => server.close(r)) };
}

// Sends `text` to 127.0.0.1:`port` and answers what comes back once it is as long; rejects when
// the port takes no connection.
function echoThrough(port, text) {
  return new Promise((resolve, reject) => {
    const socket = connect(port, '127.0.0.1');
    let got = '';
    const timer = setTimeout(() => (socket.destroy(), reject(new Error(`no echo through ${port}: ${JSON.stringify(got)}`))), 20000);
    socket.on('connect', () => socket.write(text));
    socket.on('data', (d) => {
      got += d.toString();
      if (got.length >= text.length) {
        clearTimeout(timer);
        socket.end();
        resolve(got);
      }
    });
    socket.on('error', (e) => (clearTimeout(timer), reject(e)));
  });
}

test('a tunnel made in the dialog starts, shows up in the chip, carries a connection and stops', async (t) => {
  const peer = await startSshd(sshdBinary);
  if (peer.unavailable) {
    peer.stop();
    t.skip(peer.unavailable);
    return;
  }
  const echo = await startEcho();
  const localPort = await freePort();
  const page = await startPage(binary);
  try {
    await inPage(page, `
       await z.invoke('save_host', { input: { name: 'harness', hostname: '127.0.0.1', port: args[0], username: args[1], color: '#7aa2f7', auth_type: 'key', key_path: args[2] } });
       await t.reloadHosts();
       return null;`,
      peer.port,
      peer.user,
      peer.client_key,
    );

    // The host row's hover button opens the dialog, with the editor open for a first tunnel.
    await clickOn(page, '.host-row .hr-name', 'harness');
    await clickOn(page, '.host-row .hs-tool', 'Тунелі');
    await inPage(page, `await until(() => q('.z-dialog h2', 'Тунелі · harness') && q('.tn-editor'), 'the dialog with its editor'); return null;`);
    await focusField(page, 'Назва');
    await page.keys('echo');
    await focusField(page, 'Порт на сервері');
    await page.keys(String(echo.port));
    await focusField(page, 'Порт у вас');
    await page.keys(String(localPort));
    await clickOn(page, '.tn-editor button', 'Зберегти');
    await inPage(page, `await until(() => !q('.tn-editor') && q('.tn-line .tn-name', 'echo'), 'the saved row'); return null;`);
    const saved = await inPage(page, `return (await z.invoke('list_tunnels', {})).map((x) => [x.name, x.kind, x.local_port, x.remote_host, x.remote_port, x.auto_start]);`);
    assert.deepEqual(saved, [['echo', 'local', localPort, 'localhost', echo.port, false]]);
    const route = await inPage(page, `return q('.tn-line .tn-route').textContent;`);
    assert.equal(route, `localhost:${localPort} → localhost:${echo.port}`);

    // The switch starts it; the server's key is new and is trusted in its dialog.
    await clickOn(page, '.tn-line input[role="switch"]');
    const keyDialog = await inPage(page, `return (await until(() => q('.z-dialog .zc-title'), 'the key dialog')).textContent;`);
    assert.match(keyDialog, /Нове підключення до\s*harness/);
    await clickOn(page, '.z-dialog button', 'Довіряю і підключаюсь');
    await inPage(page, `await until(() => q('.tn-line input[role="switch"]')?.checked && q('.tn-line.tn-tone-running'), 'the running row'); return null;`);
    await clickOn(page, '.z-dialog-foot button', 'Готово');
    await inPage(page, `await until(() => !q('.z-dialog'), 'the dialog to close'); return null;`);

    // The chip in the tab bar: one tunnel, up.
    const chip = await inPage(page, `const c = await until(() => q('.tn-chip'), 'the chip'); return [c.textContent, c.title, c.classList.contains('tn-tone-running')];`);
    assert.deepEqual(chip, ['Тунелі: 1', 'Відкриті тунелі', true]);
    const status = await inPage(page, `return (await z.invoke('tunnel_status', {})).map((s) => [s.link, s.waiting, s.local_port]);`);
    assert.deepEqual(status, [['up', false, localPort]]);

    // A connection to the local port reaches the echo service through the server.
    assert.equal(await echoThrough(localPort, 'hello through the tunnel\n'), 'hello through the tunnel\n');

    // The chip's pop-up names it and stops it; the chip goes, and so does the port.
    await clickOn(page, '.tn-chip');
    const line = await inPage(page, `return (await until(() => q('.tn-popup .tn-chip-line'), 'the pop-up')).querySelector('.tn-name').textContent;`);
    assert.equal(line, 'echo · harness');
    await clickOn(page, '.tn-popup button', 'Закрити тунель');
    await inPage(page, `await until(() => !q('.tn-chip') && !q('.tn-popup'), 'the chip to go'); return null;`);
    assert.deepEqual(await inPage(page, `return await z.invoke('tunnel_status', {});`), []);
    await assert.rejects(echoThrough(localPort, 'x'), /ECONNREFUSED/);
  } finally {
    await page.stop();
    await echo.stop();
    peer.stop();
  }
});

test("a tunnel that opens with its host starts when the host's terminal connects, with the password typed there", async (t) => {
  const peer = await startSshd(sshdBinary, ['--password-user']);
  if (peer.unavailable) {
    peer.stop();
    t.skip(peer.unavailable);
    return;
  }
  const echo = await startEcho();
  const localPort = await freePort();
  const page = await startPage(binary);
  try {
    // A password host without a saved password, and its tunnel marked to open with it.
    const hostId = await inPage(
      page,
      `const saved = await z.invoke('save_host', { input: { name: 'harness', hostname: '127.0.0.1', port: args[0], username: args[1], color: '#7aa2f7', auth_type: 'password' } });
       await z.invoke('save_tunnel', { tunnel: { id: '', host_id: saved.id, name: 'echo', kind: 'local', local_port: args[2], remote_host: 'localhost', remote_port: args[3], local_host: 'localhost', auto_start: true } });
       await t.reloadHosts();
       return saved.id;`,
      peer.port,
      peer.user,
      localPort,
      echo.port,
    );

    // The terminal: the server's key trusted, the password typed and not kept.
    await inPage(page, `t.openHostTab(args[0]); return null;`, hostId);
    await clickOn(page, '.z-dialog button', 'Довіряю і підключаюсь');
    await inPage(page, `await until(() => document.activeElement && document.activeElement.type === 'password', 'the password field'); return null;`);
    await page.keys(peer.password);
    await clickOn(page, '.z-dialog .z-prompt-check input');
    await clickOn(page, '.z-dialog button', 'Підключитися');
    await connectedTab(page);

    // The tunnel comes up by itself, and nothing asks for the password again.
    const shown = await inPage(page, `await until(() => q('.tn-chip') || t.prompts().length > 0, 'the chip or a question'); return [!!q('.tn-chip'), t.prompts().map((p) => p.type)];`);
    assert.deepEqual(shown, [true, []]);
    const status = await inPage(page, `return (await z.invoke('tunnel_status', {})).map((s) => [s.link, s.local_port]);`);
    assert.deepEqual(status, [['up', localPort]]);
    assert.deepEqual(await inPage(page, `return (await z.invoke('list_hosts', {})).map((h) => h.has_secret);`), [false]);
    assert.equal(await echoThrough(localPort, 'opened with the terminal\n'), 'opened with the terminal\n');
  } finally {
    await page.stop();
    await echo.stop();
    peer.stop();
  }
});
