// The keys and trust-store views in the real window against the real back end: keys made by
// ssh-keygen in the test's ~/.ssh are listed with their labels, a trusted server is forgotten
// with its line gone from the program's known_hosts, a certificate authority is added through
// its form and lands in that file, the host editor's key picker and the system's file chooser
// fill the key path, and a key's expired certificate shows in the editor and on the host's row;
// a security key that wants its PIN (a FIDO2 device stand-in behind libfido2) asks for it in the
// window when a host tab connects to the harness sshd.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { appendFileSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { startPage, startSshd } from './harness.mjs';
import { inPage, waitFor } from './webdriver.mjs';

const binary = process.env.ZARN_E2E_BINARY;
const sshdBinary = process.env.ZARN_TEST_SSHD;
const ENTER = '\uE007';
const appId = process.env.ZARN_APP_ID || 'dev.zarnapp.zarn';
const ESCAPE = '\uE00C';

// A security key's public line (ssh-keygen -t ed25519-sk needs the token; its .pub does not).
const SK_PUB =
  'sk-ssh-ed25519@openssh.com AAAAGnNrLXNzaC1lZDI1NTE5QG9wZW5zc2guY29tAAAAIC3bDMmf5UgzBOY8Rt4ZuXluI4lzDTIEen/wjzw72KHRAAAABHNzaDo= yubi@test';

let home;
let page;
let knownHosts;
let serverKey;
let otherKey;
let fidoKey;

const keygen = (...args) => execFileSync('ssh-keygen', ['-q', '-N', '', ...args], { stdio: 'ignore' });
const publicLine = (path) => readFileSync(path, 'utf8').trim().split(' ').slice(0, 2).join(' ');
const fileLines = () => readFileSync(knownHosts, 'utf8').split('\n').filter(Boolean);

before(async () => {
  home = mkdtempSync(join(tmpdir(), 'zarn-e2e-keys-'));
  const ssh = join(home, '.ssh');
  mkdirSync(ssh, { mode: 0o700 });
  keygen('-t', 'rsa', '-b', '4096', '-C', 'rsa@test', '-f', join(ssh, 'id_rsa'));
  keygen('-t', 'ed25519', '-C', 'ed@test', '-f', join(ssh, 'id_ed25519'));
  keygen('-t', 'ecdsa', '-b', '256', '-C', 'ec@test', '-f', join(ssh, 'id_ecdsa'));
  writeFileSync(join(ssh, 'sk_key'), 'not a key the program can read\n', { mode: 0o600 });
  writeFileSync(join(ssh, 'sk_key.pub'), SK_PUB + '\n');

  // Two servers the program already trusts, as its own known_hosts writes them.
  const keys = join(home, 'server-keys');
  mkdirSync(keys);
  keygen('-t', 'ed25519', '-f', join(keys, 'server'));
  keygen('-t', 'ed25519', '-f', join(keys, 'other'));
  serverKey = publicLine(join(keys, 'server.pub'));
  otherKey = publicLine(join(keys, 'other.pub'));
  const data = join(home, 'data', appId);
  mkdirSync(data, { recursive: true });
  knownHosts = join(data, 'known_hosts');
  writeFileSync(knownHosts, `[127.0.0.1]:2222 ${serverKey}\n[other.invalid]:22 ${otherKey}\n`);

  // The test build writes this security key's file, on a device stand-in whose PIN is 4321.
  mkdirSync(join(home, 'fido'));
  fidoKey = join(home, 'fido', 'sk_pin');
  page = await startPage(binary, { home, ready: '.tab-strip', env: { ZARN_TEST_FIDO_KEY: fidoKey, ZARN_TEST_FIDO_PIN: '4321' } });
});

after(async () => {
  await page?.stop();
  if (home) rmSync(home, { recursive: true, force: true, maxRetries: 5 });
});

// Clicks the element once it is there, brought into the dialog's view first: the sections below
// the fold are scrolled to as a user would.
async function clickOn(page, selector, text) {
  const [x, y] = await inPage(
    page,
    `const el = await until(() => q(args[0], args[1] ?? undefined), args[0] + ' ' + args[1]);
     el.scrollIntoView({ block: 'center' });
     await sleep(50);
     return rect(el);`,
    selector,
    text ?? null,
  );
  await page.click(x, y);
}

