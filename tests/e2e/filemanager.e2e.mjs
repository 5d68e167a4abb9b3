// The two-pane file manager in the real window against the harness sshd, whose SFTP server lies
// where a test's file names ask it to (tests/peers/sftp_hostile.cpp): opened from the command
// palette beside a connected SSH tab, a local folder copied to a folder on the server (its
// progress row reaching done and the files arriving intact), then a copy of seven names the
// server already holds, whose question names five of them and "та ще 2", refused; then
// everything of a server folder down into a local one: a name with a tab shows escaped and is
// asked about under the name it is written as, a listed "../.bashrc" is not there to copy, and
// a file shorter than listed says so in its row.
import assert from 'node:assert/strict';
import { randomBytes } from 'node:crypto';
import { mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { test } from 'node:test';
import { startPage, startSshd } from './harness.mjs';
import { clickOn, connectedTab, inPage } from './webdriver.mjs';

const binary = process.env.ZARN_E2E_BINARY;
const sshdBinary = process.env.ZARN_TEST_SSHD;
const hostileSftp = process.env.ZARN_TEST_SFTP_HOSTILE;

const PANE = (side) => `[data-pane="${side}"]`;
const CLASHES = ['c1.txt', 'c2.txt', 'c3.txt', 'c4.txt', 'c5.txt', 'c6.txt', 'c7.txt'];

// Lists `path` in a pane through its path field: a click on the breadcrumb's free space to the
// right of the last crumb opens the field (its text selected), the path typed, then Enter.
async function goTo(page, side, path) {
  const [x, y] = await inPage(page, `
    const crumbs = await until(() => { const c = q(args[0] + ' [data-crumbs]'); return c && c.querySelector('[data-crumb]') && c; }, 'the breadcrumb');
    const last = [...crumbs.querySelectorAll('[data-crumb]')].pop().getBoundingClientRect();
    const box = crumbs.getBoundingClientRect();
    if (box.right - last.right < 8) throw new Error('no free space in the breadcrumb');
    return [(last.right + box.right) / 2, box.top + box.height / 2];`, PANE(side));
  await page.click(x, y);
  await inPage(page, `await until(() => document.activeElement && document.activeElement.matches(args[0] + ' [data-path-field]'), 'the path field'); return null;`, PANE(side));
  await page.keys(path + '\uE007');
  await inPage(page, `await until(() => q(args[0]).dataset.folder === args[1] && !q(args[0] + ' .fm-busy'), 'the folder ' + args[1]); return null;`, PANE(side), path);
}

// The rows of a pane, once it shows `count` of them.
const rowsOf = (page, side, count) =>
  inPage(page, `return await until(() => { const r = [...document.querySelectorAll(args[0] + ' [data-entry]')].map((e) => e.dataset.entry);
                                           return r.length === args[1] && r; }, args[1] + ' rows');`, PANE(side), count);

test('the file manager copies a local folder to the server and asks before replacing', async (t) => {
  const peer = await startSshd(sshdBinary, ['--sftp-subsystem', `${hostileSftp} hostile`]);
  if (peer.unavailable) {
    peer.stop();
    t.skip(peer.unavailable);
    return;
  }
  // This computer's side: a folder with a small file and, one level down, a file of several
  // transfer blocks; and seven files whose names the server's folder "taken" already has.
  const local = mkdtempSync(join(tmpdir(), 'zarn-fm-'));
  mkdirSync(join(local, 'payload', 'inner'), { recursive: true });
  const small = 'hello from the left pane\n';
  const big = randomBytes(700 * 1024);
  writeFileSync(join(local, 'payload', 'one.txt'), small);
  writeFileSync(join(local, 'payload', 'inner', 'two.bin'), big);
  mkdirSync(join(local, 'clash'));
  const inbox = join(peer.dir, 'inbox');
  const taken = join(peer.dir, 'taken');
  mkdirSync(inbox);
  mkdirSync(taken);
  for (const name of CLASHES) {
    writeFileSync(join(local, 'clash', name), `new ${name}`);
    writeFileSync(join(taken, name), `old ${name}`);
  }
  const page = await startPage(binary, { ready: null });
  try {
    const hostId = await inPage(page, `
      const saved = await z.invoke('save_host', { input: { name: 'fm', hostname: '127.0.0.1', port: args[0],
        username: args[1], color: '#7aa2f7', auth_type: 'key', key_path: args[2] } });
      await t.reloadHosts();
      return saved.id;`, peer.port, peer.user, peer.client_key);
    await inPage(page, `t.openHostTab(args[0]); return null;`, hostId);
    await clickOn(page, '.z-dialog button', 'Довіряю і підключаюсь');
    const tab = await connectedTab(page);

    // From the palette, with the SSH tab active: this computer on the left, its server on the right.
    await clickOn(page, 'button[title="Нове підключення (Ctrl+Shift+T)"]');
    await inPage(page, `(await until(() => q('[data-key="action:files"]'), 'the palette entry')).scrollIntoView({ block: 'center' }); return null;`);
    await clickOn(page, '[data-key="action:files"]');
    const sources = await inPage(page, `
      await until(() => q('[data-file-manager]'), 'the file manager');
      await until(() => q('[data-pane="right"]').dataset.folder && q('[data-pane="left"]').dataset.folder, 'both panes listed');
      return [q('[data-pane="left"]').dataset.source, q('[data-pane="right"]').dataset.source];`);
    assert.deepEqual(sources, ['local', tab.sessionId]);

    // The folder goes up as one transfer; its row ends done with all its bytes.
    await goTo(page, 'left', local);
    await goTo(page, 'right', inbox);
    assert.deepEqual(await rowsOf(page, 'left', 2), ['clash', 'payload']);
    await clickOn(page, `${PANE('left')} [data-entry="payload"]`);
    await clickOn(page, 'button[aria-label="Копіювати вибране праворуч (F5)"]');
    const row = await inPage(page, `
      const row = await until(() => { const r = q('[data-transfer][data-name="payload"]'); return r && r.dataset.state !== 'running' && r; }, 'the end of the transfer', 60000);
      return { state: row.dataset.state, percent: row.querySelector('[role="progressbar"]').getAttribute('aria-valuenow'),
               text: row.querySelector('.fm-transfer-state').textContent, toasts: t.toasts() };`);
    assert.equal(row.state, 'done', JSON.stringify(row));
    assert.equal(row.percent, '100');
    const [done, total] = row.text.split(' / ');
    assert.equal(done, total, row.text);
    assert.equal(total, '700 КБ');
    // The destination pane was listed again once the copy ended.
    assert.deepEqual(await rowsOf(page, 'right', 1), ['payload']);
    assert.equal(readFileSync(join(inbox, 'payload', 'one.txt'), 'utf8'), small);
    assert.ok(readFileSync(join(inbox, 'payload', 'inner', 'two.bin')).equals(big), 'two.bin arrived changed');
    assert.deepEqual(readdirSync(join(inbox, 'payload')).sort(), ['inner', 'one.txt']);

    // Seven names the server already has: one question, five names and the count of the rest.
    await goTo(page, 'left', join(local, 'clash'));
    await goTo(page, 'right', taken);
    assert.deepEqual(await rowsOf(page, 'left', 7), CLASHES);
    await clickOn(page, `${PANE('left')} [data-entry="c1.txt"]`);
    await inPage(page, `
      const list = q('[data-pane="left"] [role="listbox"]');
      list.dispatchEvent(new KeyboardEvent('keydown', { key: 'a', code: 'KeyA', ctrlKey: true, bubbles: true, cancelable: true }));
      await until(() => document.querySelectorAll('[data-pane="left"] [aria-selected="true"]').length === 7, 'all seven selected');
      return null;`);
    await clickOn(page, 'button[aria-label="Копіювати вибране праворуч (F5)"]');
    const asked = await inPage(page, `
      const p = await until(() => t.prompts()[0], 'the question');
      const shown = await until(() => q('.z-prompt-message'), 'the question on screen');
      return { type: p.type, title: p.title, message: p.message, danger: p.danger, shown: shown.textContent };`);
    const message = `У теці ${taken} вже є: c1.txt, c2.txt, c3.txt, c4.txt, c5.txt та ще 2. Замінити їх копіями?`;
    assert.deepEqual(asked, { type: 'confirm', title: 'Замінити наявні?', message, danger: true, shown: message });

    // Refused: nothing is copied and the server's files stay as they were.
    const [x, y] = await inPage(page, `
      const top = [...document.querySelectorAll('.z-dialog')].pop();
      return rect([...top.querySelectorAll('button')].find((b) => b.textContent.trim() === 'Скасувати'));`);
    await page.click(x, y);
    const after = await inPage(page, `
      await until(() => t.prompts().length === 0, 'the question to close');
      return [...document.querySelectorAll('[data-transfer]')].map((r) => r.dataset.name);`);
    assert.deepEqual(after, ['payload']);
    for (const name of CLASHES) assert.equal(readFileSync(join(taken, name), 'utf8'), `old ${name}`);

    // A server folder with a name holding a tab, one the server lists as "../.bashrc" (what that
    // names is the server's text) and a file it tells 1000 bytes longer than it is; this
    // computer's folder holds "a_b" and the user's ".bashrc".
    const odd = join(peer.dir, 'odd');
    mkdirSync(odd);
    writeFileSync(join(odd, 'a\tb'), 'the server\'s a\tb');
    writeFileSync(join(odd, '..%2F.bashrc'), "the server's text");
    writeFileSync(join(peer.dir, '.bashrc'), "the server's text");
    writeFileSync(join(odd, 'short.bin'), randomBytes(5000));
    const home = join(local, 'home');
    mkdirSync(home);
    writeFileSync(join(home, 'a_b'), 'mine');
    writeFileSync(join(home, '.bashrc'), 'my own');
    await goTo(page, 'right', odd);
    await goTo(page, 'left', home);
    assert.deepEqual(await rowsOf(page, 'right', 2), ['a\tb', 'short.bin']);
    const shownAs = await inPage(page, `return q('[data-pane="right"] [data-entry="a\\tb"] .fm-name').textContent;`);
    assert.equal(shownAs, 'a\\tb');
    await clickOn(page, `${PANE('right')} [data-entry="short.bin"]`);
    await inPage(page, `
      const list = q('[data-pane="right"] [role="listbox"]');
      list.dispatchEvent(new KeyboardEvent('keydown', { key: 'a', code: 'KeyA', ctrlKey: true, bubbles: true, cancelable: true }));
      await until(() => document.querySelectorAll('[data-pane="right"] [aria-selected="true"]').length === 2, 'both selected');
      return null;`);
    await clickOn(page, 'button[aria-label="Копіювати вибране ліворуч (F5)"]');
    const replace = await inPage(page, `
      const p = await until(() => t.prompts()[0], 'the question');
      return { title: p.title, message: p.message };`);
    assert.deepEqual(replace, { title: 'Замінити «a_b»?', message: `У теці ${home} вже є «a_b». Замінити його копією?` });
    const [cx, cy] = await inPage(page, `
      const top = [...document.querySelectorAll('.z-dialog')].pop();
      return rect([...top.querySelectorAll('button')].find((b) => b.textContent.trim() === 'Замінити'));`);
    await page.click(cx, cy);
    const ended = await inPage(page, `
      const rows = await until(() => { const r = [...document.querySelectorAll('[data-transfer]')].filter((e) => e.dataset.name !== 'payload');
                                       return r.length === 2 && r.every((e) => e.dataset.state !== 'running') && r; }, 'both downloads to end', 60000);
      return rows.map((r) => ({ name: r.querySelector('.fm-transfer-name').textContent, state: r.dataset.state,
                                note: r.querySelector('.fm-transfer-note')?.textContent ?? null }));`);
    assert.deepEqual(ended, [
      { name: 'a\\tb', state: 'done', note: null },
      { name: 'short.bin', state: 'done', note: '«short.bin» коротший, ніж у списку: 4,9 КБ з 5,9 КБ' },
    ]);
    assert.equal(readFileSync(join(home, 'a_b'), 'utf8'), "the server's a\tb");
    assert.equal(readFileSync(join(home, '.bashrc'), 'utf8'), 'my own');
    assert.deepEqual(readdirSync(home).sort(), ['.bashrc', 'a_b', 'short.bin']);
  } finally {
    await page.stop();
    peer.stop();
    rmSync(local, { recursive: true, force: true });
  }
});
