// Command-line suggestions in the real window against the harness sshd on 127.0.0.1, typed
// through the real keyboard: the account's ~/.bash_history feeds the list and the ghost, → types
// the rest into the shell, a question prompt gets nothing, a listed file whose name holds an ESC
// byte is never offered, a Tab the shell cannot complete hands the list the keyboard, a
// database prompt gets nothing, and a folder row typed in other case replaces the word.
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { startPage, startSshd } from './harness.mjs';
import { clickOn, inPage, terminalText } from './webdriver.mjs';

const binary = process.env.ZARN_E2E_BINARY;
const sshdBinary = process.env.ZARN_TEST_SSHD;
const ENTER = '\uE007';
const TAB = '\uE004';
const RIGHT = '\uE014';
const CTRL = '\uE009';
const PROMPT = 'zt$ ';

let peer;
let page;
let tab;
let folder; // holds two plain files and one whose name carries an ESC byte

before(async () => {
  peer = await startSshd(sshdBinary);
  if (peer.unavailable) return;
  const home = join(peer.dir, 'home');
  writeFileSync(join(home, '.bash_profile'), `PS1='${PROMPT}'\nunset PROMPT_COMMAND\n`);
  // Repeats make the history row outrank the folder /var/log/ for the same input.
  writeFileSync(join(home, '.bash_history'), 'ls -la /var/log\nuptime\nls -la /var/log\nzarnprobe --alpha\nls -la /var/log\n');
  folder = join(home, 'esc');
  mkdirSync(folder);
  for (const name of ['alpha.txt', 'beta.txt', 'ev\x1b[2Jil.txt']) writeFileSync(join(folder, name), 'x\n');

  page = await startPage(binary);
  const hostId = await inPage(
    page,
    `const saved = await z.invoke('save_host', { input: { name: 'suggest-box', hostname: '127.0.0.1', port: args[0], username: args[1], color: '#7aa2f7', auth_type: 'key', key_path: args[2] } });
     await t.reloadHosts();
     return saved.id;`,
    peer.port,
    peer.user,
    peer.client_key,
  );
  tab = await inPage(page, `return t.openHostTab(args[0]);`, hostId);
  const first = await inPage(
    page,
    `return await until(() => q('.z-dialog button', 'Довіряю і підключаюсь') ? 'key' : t.tabs().find((x) => x.id === args[0] && x.sessionId)?.id, 'the tab or the key');`,
    tab,
  );
  if (first === 'key') await clickOn(page, '.z-dialog button', 'Довіряю і підключаюсь');
  await waitCursorLine('');
  await clickOn(page, `[data-terminal="${tab}"]`);
});

after(async () => {
  await page?.stop();
  peer?.stop();
});

const pane = () => `.terminal-view:has([data-terminal="${tab}"])`;

// The line the cursor stands on, read back from the terminal.
async function cursorLine() {
  const text = await terminalText(page, tab);
  const lines = text.split('\n');
  return lines[lines.length - 1].trimEnd();
}

async function waitCursorLine(typed) {
  const want = (PROMPT + typed).trimEnd();
  await inPage(
    page,
    `await until(() => { const l = (t.terminal(args[0])?.text ?? '').split('\\n'); return l[l.length - 1].trimEnd() === args[1]; }, 'the line ' + args[1]); return null;`,
    tab,
    want,
  );
}

// Two animation frames after the echo: the update of that input has run.
const afterUpdate = () => inPage(page, `await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))); return null;`);

const listRows = () =>
  inPage(page, `return [...document.querySelectorAll(args[0] + ' [data-suggest-row]')].map((r) => r.dataset.suggestRow);`, pane());

async function clearLine() {
  await page.chord(CTRL, 'u');
  await waitCursorLine('');
}

test('history from the server shows as list and ghost, and → completes the shell line', async (t) => {
  if (peer.unavailable) return t.skip(peer.unavailable);
  await page.keys('ls -la /var/l');
  await waitCursorLine('ls -la /var/l');
  const shown = await inPage(
    page,
    `await until(() => document.querySelector(args[0] + ' [data-suggest-row="ls -la /var/log"]'), 'the history row');
     return document.querySelector(args[0] + ' [data-suggest-ghost]')?.dataset.suggestGhost ?? null;`,
    pane(),
  );
  assert.equal(shown, 'og');
  await page.keys(RIGHT);
  await waitCursorLine('ls -la /var/log');
  assert.equal(await cursorLine(), PROMPT + 'ls -la /var/log');
  await clearLine();
});