// The dialog through the command palette, as a user reaches it.
async function openKeysDialog() {
  await clickOn(page, 'button[title="Нове підключення (Ctrl+Shift+T)"]');
  await inPage(page, `await until(() => document.activeElement?.classList.contains('zp-search'), 'the palette'); return null;`);
  await page.keys('known hosts');
  await clickOn(page, '[data-key="action:keys"]');
  await inPage(page, `await until(() => q('.z-dialog h2', 'Ключі та довірені сервери'), 'the keys dialog'); return null;`);
}

async function closeDialogs() {
  for (let i = 0; i < 3; i++) {
    if (!(await inPage(page, `return !!document.querySelector('.z-dialog');`))) return;
    await page.keys(ESCAPE);
    await new Promise((r) => setTimeout(r, 100));
  }
}

test('the keys section labels the keys of ~/.ssh by their kind', async () => {
  await openKeysDialog();
  const labels = await inPage(
    page,
    `return await until(() => {
       const rows = [...document.querySelectorAll('[data-section="keys"] .keys-row')];
       return rows.length >= 4 && Object.fromEntries(rows.map((r) => [r.querySelector('.keys-row-name').textContent, r.querySelector('[data-key-alg]').textContent]));
     }, 'the key rows');`,
  );
  assert.deepEqual(
    { id_rsa: labels.id_rsa, id_ed25519: labels.id_ed25519, id_ecdsa: labels.id_ecdsa, sk_key: labels.sk_key },
    { id_rsa: 'RSA 4096', id_ed25519: 'Ed25519', id_ecdsa: 'ECDSA nistp256', sk_key: 'FIDO2' },
  );
  // The details of a key show its own public line.
  await clickOn(page, '[data-section="keys"] .keys-row-name', 'id_ed25519');
  const shown = await inPage(page, `return (await until(() => q('[data-key-path$="/id_ed25519"] .keys-public'), 'the details')).textContent;`);
  assert.equal(shown, readFileSync(join(home, '.ssh', 'id_ed25519.pub'), 'utf8').trim());
  await closeDialogs();
});

test('"Забути" with its confirmation removes the server’s line from known_hosts', async () => {
  await openKeysDialog();
  await inPage(page, `await until(() => document.querySelector('[data-known-host="127.0.0.1:2222"]'), 'the trusted server'); return null;`);
  await clickOn(page, '[data-known-host="127.0.0.1:2222"] button', 'Забути');
  const title = await inPage(page, `return (await until(() => q('.z-dialog h2', 'Забути ключ сервера 127.0.0.1:2222?'), 'the question')).textContent;`);
  assert.equal(title, 'Забути ключ сервера 127.0.0.1:2222?');
  await clickOn(page, '.z-dialog-foot button', 'Забути');
  await inPage(page, `await until(() => !document.querySelector('[data-known-host="127.0.0.1:2222"]'), 'the row to go'); return null;`);
  await waitFor(() => !fileLines().some((l) => l.includes(serverKey)), 'the line to leave known_hosts');
  assert.deepEqual(fileLines(), [`[other.invalid]:22 ${otherKey}`]);
  assert.equal(await inPage(page, `return !!document.querySelector('[data-known-host="other.invalid"]');`), true);
  await closeDialogs();
});

test('a certificate authority added through the form is written to known_hosts', async () => {
  const caPath = join(home, 'ca');
  keygen('-t', 'ed25519', '-C', 'corp-ca', '-f', caPath);
  const caPub = readFileSync(caPath + '.pub', 'utf8').trim();
  await openKeysDialog();
  await clickOn(page, '[data-section="host-cas"] button', 'Додати центр…');
  await clickOn(page, '[data-ca-form] textarea');
  await page.keys(caPub);
  await clickOn(page, '[data-ca-form] input');
  await page.keys('*.corp.invalid, !db.corp.invalid');
  await clickOn(page, '[data-ca-form] button', 'Довіряти');
  const refused = await inPage(page, `await until(() => !document.querySelector('[data-ca-form]') || document.querySelector('[data-ca-form] [role="alert"]'), 'the form to close');
                                      return document.querySelector('[data-ca-form] [role="alert"]')?.textContent ?? null;`);
  assert.equal(refused, null);
  await inPage(page, `await until(() => document.querySelector('[data-ca="*.corp.invalid,!db.corp.invalid"]'), 'the trusted CA'); return null;`);
  await waitFor(() => fileLines().some((l) => l.startsWith('@cert-authority')), 'the CA line');
  assert.deepEqual(fileLines(), [`[other.invalid]:22 ${otherKey}`, `@cert-authority *.corp.invalid,!db.corp.invalid ${publicLine(caPath + '.pub')}`]);
  await closeDialogs();
});

