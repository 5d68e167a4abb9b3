// The host editor's route check in the real window against the real back end and the harness
// sshd: a password host without its password is reachable straight away and the route works;
// through a jump host whose server key is still unknown the check stops at that jump host; a
// port where nothing listens fails.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { startPage, startSshd } from './harness.mjs';
import { clickOn, freePort, inPage } from './webdriver.mjs';

const binary = process.env.ZARN_E2E_BINARY;
const sshdBinary = process.env.ZARN_TEST_SSHD;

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
       await t.reloadHosts();
       return null;`,
      peer.port,
      peer.user,
      peer.client_key,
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
    assert.ok(rows[0][3], 'the failed step says why');
  } finally {
    await page.stop();
    peer.stop();
  }
});
