// The host editor's route check in the real window against the real back end and the harness
// sshd: a password host without its password is reachable straight away and the route works;
// through a jump host whose server key is still unknown the check stops at that jump host, and
// through one that is down it names the closed port; a port where nothing listens fails. A tab through a jump host, closed by its close button,
// leaves the client's goodbye in both servers' logs.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { test } from 'node:test';
import { sshdConnections, startPage, startSshd } from './harness.mjs';
import { centre, clickOn, connectedTab, freePort, inPage, terminalText, waitFor, waitText } from './webdriver.mjs';

const binary = process.env.ZARN_E2E_BINARY;
const sshdBinary = process.env.ZARN_TEST_SSHD;
const ENTER = '\uE007';

// Runs the check and answers its rows ([status class, name, address, message]) and the closing line.
async function check(page) {
  await clickOn(page, '.z-dialog button', 'Перевірити маршрут');
  return inPage(
    page,
    `await until(() => q('.z-dialog button', 'Перевірити маршрут') && !q('.route-spinner') && q('.route-step'), 'the checked route');
     const rows = [...document.querySelectorAll('.route-step')].map((li) => [
       [...li.classList].find((c) => c !== 'route-step'),
       li.querySelector('.route-step-name').textContent,
       li.querySelector('.hd-hint').textContent,
       li.querySelector('.route-step-msg')?.textContent ?? null,
     ]);
     return [rows, q('.route-ok')?.textContent ?? null];`,
  );
}

const via = (page, name) =>
  inPage(
    page,
    `const s = q('.z-dialog select', 'Підключатися через');
     s.value = [...s.options].find((o) => o.textContent === args[0]).value;
     s.dispatchEvent(new Event('change', { bubbles: true }));
     await until(() => !q('.route-step'), 'the old rows to go');
     return null;`,
    name,
  );

test('the route check of the host editor reports each step of the way', async (t) => {
  const peer = await startSshd(sshdBinary);
  if (peer.unavailable) {
    peer.stop();
    t.skip(peer.unavailable);
    return;
  }
  const closed = await freePort();
  const page = await startPage(binary);
  try {
    await inPage(page, `
       await z.invoke('save_host', { input: { name: 'harness', hostname: '127.0.0.1', port: args[0], username: args[1], color: '#7aa2f7', auth_type: 'password' } });
       await z.invoke('save_host', { input: { name: 'bastion', hostname: '127.0.0.1', port: args[0], username: args[1], color: '#7aa2f7', auth_type: 'key', key_path: args[2] } });
       await z.invoke('save_host', { input: { name: 'down', hostname: '127.0.0.1', port: args[3], username: args[1], color: '#7aa2f7', auth_type: 'password' } });
       await t.reloadHosts();
       return null;`,
      peer.port,
      peer.user,
      peer.client_key,
      closed,
    );
    const address = `${peer.user}@127.0.0.1:${peer.port}`;

    // The pointer stays on the row after the click, so its hover tools are shown.
    await clickOn(page, '.host-row .hr-name', 'harness');
    const [x, y] = await inPage(
      page,
      `const row = q('.host-row .hr-name', 'harness').closest('.host-row');
       return rect([...row.querySelectorAll('.hs-tool')].find((b) => b.textContent.trim() === 'Редагувати' || b.getAttribute('aria-label') === 'Редагувати'));`,
    );
    await page.click(x, y);
    await inPage(page, `await until(() => q('.z-dialog h2', 'Редагувати хост'), 'the editor'); return null;`);
    await clickOn(page, '.z-dialog button', 'Підключення');

    // Straight to the server, whose password is not saved: only its answer is tested.
    assert.deepEqual(await check(page), [[['route-step-reachable', 'harness', address, 'Сервер відповідає; пароль не збережено — спитаємо при підключенні']], 'Маршрут працює']);

    // Through the jump host: its server key is not trusted yet, so the check ends there.
    await via(page, 'через bastion');
    assert.deepEqual(await check(page), [
      [
        ['route-step-unknown_key', 'bastion', address, 'Ключ сервера ще не підтверджено — Zarn покаже його при першому підключенні'],
        ['route-step-skipped', 'harness', address, 'не перевірено — попередній крок не пройшов'],
      ],
      null,
    ]);
    // Nothing was trusted on the way.
    assert.deepEqual(await inPage(page, `return (await z.invoke('known_hosts_list', {})).length;`), 0);

    // Through a jump host without its password that is down: its closed port, not the password.
    await via(page, 'через down');
    assert.deepEqual(await check(page), [
      [
        ['route-step-failed', 'down', `${peer.user}@127.0.0.1:${closed}`, `порт ${closed} закритий`],
        ['route-step-skipped', 'harness', address, 'не перевірено — попередній крок не пройшов'],
      ],
      null,
    ]);

    // Straight to a port where nothing listens.
    await via(page, 'напряму');
    await clickOn(page, '.z-dialog button', 'Основне');
    await inPage(page, `const f = (await until(() => q('.z-dialog .z-labelled-caption', 'Порт'), 'the port')).parentElement.querySelector('input'); f.focus(); f.select(); return null;`);
    await page.keys(String(closed));
    await clickOn(page, '.z-dialog button', 'Підключення');
    const [rows, works] = await check(page);
    assert.equal(works, null);
    assert.equal(rows.length, 1);
    assert.deepEqual(rows[0].slice(0, 3), ['route-step-failed', 'harness', `${peer.user}@127.0.0.1:${closed}`]);
    assert.equal(rows[0][3], `порт ${closed} закритий`);
  } finally {
    await page.stop();
    peer.stop();
  }
});