test('the host editor’s "Мої ключі" fills the key path, and the host is saved with it', async () => {
  await clickOn(page, '.hs-header button', 'Новий хост');
  await inPage(page, `await until(() => document.activeElement?.placeholder === '192.168.1.10 або server.example.com', 'the address field'); return null;`);
  await page.keys('127.0.0.1');
  await clickOn(page, '.z-dialog [role="radio"]', 'Приватний ключ');
  const picker = `(await until(() => q('.z-dialog .z-labelled-caption', 'Мої ключі'), 'the key picker')).parentElement.querySelector('select')`;
  const options = await inPage(page, `return [...${picker}.options].map((o) => o.value);`);
  const wanted = join(home, '.ssh', 'id_ed25519');
  assert.ok(options.includes(wanted), `no ${wanted} among ${options}`);
  // The keyboard picks on a closed select: down from the first option to the wanted key.
  await inPage(page, `${picker}.focus(); return null;`);
  for (let i = 0; i < options.indexOf(wanted); i++) await page.keys('\uE015');
  const path = await inPage(
    page,
    `return await until(() => { const v = q('.z-dialog .z-labelled-caption', 'Файл ключа').parentElement.querySelector('input').value; return v === args[0] && v; }, 'the key path');`,
    wanted,
  );
  assert.equal(path, wanted);
  await clickOn(page, '.z-dialog button', 'Зберегти');
  await inPage(page, `await until(() => !document.querySelector('.z-dialog'), 'the dialog to close'); return null;`);
  const saved = await inPage(page, `return (await z.invoke('list_hosts', {})).map((h) => [h.hostname, h.auth_type, h.key_path]);`);
  assert.deepEqual(saved, [['127.0.0.1', 'key', wanted]]);
  assert.ok(existsSync(wanted));
});

// Plays the user at the open GTK file chooser: picks `path`, or cancels with null.
const answerFileDialog = (path) =>
  inPage(page, `return await until(() => z.invoke('test_file_dialog_answer', { title: 'Оберіть приватний ключ', path: args[0] }), 'the file chooser');`, path);
const keyPathValue = () => inPage(page, `return q('.z-dialog .z-labelled-caption', 'Файл ключа').parentElement.querySelector('input').value;`);

test('"Огляд" fills the key path from the file chooser, a cancel keeps it; the key’s expired certificate shows in the editor and on the row', async () => {
  const dir = join(home, 'work-keys');
  mkdirSync(dir);
  const key = join(dir, 'work_ed25519');
  keygen('-t', 'ed25519', '-C', 'work@test', '-f', key);
  keygen('-t', 'ed25519', '-C', 'user-ca', '-f', join(dir, 'user_ca'));
  execFileSync('ssh-keygen', ['-q', '-s', join(dir, 'user_ca'), '-I', 'ann@corp', '-n', 'ann,deploy', '-V', '20200101:20200102', key + '.pub'], { stdio: 'ignore' });
  assert.ok(existsSync(key + '-cert.pub'));

  await clickOn(page, '.hs-header button', 'Новий хост');
  await inPage(page, `await until(() => document.activeElement?.placeholder === '192.168.1.10 або server.example.com', 'the address field'); return null;`);
  await page.keys('cert.invalid');
  await clickOn(page, '.z-dialog [role="radio"]', 'Приватний ключ');
  await clickOn(page, '.z-dialog .z-labelled-caption', 'Файл ключа');
  await page.keys('typed-first');

  await clickOn(page, '.z-dialog button', 'Огляд');
  assert.equal(await answerFileDialog(null), true);
  await new Promise((r) => setTimeout(r, 300));
  assert.equal(await keyPathValue(), 'typed-first');

  await clickOn(page, '.z-dialog button', 'Огляд');
  assert.equal(await answerFileDialog(key), true);
  await inPage(page, `await until(() => q('.z-dialog .z-labelled-caption', 'Файл ключа').parentElement.querySelector('input').value === args[0], 'the picked path'); return null;`, key);

  // The certificate beside the key, read by the back end once the path settles.
  const view = await inPage(page, `return (await until(() => document.querySelector('.z-dialog [data-cert-view]'), 'the certificate view')).textContent;`);
  assert.match(view, /^Сертифікат «ann@corp» · Сертифікат прострочено \(минув \d+ дн\. тому\) — отримайте новийВхід як: ann, deploy$/);

  await clickOn(page, '.z-dialog button', 'Зберегти');
  await inPage(page, `await until(() => !document.querySelector('.z-dialog'), 'the dialog to close'); return null;`);
  const badge = await inPage(
    page,
    `const b = await until(() => q('.hr-name', 'cert.invalid')?.closest('.host-row').querySelector('.hr-cert'), 'the certificate badge');
     return [b.dataset.certState, b.title];`,
  );
  assert.equal(badge[0], 'expired');
  assert.match(badge[1], /^Сертифікат прострочено \(минув \d+ дн\. тому\) — отримайте новий$/);
  // The key host without a certificate has no badge.
  assert.equal(await inPage(page, `return !!q('.hr-name', '127.0.0.1')?.closest('.host-row').querySelector('.hr-cert');`), false);
});

