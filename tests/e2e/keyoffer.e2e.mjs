// The key-login offer of an SSH tab in the real window, against the harness sshd's password
// user and a real Secret Service (run under with-keyring.sh): a host saved with its password
// connects, "Входити без пароля?" is accepted, the program's own key lands in the account's
// ~/.ssh/authorized_keys, the host becomes a key host without its saved password, and its next
// tab signs in with the key.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, readFileSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';
import { startPage, startSshd } from './harness.mjs';
import { clickOn, inPage } from './webdriver.mjs';

const binary = process.env.ZARN_E2E_BINARY;
const sshdBinary = process.env.ZARN_TEST_SSHD;

const homeOf = (user) => execFileSync('getent', ['passwd', user], { encoding: 'utf8' }).trim().split(':')[5];

test('"Входити без пароля?" puts the own key on the server and switches the host to it', async (t) => {
  // The password user's own home holds the keys that sshd reads, as on a real server; the
  // harness's key file is left out.
  const peer = await startSshd(sshdBinary, ['--password-user', 'AuthorizedKeysFile .ssh/authorized_keys']);
  if (peer.unavailable) {
    peer.stop();
    t.skip(peer.unavailable);
    return;
  }
  // The account is shared between runs (the peer holds its lock meanwhile): start without keys.
  const authorized = join(homeOf(peer.user), '.ssh', 'authorized_keys');
  rmSync(authorized, { force: true });
  const page = await startPage(binary);
  try {
    const hostId = await inPage(page, `
       const saved = await z.invoke('save_host', { input: { name: 'offer', hostname: '127.0.0.1', port: args[0], username: args[1], color: '#7aa2f7', auth_type: 'password', secret: args[2] } });
       await t.reloadHosts();
       t.openHostTab(saved.id);
       await until(() => t.prompts()[0]?.type === 'hostkey', 'the host-key question');
       t.answerPrompt(true);
       await until(() => t.tabs().some((x) => x.status === 'connected'), 'the connected tab');
       return saved.id;`,
      peer.port,
      peer.user,
      peer.password,
    );
    assert.deepEqual(await inPage(page, `return (await z.invoke('list_hosts', {})).map((h) => [h.auth_type, h.has_secret]);`), [['password', true]]);

    const text = await inPage(page, `return (await until(() => document.querySelector('[data-key-offer]'), 'the offer')).textContent;`);
    assert.match(text, /^Входити без пароля\?/);
    await clickOn(page, '[data-key-offer] .key-offer-on');
    const question = await inPage(page, `return (await until(() => q('.z-dialog'), 'the question')).textContent;`);
    assert.match(question, /Zarn додасть свій ключ на offer \(у ~\/\.ssh\/authorized_keys\), перевірить вхід за ключем і переключить хост на нього\./);
    await clickOn(page, '.z-dialog button', 'Увімкнути');
    const toast = await inPage(page, `return (await until(() => document.querySelector('.z-toast'), 'the toast')).textContent;`);
    assert.equal(toast, 'Готово — далі вхід без пароля');

    // The host is a key host now, its password gone, and the key is the one on the server.
    const host = await inPage(page, `return (await z.invoke('list_hosts', {}))[0];`);
    assert.deepEqual([host.id, host.auth_type, host.has_secret], [hostId, 'key', false]);
    assert.ok(existsSync(host.key_path), host.key_path);
    const publicLine = readFileSync(host.key_path + '.pub', 'utf8').trim().split(' ').slice(0, 2).join(' ');
    assert.ok(readFileSync(authorized, 'utf8').includes(publicLine), 'the own key in authorized_keys');
    await inPage(page, `await until(() => !document.querySelector('[data-key-offer]'), 'the offer to go'); return null;`);

    // A new tab signs in with the key alone: no password is asked for.
    const second = await inPage(
      page,
      `const id = t.openHostTab(args[0]);
       await until(() => t.tabs().find((x) => x.id === id && x.status === 'connected') || t.prompts().length > 0, 'the second tab');
       return [t.tabs().find((x) => x.id === id).status, t.prompts().map((p) => p.type)];`,
      hostId,
    );
    assert.deepEqual(second, ['connected', []]);
  } finally {
    await page.stop();
    rmSync(authorized, { force: true });
    peer.stop();
  }
});