test('a prompt ending in ":" gets nothing', async (t) => {
  if (peer.unavailable) return t.skip(peer.unavailable);
  await page.keys('read -p "Name: " x' + ENTER);
  await inPage(page, `await until(() => (t.terminal(args[0])?.text ?? '').trimEnd().endsWith('Name:'), 'the question'); return null;`, tab);
  await page.keys('ls -la /var/l');
  await inPage(page, `await until(() => (t.terminal(args[0])?.text ?? '').trimEnd().endsWith('Name: ls -la /var/l'), 'the answer typed'); return null;`, tab);
  await afterUpdate();
  assert.deepEqual(await listRows(), []);
  assert.equal(await inPage(page, `return document.querySelector(args[0] + ' [data-suggest-ghost]');`, pane()), null);
  await page.keys(ENTER);
  await waitCursorLine('');
});

test('a listed name with an ESC byte is never offered', async (t) => {
  if (peer.unavailable) return t.skip(peer.unavailable);
  const typed = `cat ${folder}/`;
  await page.keys(typed);
  await waitCursorLine(typed);
  const rows = await inPage(
    page,
    `await until(() => document.querySelectorAll(args[0] + ' [data-suggest-row]').length >= 2, 'the folder rows');
     return [...document.querySelectorAll(args[0] + ' [data-suggest-row]')].map((r) => r.dataset.suggestRow);`,
    pane(),
  );
  assert.deepEqual(rows.sort(), [`${typed}alpha.txt `, `${typed}beta.txt `]);
  await clearLine();
});

test('Tab the shell cannot complete selects the first row', async (t) => {
  if (peer.unavailable) return t.skip(peer.unavailable);
  await page.keys('zarnprobe --al');
  await waitCursorLine('zarnprobe --al');
  await inPage(page, `await until(() => document.querySelector(args[0] + ' [data-suggest-row="zarnprobe --alpha"]'), 'the row'); return null;`, pane());
  assert.equal(await inPage(page, `return document.querySelector(args[0] + ' .suggest-selected');`, pane()), null);
  await page.keys(TAB);
  const selected = await inPage(
    page,
    `return (await until(() => document.querySelector(args[0] + ' .suggest-selected'), 'the selected row')).dataset.suggestRow;`,
    pane(),
  );
  assert.equal(selected, 'zarnprobe --alpha');
  // The shell kept the line as it was; Enter now takes the row, not the shell.
  assert.equal(await cursorLine(), PROMPT + 'zarnprobe --al');
  await page.keys(ENTER);
  await waitCursorLine('zarnprobe --alpha');
  await clearLine();
});

test('a database prompt ending in "=#" gets nothing', async (t) => {
  if (peer.unavailable) return t.skip(peer.unavailable);
  await page.keys("env PS1='db=# ' sh" + ENTER);
  await inPage(page, `await until(() => (t.terminal(args[0])?.text ?? '').trimEnd().endsWith('db=#'), 'the database prompt'); return null;`, tab);
  await page.keys('ls -la /var/l');
  await inPage(page, `await until(() => (t.terminal(args[0])?.text ?? '').trimEnd().endsWith('db=# ls -la /var/l'), 'the typed line'); return null;`, tab);
  await afterUpdate();
  assert.deepEqual(await listRows(), []);
  await page.chord(CTRL, 'u');
  await page.keys('exit' + ENTER);
  await waitCursorLine('');
});

test('a folder row whose case differs replaces the word it stands for', async (t) => {
  if (peer.unavailable) return t.skip(peer.unavailable);
  await page.keys('cat /etc/SS');
  await waitCursorLine('cat /etc/SS');
  const row = 'cat /etc/ssh/';
  await inPage(page, `await until(() => document.querySelector(args[0] + ' [data-suggest-row="' + args[1] + '"]'), 'the folder row'); return null;`, pane(), row);
  await clickOn(page, `${pane()} [data-suggest-row="${row}"]`);
  await waitCursorLine(row);
  assert.equal(await cursorLine(), PROMPT + row);
  await clearLine();
});
