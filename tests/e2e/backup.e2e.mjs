// Backups in the real window, with a real Secret Service (run under with-keyring.sh) and the
// harness sshd's password user: one profile saves its hosts through Settings › Security into a
// passphrase file and then deletes them with their saved password; a fresh profile restores
// the file (a wrong phrase first), its question naming the proxy command the file brings, and
// the hosts are back, the password host signing in with the password that came in the file and
// the proxy command asking before its first run.
import assert from 'node:assert/strict';
import { mkdtempSync, readFileSync, rmSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { test } from 'node:test';
import { startPage, startSshd } from './harness.mjs';
import { clickOn, inPage } from './webdriver.mjs';

const binary = process.env.ZARN_E2E_BINARY;
const sshdBinary = process.env.ZARN_TEST_SSHD;
const PHRASE = 'сосна-вітер-тиша-ріка-7';

const waitToast = (page, text) =>
  inPage(page, `return await until(() => t.toasts().find((x) => x.startsWith(args[0])), 'the toast ' + args[0]);`, text);
const answerDialog = (page, title, path) =>
  inPage(page, `return await until(() => z.invoke('test_file_dialog_answer', { title: args[0], path: args[1] }), 'the dialog ' + args[0]);`, title, path);
const hostNames = (page, count) =>
  inPage(
    page,
    `await until(() => document.querySelectorAll('.host-sidebar [data-host-id]').length === args[0], args[0] + ' hosts in the sidebar');
     return [...document.querySelectorAll('.host-sidebar [data-host-id] .hr-name')].map((e) => e.textContent).sort();`,
    count,
  );

async function openBackupSection(page) {
  await clickOn(page, '.host-sidebar button[aria-label="Налаштування (Ctrl+,)"]');
  await clickOn(page, '.settings-nav-item', 'Безпека');
  await inPage(page, `(await until(() => q('[data-backup-section]'), 'the backup section')).scrollIntoView({ block: 'center' }); return null;`);
}

// Types into the open prompt's secret field and presses its confirm button.
async function answerSecretPrompt(page, confirmLabel, text) {
  await clickOn(page, '.z-dialog input[type="password"]');
  await page.keys(text);
  await clickOn(page, '.z-dialog .z-dialog-foot button', confirmLabel);
}

test('a backup made in one profile brings the hosts and the saved password back in a fresh one', async (t) => {
  const peer = await startSshd(sshdBinary, ['--password-user']);
  if (peer.unavailable) {
    peer.stop();
    t.skip(peer.unavailable);
    return;
  }
  const files = mkdtempSync(join(tmpdir(), 'zarn-e2e-backup-'));
  const file = join(files, 'zarn-backup.age');
  try {
    await exportThenDelete(file, peer);
    await restoreIntoAFreshProfile(file, peer);
  } finally {
    peer.stop();
    rmSync(files, { recursive: true, force: true });
  }
});

async function exportThenDelete(file, peer) {
  const page = await startPage(binary);
  try {
    await inPage(page, `
       await z.invoke('save_host', { input: { name: 'bk-pw', hostname: '127.0.0.1', port: args[0], username: args[1], color: '#7aa2f7', auth_type: 'password', secret: args[2] } });
       await z.invoke('save_host', { input: { name: 'bk-plain', hostname: 'plain.invalid', port: 2200, username: 'ops', color: '#e0af68', auth_type: 'password', proxy: { type: 'command', command: 'nc %h %p' } } });
       await t.reloadHosts();
       return null;`,
      peer.port,
      peer.user,
      peer.password,
    );
    assert.deepEqual(await hostNames(page, 2), ['bk-plain', 'bk-pw']);

    await openBackupSection(page);
    await clickOn(page, '[data-backup-section] button', 'Створити копію…');
    await clickOn(page, 'input[aria-label="Фраза для копії"]');
    await page.keys(PHRASE);
    await clickOn(page, 'input[aria-label="Повторіть фразу"]');
    await page.keys(PHRASE);
    await inPage(
      page,
      `await until(() => q('[data-backup-section] .bk-label')?.textContent === 'Надійна', 'the meter to call the phrase strong');
       await until(() => !q('[data-backup-section] button', 'Зберегти копію…').disabled, 'the save button');
       return null;`,
    );
    await clickOn(page, '[data-backup-section] button', 'Зберегти копію…');
    assert.equal(await answerDialog(page, 'Зберегти резервну копію', file), true);
    assert.equal(await waitToast(page, 'Копію збережено'), 'Копію збережено: хостів: 2 (з паролями — 1) · налаштування');
    await inPage(page, `await until(() => !q('[data-backup-create]'), 'the panel to close'); return null;`);

    const bytes = readFileSync(file);
    assert.ok(bytes.subarray(0, 40).toString('latin1').startsWith('age-encryption.org/v1\n-> scrypt '));
    assert.ok(!bytes.includes(Buffer.from(peer.password)), 'the password in the clear');
    assert.equal(statSync(file).mode & 0o777, 0o600);

    // The hosts go, and with them the saved password in the keyring.
    await inPage(
      page,
      `for (const h of await z.invoke('list_hosts', {})) await z.invoke('delete_host', { id: h.id });
       await t.reloadHosts();
       return null;`,
    );
  } finally {
    await page.stop();
  }
}

async function restoreIntoAFreshProfile(file, peer) {
  const page = await startPage(binary);
  try {
    assert.equal(await inPage(page, `return (await z.invoke('list_hosts', {})).length;`), 0);

    await openBackupSection(page);
    await clickOn(page, '[data-backup-section] button', 'Відновити з копії…');
    assert.equal(await answerDialog(page, 'Резервна копія Zarn', file), true);
    await answerSecretPrompt(page, 'Далі', 'не та фраза зовсім');
    assert.equal(
      await inPage(page, `return (await until(() => q('.z-dialog .z-input-error'), 'the prompt again with its error')).textContent;`),
      'Неправильна фраза',
    );
    await answerSecretPrompt(page, 'Далі', PHRASE);
    const title = await inPage(
      page,
      `const found = () => [...document.querySelectorAll('.z-dialog-title')].find((e) => e.textContent.startsWith('Відновити з копії від '));
       return (await until(found, 'the confirmation: ' + q('.z-dialog .z-input-error')?.textContent)).textContent;`,
    );
    assert.match(title, /^Відновити з копії від .+\d.+\?$/);
    // What the file would make this computer trust is named before anything is restored.
    assert.equal(
      await inPage(page, `return (await until(() => q('.z-dialog .z-prompt-code'), 'the trust lines')).textContent;`),
      "Копія змінить, чому довіряє цей комп'ютер:\nКоманди підключення: 1 (Zarn спитає перед першим запуском кожної)\n  bk-plain: nc %h %p",
    );
    await clickOn(page, '.z-dialog .z-dialog-foot button', 'Відновити');
    assert.equal(await waitToast(page, 'Відновлено'), 'Відновлено: хостів: 2 · налаштування');
    assert.deepEqual(await hostNames(page, 2), ['bk-plain', 'bk-pw']);

    // The restored host signs in with the password from the file: no password question.
    const status = await inPage(
      page,
      `const host = (await z.invoke('list_hosts', {})).find((h) => h.name === 'bk-pw');
       const id = t.openHostTab(host.id);
       await until(() => t.prompts()[0]?.type === 'hostkey' || t.tabs().find((x) => x.id === id && x.status === 'connected'), 'the host-key question or the session');
       if (t.prompts()[0]?.type === 'hostkey') t.answerPrompt(true);
       await until(() => t.tabs().find((x) => x.id === id && (x.status === 'connected' || t.prompts().length > 0)), 'the session');
       return [t.tabs().find((x) => x.id === id).status, t.prompts().map((p) => p.type)];`,
    );
    assert.deepEqual(status, ['connected', []]);

    // The proxy command that came in the file runs only once it is confirmed on this computer.
    const asked = await inPage(
      page,
      `const host = (await z.invoke('list_hosts', {})).find((h) => h.name === 'bk-plain');
       t.openHostTab(host.id);
       const p = await until(() => t.prompts().find((x) => x.type === 'confirm'), 'the proxy-command question');
       t.answerPrompt(false);
       return [p.title, p.code];`,
    );
    assert.deepEqual(asked, ["Запустити команду на цьому комп'ютері?", 'nc plain.invalid 2200']);
  } finally {
    await page.stop();
  }
}