test('a tab through a jump host, closed by its button, says goodbye to both servers', async (t) => {
  const bastion = await startSshd(sshdBinary);
  const behind = await startSshd(sshdBinary);
  const peers = [bastion, behind];
  if (bastion.unavailable) {
    for (const p of peers) p.stop();
    t.skip(bastion.unavailable);
    return;
  }
  const page = await startPage(binary);
  try {
    await inPage(page, `
       const jump = await z.invoke('save_host', { input: { name: 'bastion', hostname: '127.0.0.1', port: args[0].port, username: args[0].user, color: '#7aa2f7', auth_type: 'key', key_path: args[0].client_key } });
       await z.invoke('save_host', { input: { name: 'behind', hostname: '127.0.0.1', port: args[1].port, username: args[1].user, color: '#7aa2f7', auth_type: 'key', key_path: args[1].client_key, jump_host_id: jump.id } });
       await t.reloadHosts();
       return null;`,
      bastion,
      behind,
    );
    const [x, y] = await centre(page, '.host-row .hr-name', 'behind');
    await page.doubleClick(x, y);

    // Both servers' keys are new: the jump host's is asked first, then the one behind it.
    for (const { port } of peers) {
      await inPage(page, `await until(() => q('.z-dialog .zc-text')?.textContent.includes('Сервер 127.0.0.1:' + args[0] + ' ще невідомий'), 'the key dialog of port ' + args[0]); return null;`, port);
      await clickOn(page, '.z-dialog button', 'Довіряю і підключаюсь');
    }
    const tab = await connectedTab(page);

    // The shell answers from the server behind the jump host.
    await clickOn(page, `[data-terminal="${tab.id}"]`);
    await page.keys('echo $SSH_CONNECTION' + ENTER);
    assert.ok(await waitText(page, tab.id, `127.0.0.1 ${behind.port}`, 30000), await terminalText(page, tab.id));

    // The connections open now, the tab's, on each server.
    const open = peers.map((p) => sshdConnections(p).open);
    assert.ok(open.every((ports) => ports.length > 0), JSON.stringify(open));
    // The close button shows while the pointer is over the tab.
    await clickOn(page, `[data-tab-id="${tab.id}"] .tab-close`);
    // The session is live, so the window asks first.
    await inPage(page, `(await until(() => q('.z-dialog h2', 'Закрити вкладку?') && q('.z-dialog-foot button', 'Закрити'), 'the close question')).click(); return null;`);
    await inPage(page, `await until(() => t.tabs().length === 0, 'the tab gone'); return null;`);
    const saidGoodbye = () => peers.every((p, i) => open[i].every((port) => sshdConnections(p).saidGoodbye.has(port)));
    await waitFor(saidGoodbye, "both servers' logs of the client's goodbye", 20000).catch((e) => {
      throw new Error(`${e.message}\n${peers.map((p) => readFileSync(p.log, 'utf8')).join('\n')}`);
    });
  } finally {
    await page.stop();
    for (const p of peers) p.stop();
  }
});