test('a security key that wants its PIN asks for it when its host connects: a wrong PIN is named and asked again, the right one signs in, a cancel ends the connect', async (t) => {
  const peer = await startSshd(sshdBinary);
  if (peer.unavailable) {
    peer.stop();
    t.skip(peer.unavailable);
    return;
  }
  try {
    await closeDialogs();
    appendFileSync(join(peer.dir, 'authorized_keys'), readFileSync(fidoKey + '.pub', 'utf8'));
    const hostId = await inPage(
      page,
      `await until(() => window.__zarnTest, 'the test hooks');
       const saved = await z.invoke('save_host', { input: { name: 'fido', hostname: '127.0.0.1', port: args[0], username: args[1], color: '#7aa2f7', auth_type: 'key', key_path: args[2] } });
       await window.__zarnTest.reloadHosts();
       return saved.id;`,
      peer.port,
      peer.user,
      fidoKey,
    );
    // The PIN question as the dialog shows it, once its field has the focus.
    const question = (instructions) =>
      inPage(
        page,
        `await until(() => q('.z-dialog .zc-instructions', args[0]) && document.activeElement?.type === 'password', 'the PIN question: ' + args[0]);
         return [q('.z-dialog .zc-request-name').textContent, [...document.querySelectorAll('.z-dialog .z-labelled-caption')].map((e) => e.textContent)];`,
        instructions,
      );
    const tabState = (id, status) =>
      inPage(page, `return await until(() => window.__zarnTest.tabs().find((x) => x.id === args[0] && x.status === args[1]), 'the tab ' + args[1]);`, id, status);

    const tab = await inPage(
      page,
      `t = window.__zarnTest; const id = t.openHostTab(args[0]);
       await until(() => t.prompts()[0]?.type === 'hostkey', 'the host-key question');
       t.answerPrompt(true);
       return id;`,
      hostId,
    );
    assert.deepEqual(await question('Ключ безпеки просить PIN. Введіть його, потім торкніться ключа.'), ['Ключ безпеки FIDO2', ['PIN ключа безпеки']]);
    await page.keys('0000' + ENTER);
    assert.deepEqual(await question('Невірний PIN — спробуйте ще раз'), ['Ключ безпеки FIDO2', ['PIN ключа безпеки']]);
    await page.keys('4321' + ENTER);
    await tabState(tab, 'connected');

    // A second tab of the host: the user cancels the question.
    const second = await inPage(page, `return window.__zarnTest.openHostTab(args[0]);`, hostId);
    await question('Ключ безпеки просить PIN. Введіть його, потім торкніться ключа.');
    await clickOn(page, '.z-dialog button', 'Скасувати');
    const cancelled = await tabState(second, 'error');
    assert.equal(cancelled.message, 'Скасовано');
  } finally {
    peer.stop();
  }
});
