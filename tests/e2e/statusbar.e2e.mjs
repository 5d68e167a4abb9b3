// The SSH tab's status bar in the real window against the harness sshd on 127.0.0.1: the
// connection chip's panel names the session's cipher as the back end recorded it (one OpenSSH
// offers), the resource strip shows the server's figures, Ctrl+Shift+F opens the output search,
// a server without /proc says so once and is not asked again, and an account that sshd keeps to
// SFTP shows the files-only hint, whose button opens the same tab again as files only.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { chmodSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { startPage, startSshd } from './harness.mjs';
import { clickOn, inPage } from './webdriver.mjs';

const binary = process.env.ZARN_E2E_BINARY;
const sshdBinary = process.env.ZARN_TEST_SSHD;
const CTRL = '\uE009';
const SHIFT = '\uE008';

let plain; // a shell account
let sftpOnly; // sshd runs internal-sftp whatever the client asks
let notLinux; // a shell, but every command that reads /proc/stat gets another system's answer
let page;
const dir = mkdtempSync(join(tmpdir(), 'zarn-statusbar-'));
const asked = join(dir, 'asked');

before(async () => {
  plain = await startSshd(sshdBinary);
  if (plain.unavailable) return;
  sftpOnly = await startSshd(sshdBinary, ['ForceCommand internal-sftp']);
  const wrapper = join(dir, 'not-linux.sh');
  writeFileSync(
    wrapper,
    `#!/bin/sh
case "$SSH_ORIGINAL_COMMAND" in
  '') exec sh -l ;;
  */proc/stat*) echo asked >> '${asked}'; echo 'Darwin box 23.1.0'; exit 0 ;;
  *) exec sh -c "$SSH_ORIGINAL_COMMAND" ;;
esac
`,
  );
  chmodSync(wrapper, 0o755);
  notLinux = await startSshd(sshdBinary, [`ForceCommand ${wrapper}`]);
  page = await startPage(binary);
});

after(async () => {
  await page?.stop();
  plain?.stop();
  sftpOnly?.stop();
  notLinux?.stop();
  rmSync(dir, { recursive: true, force: true });
});

async function saveHost(name, peer) {
  return inPage(
    page,
    `const saved = await z.invoke('save_host', { input: { name: args[0], hostname: '127.0.0.1', port: args[1], username: args[2], color: '#7aa2f7', auth_type: 'key', key_path: args[3] } });
     await t.reloadHosts();
     return saved.id;`,
    name,
    peer.port,
    peer.user,
    peer.client_key,
  );
}

// Opens the host's tab, trusting its key when asked; answers the tab id.
async function openTab(hostId) {
  const tab = await inPage(page, `return t.openHostTab(args[0]);`, hostId);
  const first = await inPage(
    page,
    `return await until(() => q('.z-dialog button', 'Довіряю і підключаюсь') ? 'key' : t.tabs().find((x) => x.id === args[0] && x.sessionId)?.id, 'the tab or the key');`,
    tab,
  );
  if (first === 'key') await clickOn(page, '.z-dialog button', 'Довіряю і підключаюсь');
  return tab;
}

test("the connection chip's panel names the session's cipher", async (t) => {
  if (plain.unavailable) return t.skip(plain.unavailable);
  const hostId = await saveHost('bar-box', plain);
  const tab = await openTab(hostId);
  const sessionId = await inPage(page, `return (await until(() => t.tabs().find((x) => x.id === args[0] && x.status === 'connected'), 'the connected tab')).sessionId;`, tab);
  const info = await inPage(page, `return await z.invoke('ssh_conn_info', { sessionId: args[0] });`, sessionId);
  assert.ok(info && typeof info.cipher === 'string', JSON.stringify(info));
  const offered = execFileSync('ssh', ['-Q', 'cipher'], { encoding: 'utf8' }).split('\n');
  assert.ok(offered.includes(info.cipher), `${info.cipher} is not among ${offered.join(' ')}`);

  const pane = `[data-terminal="${tab}"]`;
  const bar = `.terminal-view:has(${pane}) .term-status-bar`;
  const strip = await inPage(
    page,
    `const s = await until(() => document.querySelector(args[0] + ' [data-resource-strip][data-status="ok"]'), 'the resource figures');
     return [...s.querySelectorAll('[data-res]')].map((e) => e.dataset.res);`,
    bar,
  );
  assert.ok(strip.includes('cpu') && strip.includes('mem'), JSON.stringify(strip));
  await clickOn(page, `${bar} [data-conn-chip]`);
  const panel = await inPage(
    page,
    `const p = await until(() => document.querySelector(args[0] + ' [data-conn-panel]'), 'the connection panel');
     return { head: p.querySelector('.term-conn-head').textContent,
              rows: Object.fromEntries([...p.querySelectorAll('.term-conn-row')].map((r) => [r.querySelector('dt').textContent, r.querySelector('dd').textContent])) };`,
    bar,
  );
  assert.equal(panel.rows['Шифрування'], info.cipher);
  assert.equal(panel.rows['Ключ сервера'], info.host_key);
  assert.ok(panel.rows['Обмін ключами'].endsWith(info.kex), JSON.stringify(panel.rows));
  assert.equal(panel.head, info.post_quantum ? 'Постквантовий обмін ключами' : 'Класичний обмін ключами');
  assert.equal(panel.rows['Захист від Terrapin'], info.strict_kex ? 'так (strict KEX)' : 'ні — сервер застарілий');
  // A click beside it puts the panel away.
  await clickOn(page, pane);
  await inPage(page, `await until(() => !document.querySelector(args[0] + ' [data-conn-panel]'), 'the panel to close'); return null;`, bar);

  // Ctrl+Shift+F, which the search button's tooltip names, opens the output search.
  const search = `.terminal-view:has(${pane}) .term-search-input`;
  assert.equal(await inPage(page, `return document.querySelector(args[0]);`, search), null);
  await page.chord(CTRL, SHIFT, 'f');
  await inPage(page, `await until(() => document.querySelector(args[0]), 'the output search'); return null;`, search);
});

test('a server without /proc says so in the strip and is not asked again', async (t) => {
  if (plain.unavailable) return t.skip(plain.unavailable);
  const hostId = await saveHost('mac-box', notLinux);
  const tab = await openTab(hostId);
  const bar = `.terminal-view:has([data-terminal="${tab}"]) .term-status-bar`;
  const text = await inPage(page, `return (await until(() => document.querySelector(args[0] + ' [data-resource-strip][data-status="nodata"]'), 'the strip without data', 30000)).textContent;`, bar);
  assert.equal(text, 'Ресурси: немає даних (не Linux)');
  const once = readFileSync(asked, 'utf8');
  // The poller would have asked again within 3 s.
  await new Promise((r) => setTimeout(r, 4000));
  assert.equal(readFileSync(asked, 'utf8'), once);
  assert.equal(once, 'asked\n');
  // The shell itself works through the wrapper.
  assert.equal(await inPage(page, `return t.tabs().find((x) => x.id === args[0]).status;`, tab), 'connected');
});

test('an SFTP-only account shows the hint, and its button opens the tab as files only', async (t) => {
  if (plain.unavailable) return t.skip(plain.unavailable);
  const hostId = await saveHost('drop-box', sftpOnly);
  const tab = await openTab(hostId);
  const pane = `.tab-pane-body:has([data-terminal="${tab}"])`;
  const text = await inPage(page, `return (await until(() => document.querySelector(args[0] + ' [data-files-hint]'), 'the files-only hint')).textContent;`, pane);
  assert.match(text, /Схоже, цей акаунт дозволяє лише передавати файли\./);
  await clickOn(page, `${pane} [data-files-only-open]`);
  const session = await inPage(
    page,
    `await until(() => document.querySelector(args[0] + ' .tab-pane-files-alone'), 'the file panel alone');
     return (await until(() => t.tabs().find((x) => x.id === args[1] && x.status === 'connected'), 'the files-only tab')).sessionId;`,
    pane,
    tab,
  );
  assert.equal(await inPage(page, `return document.querySelector(args[0] + ' [data-files-hint]');`, pane), null);
  // The files-only session is a connection of its own that answers as a terminal's does.
  const info = await inPage(page, `return await z.invoke('ssh_conn_info', { sessionId: args[0] });`, session);
  assert.equal(typeof info?.cipher, 'string');
  await inPage(page, `await until(() => t.toasts().some((x) => x.startsWith('Щоб цей хост завжди відкривався так')), 'the notice'); return null;`);
});
