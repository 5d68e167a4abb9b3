// A files-only tab in the real window against the harness sshd: the host saved as files-only,
// opened, its key trusted in the dialog, and the remote home listed in the tab's file panel
// (folders first, then by name, sizes in the window's units), then a folder opened with a double
// click and left again with "Up", a taken name and a folder nobody may write into refused in words;
// downloads and uploads through the system's dialogs, a big download cancelled, F2 and Delete;
// a remote file edited and saved, its new size listed at once; a binary file warned about before
// editing, a dropped file asked about before it replaces one.
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, symlinkSync, truncateSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { test } from 'node:test';
import { onDisplay, startPage, startSshd, windowOrigin } from './harness.mjs';
import { centre, clickOn, connectedTab, inPage, waitFor } from './webdriver.mjs';

const binary = process.env.ZARN_E2E_BINARY;
const sshdBinary = process.env.ZARN_TEST_SSHD;
const dragSource = process.env.ZARN_DRAG_SOURCE;

// A files-only tab for the harness sshd, saved and opened through the page, its key trusted in
// the dialog; the connected tab.
async function openFilesTab(page, peer) {
  const hostId = await inPage(page, `
    const saved = await z.invoke('save_host', { input: { name: 'files', hostname: '127.0.0.1', port: args[0],
      username: args[1], color: '#7aa2f7', auth_type: 'key', key_path: args[2], sftp_only: true } });
    await t.reloadHosts();
    return saved.id;`, peer.port, peer.user, peer.client_key);
  await inPage(page, `t.openHostTab(args[0]); return null;`, hostId);
  await clickOn(page, '.z-dialog button', 'Довіряю і підключаюсь');
  return connectedTab(page);
}

// Up to the root with "Вгору", then down to `folder` by double clicks on its rows.
async function walkTo(page, folder) {
  for (;;) {
    const at = await inPage(page, `return q('[data-remote-path]').textContent;`);
    if (at === '/') break;
    await clickOn(page, '.sftp-panel-bar button', 'Вгору');
    await inPage(page, `await until(() => q('[data-remote-path]').textContent !== args[0] && document.querySelector('[data-entry]'), 'the folder above'); return null;`, at);
  }
  let path = '';
  for (const part of folder.split('/').filter(Boolean)) {
    path += '/' + part;
    // Long folders (the root, /tmp) come in pages and draw only the rows in view: once the
    // last page is in, the list is scrolled a view at a time (from the top again after its
    // end) until the row is drawn, then it is centred.
    await inPage(page, `
      const find = () => {
        const list = q('.sftp-panel-list');
        if (list.getAttribute('aria-busy') !== 'false') return null;
        const row = document.querySelector('[data-entry="' + args[0] + '"]');
        if (row) return row;
        list.scrollTop = list.scrollTop + list.clientHeight >= list.scrollHeight - 1 ? 0 : list.scrollTop + list.clientHeight;
        return null;
      };
      (await until(find, args[0])).scrollIntoView({ block: 'center' }); return null;`, part);
    const [x, y] = await centre(page, `[data-entry="${part}"]`);
    await page.doubleClick(x, y);
    await inPage(page, `await until(() => q('[data-remote-path]', args[0]), args[0]); return null;`, path);
  }
}

test('a files-only tab lists the remote home and opens its folders', async (t) => {
  const peer = await startSshd(sshdBinary);
  if (peer.unavailable) {
    peer.stop();
    t.skip(peer.unavailable);
    return;
  }
  // A folder of the peer's own, with something in it, to open from the pane.
  mkdirSync(join(peer.dir, 'shared', 'inner'), { recursive: true });
  writeFileSync(join(peer.dir, 'shared', 'readme.txt'), 'x'.repeat(4.8 * 1024 * 1024));
  mkdirSync(join(peer.dir, 'many'));
  for (let i = 0; i < 3000; i++) writeFileSync(join(peer.dir, 'many', `f${String(i).padStart(4, '0')}`), '');
  const page = await startPage(binary, { ready: null });
  try {
    const tab = await openFilesTab(page, peer);

    // The panel shows the server's home folder and what the server lists there: folders first,
    // then by name as Ukrainian collation orders them, digits by their value.
    const shown = await inPage(page, `
      const home = await z.invoke('sftp_home', { sessionId: args[0] });
      const entries = await z.invoke('sftp_list', { sessionId: args[0], path: home });
      const names = new Intl.Collator('uk', { numeric: true });
      const group = (e) => (e.kind === 'dir' ? 0 : 1);
      const listed = [...entries].sort((a, b) => group(a) - group(b) || names.compare(a.name, b.name)).map((e) => e.name);
      await until(() => q('[data-remote-path]', home), 'the home folder in the panel');
      const rows = await until(() => { const r = [...document.querySelectorAll('[data-entry]')].map((e) => e.dataset.entry);
                                       return (r.length === listed.length) && r; }, 'the listed rows');
      return { home, listed, rows };`, tab.sessionId);
    assert.deepEqual(shown.rows, shown.listed);

    // Up to the root, then down to the peer's folder by double clicks on the rows.
    await walkTo(page, join(peer.dir, 'shared'));
    const inner = await inPage(page, `return await until(() => { const r = [...document.querySelectorAll('[data-entry]')].map((e) => e.dataset.entry);
                                                                 return r.length === 2 && r; }, 'the shared folder');`);
    assert.deepEqual(inner, ['inner', 'readme.txt']);
    assert.match(await inPage(page, `return q('[data-entry="readme.txt"]').textContent;`), /4,8 МБ/);

    // What the server refuses reads as its cause: a taken name, a folder nobody may write into
    // (immutable, which root cannot pass either).
    const refusal = async (name) => {
      const before = await inPage(page, `return t.toasts().length;`);
      await clickOn(page, '.sftp-panel-actions button', 'Нова тека');
      await inPage(page, `await until(() => document.activeElement?.matches('.z-dialog input'), 'the name box'); return null;`);
      await page.keys(`${name}\uE007`);
      return inPage(page, `return await until(() => t.toasts()[args[0]], 'the toast: ' + t.toasts().join(' | '));`, before);
    };
    assert.equal(await refusal('inner'), '«inner» вже існує');
    let locked = false;
    try {
      execFileSync('chattr', ['+i', join(peer.dir, 'shared', 'inner')], { stdio: 'ignore' });
      locked = true;
    } catch {
      // a file system without the flag: the taken name is all this shows
    }
    if (locked) {
      try {
        await walkTo(page, join(peer.dir, 'shared', 'inner'));
        assert.equal(await refusal('new'), `Немає прав на «${join(peer.dir, 'shared', 'inner', 'new')}»`);
      } finally {
        execFileSync('chattr', ['-i', join(peer.dir, 'shared', 'inner')]);
      }
    }

    // A folder of 3,000 files comes in pages and draws only the rows in view; scrolled to its
    // end it shows the last file there, and "Up" goes back to a folder drawn whole.
    await walkTo(page, join(peer.dir, 'many'));
    const big = await inPage(page, `
      const list = q('.sftp-panel-list');
      await until(() => list.scrollHeight >= 3000 * 26, 'every row of the folder');
      const drawn = document.querySelectorAll('[data-entry]').length;
      list.scrollTop = list.scrollHeight;
      const last = await until(() => document.querySelector('[data-entry="f2999"]'), 'the last row');
      const row = last.getBoundingClientRect();
      const box = list.getBoundingClientRect();
      return { drawn, inView: row.top >= box.top && row.bottom <= box.bottom + 1, after: document.querySelectorAll('[data-entry]').length };`);
    assert.ok(big.drawn > 0 && big.drawn < 120, `rows drawn at the top: ${big.drawn}`);
    assert.ok(big.after < 120, `rows drawn at the end: ${big.after}`);
    assert.ok(big.inView, 'the last row in view');
    await clickOn(page, '.sftp-panel-bar button', 'Вгору');
    await inPage(page, `await until(() => q('[data-remote-path]', args[0]) && document.querySelector('[data-entry="many"]'), 'the folder above'); return null;`, peer.dir);
  } finally {
    await page.stop();
    peer.stop();
  }
});

// The desktop's default program for plain text, for the window's process only: a stand-in
// that, like a user in an editor, adds a line to the file it is given and saves.
function fixtureDesktop() {
  const dir = mkdtempSync(join(tmpdir(), 'zarn-e2e-desk-'));
  mkdirSync(join(dir, 'share', 'applications'), { recursive: true });
  mkdirSync(join(dir, 'config'));
  const editor = join(dir, 'edit-and-save');
  writeFileSync(editor, `#!/bin/sh\nsleep 0.3\nprintf 'edited in the editor\\n' >> "$1"\n`);
  chmodSync(editor, 0o755);
  writeFileSync(join(dir, 'share', 'applications', 'zarn-e2e-editor.desktop'),
    `[Desktop Entry]\nType=Application\nName=E2E editor\nExec=${editor} %f\nMimeType=text/plain;\nNoDisplay=true\n`);
  writeFileSync(join(dir, 'config', 'mimeapps.list'), '[Default Applications]\ntext/plain=zarn-e2e-editor.desktop\n');
  symlinkSync('/usr/share/mime', join(dir, 'share', 'mime'));
  return {
    dir,
    env: { XDG_DATA_DIRS: `${join(dir, 'share')}:/usr/share`, XDG_CONFIG_HOME: join(dir, 'config'), XDG_CURRENT_DESKTOP: '' },
  };
}

const BLOB = Buffer.from([0x50, 0x4b, 0x03, 0x04, 0x00, 0x00, 0x01, 0x02, 0xff]);

test('a remote file edited in the default program goes back to the server on save', async (t) => {
  const peer = await startSshd(sshdBinary);
  if (peer.unavailable) {
    peer.stop();
    t.skip(peer.unavailable);
    return;
  }
  const remote = join(peer.dir, 'site', 'app.conf');
  mkdirSync(join(peer.dir, 'site'));
  writeFileSync(remote, 'listen 80;\n');
  // Named as text, so only its bytes say otherwise.
  const blob = join(peer.dir, 'site', 'blob.txt');
  writeFileSync(blob, BLOB);
  const desk = fixtureDesktop();
  const page = await startPage(binary, { env: desk.env, ready: null });
  try {
    await openFilesTab(page, peer);

    // To the folder as a user goes: up to the root, then down by double clicks.
    await inPage(page, `await until(() => document.querySelector('[data-entry]'), 'the home listing'); return null;`);
    await walkTo(page, join(peer.dir, 'site'));
    await clickOn(page, '[data-entry="app.conf"] button[title="Редагувати у своєму редакторі (F4)"]');

    // The stand-in saves once; the watcher sends it up and the row says when.
    const state = await inPage(page, `
      const row = await until(() => q('li.sftp-edit[data-state="saved"] .sftp-edit-state'), 'the saved row', 20000);
      return row.textContent.trim();`);
    assert.match(state, /^збережено о \d{2}:\d{2}$/);
    assert.equal(readFileSync(remote, 'utf8'), 'listen 80;\nedited in the editor\n');
    // The listing shows the saved size (32 bytes, was 11) without a refresh by hand.
    const size = await inPage(page, `
      const cell = () => q('[data-entry="app.conf"] td:nth-child(2)');
      return (await until(() => /^32\\s/.test(cell()?.textContent ?? '') && cell(), 'the new size in the listing', 10000)).textContent;`);
    assert.match(size, /^32\s/);

    // Done: the edit leaves the list.
    await clickOn(page, 'li.sftp-edit button', 'Готово');
    await inPage(page, `await until(() => !document.querySelector('li.sftp-edit'), 'the edit to end', 10000); return null;`);

    // F4 on a file with NUL bytes warns first: "Скасувати" opens nothing, "Відкрити" edits it as before.
    const answerBinary = async (label) => {
      await clickOn(page, '[data-entry="blob.txt"]');
      await page.keys('\uE034');
      await inPage(page, `await until(() => q('.z-dialog h2', 'Відкрити двійковий файл?'), 'the binary warning'); return null;`);
      await clickOn(page, '.z-dialog-foot button', label);
    };
    await answerBinary('Скасувати');
    await inPage(page, `await until(() => !q('.z-dialog'), 'the warning gone'); return null;`);
    assert.equal(await inPage(page, `return !!document.querySelector('li.sftp-edit');`), false);
    assert.deepEqual(readFileSync(blob), BLOB);
    await answerBinary('Відкрити');
    await inPage(page, `await until(() => q('li.sftp-edit[data-state="saved"]'), 'the binary file saved', 20000); return null;`);
    assert.deepEqual(readFileSync(blob), Buffer.concat([BLOB, Buffer.from('edited in the editor\n')]));
    await clickOn(page, 'li.sftp-edit button', 'Готово');
  } finally {
    await page.stop();
    peer.stop();
    rmSync(desk.dir, { recursive: true, force: true });
  }
});

// Plays the user at the system's dialog titled `title`: picks `path` in it.
const answerDialog = (page, title, path) =>
  inPage(page, `return await until(() => z.invoke('test_file_dialog_answer', { title: args[0], path: args[1] }), 'the dialog ' + args[0]);`, title, path);
const readIf = (path) => existsSync(path) && readFileSync(path, 'utf8');
const CTRL = '\uE009';

test('the file panel downloads and uploads where the dialogs say, cancels a big download, renames by F2 and deletes by Delete', async (t) => {
  const peer = await startSshd(sshdBinary);
  if (peer.unavailable) {
    peer.stop();
    t.skip(peer.unavailable);
    return;
  }
  const box = join(peer.dir, 'box');
  mkdirSync(join(box, 'sub'), { recursive: true });
  writeFileSync(join(box, 'a.txt'), 'alpha');
  writeFileSync(join(box, 'b.txt'), 'bravo');
  writeFileSync(join(box, 'sub', 'inner.txt'), 'inner');
  const local = mkdtempSync(join(tmpdir(), 'zarn-e2e-sftp-'));
  mkdirSync(join(local, 'one'));
  mkdirSync(join(local, 'all'));
  mkdirSync(join(local, 'upsite'));
  writeFileSync(join(local, 'up.txt'), 'up');
  writeFileSync(join(local, 'upsite', 'index.html'), '<p>site</p>');
  const page = await startPage(binary, { ready: null });
  const rowsNow = () => inPage(page, `return [...document.querySelectorAll('[data-entry]')].map((e) => e.dataset.entry);`);
  const select = (name) => clickOn(page, `[data-entry="${name}"]`);
  try {
    await openFilesTab(page, peer);
    await inPage(page, `await until(() => document.querySelector('[data-entry]'), 'the home listing'); return null;`);
    await walkTo(page, box);
    await waitFor(async () => (await rowsNow()).join() === 'sub,a.txt,b.txt', 'the box folder');

    // One file: where the save dialog says, whole, with no part file left beside it.
    await select('a.txt');
    await clickOn(page, '.sftp-panel-actions button', 'Завантажити…');
    await answerDialog(page, 'Зберегти як…', join(local, 'one', 'got.txt'));
    await waitFor(() => readIf(join(local, 'one', 'got.txt')) === 'alpha', 'the downloaded file');
    assert.equal(existsSync(join(local, 'one', 'got.txt.part')), false);

    // Everything selected by Ctrl+A, a folder among it: into the folder the picker says.
    await select('a.txt');
    await page.chord(CTRL, 'a');
    await clickOn(page, '.sftp-panel-actions button', 'Завантажити…');
    await answerDialog(page, 'Тека для завантаження', join(local, 'all'));
    await waitFor(
      () => readIf(join(local, 'all', 'a.txt')) === 'alpha' && readIf(join(local, 'all', 'b.txt')) === 'bravo' && readIf(join(local, 'all', 'sub', 'inner.txt')) === 'inner',
      'the downloaded selection',
    );

    // A file through the open dialog, then a folder through the folder picker: on the server,
    // and in the panel once it has read its folder again.
    await clickOn(page, '.sftp-panel-actions button', 'Вивантажити…');
    await answerDialog(page, 'Файли для завантаження на сервер', join(local, 'up.txt'));
    await waitFor(() => readIf(join(box, 'up.txt')) === 'up', 'the uploaded file');
    await clickOn(page, '.sftp-panel-actions button', 'Вивантажити теку…');
    await answerDialog(page, 'Тека для вивантаження на сервер', join(local, 'upsite'));
    await waitFor(() => readIf(join(box, 'upsite', 'index.html')) === '<p>site</p>', 'the uploaded folder');
    await waitFor(async () => (await rowsNow()).join() === 'sub,upsite,a.txt,b.txt,up.txt', 'both uploads listed');

    // The same name dropped from another program's window asks as the file manager does;
    // "Скасувати" leaves the server's file, "Замінити" puts the dropped one there.
    if (dragSource) {
      writeFileSync(join(local, 'up.txt'), 'up again');
      const source = spawn(dragSource, [join(local, 'up.txt')], { env: { ...process.env, DISPLAY: page.display }, stdio: ['pipe', 'pipe', 'inherit'] });
      try {
        await new Promise((resolve, reject) => {
          createInterface({ input: source.stdout }).once('line', resolve);
          source.once('exit', (code) => reject(new Error(`the drag source exited with ${code}`)));
        });
        const drop = async (answer) => {
          const [wx, wy] = windowOrigin(page);
          const [px, py] = await inPage(page, `const r = q('.sftp-panel').getBoundingClientRect(); return [r.left + r.width / 2, r.top + r.height / 2];`);
          const [tx, ty] = [Math.round(wx + px), Math.round(wy + py)];
          const steps = ['mousemove', '100', '100', 'mousedown', '1', 'sleep', '0.2'];
          for (let i = 1; i <= 10; i++)
            steps.push('mousemove', String(Math.round(100 + ((tx - 100) * i) / 10)), String(Math.round(100 + ((ty - 100) * i) / 10)), 'sleep', '0.1');
          onDisplay(page, 'xdotool', [...steps, 'sleep', '0.5', 'mouseup', '1']);
          const asked = await inPage(page, `return (await until(() => q('.z-dialog h2', 'Замінити «up.txt»?'), 'the replace question', 10000)).closest('.z-dialog').textContent;`);
          assert.match(asked, /вже є «up\.txt»\. Замінити його копією\?/);
          await clickOn(page, '.z-dialog-foot button', answer);
          await inPage(page, `await until(() => !q('.z-dialog'), 'the question gone'); return null;`);
        };
        await drop('Скасувати');
        assert.equal(readIf(join(box, 'up.txt')), 'up');
        await drop('Замінити');
        await waitFor(() => readIf(join(box, 'up.txt')) === 'up again', 'the dropped file over the old one');
      } finally {
        source.stdin.end();
      }
    }

    // A big file (sparse on the server), cancelled from its row while it runs: neither the file
    // nor its part is left on this computer.
    writeFileSync(join(box, 'big.bin'), '');
    truncateSync(join(box, 'big.bin'), 4 * 1024 ** 3);
    await clickOn(page, '.sftp-panel-bar button[aria-label="Оновити"]');
    await select('big.bin');
    await clickOn(page, '.sftp-panel-actions button', 'Завантажити…');
    await answerDialog(page, 'Зберегти як…', join(local, 'big.bin'));
    await inPage(page, `await until(() => [...document.querySelectorAll('li.sftp-transfer[data-state="running"] .sftp-transfer-state')]
                          .some((s) => s.textContent.endsWith(' / 4,0 ГБ') && !s.textContent.startsWith('0 Б ')), 'the big download under way', 20000); return null;`);
    await clickOn(page, 'li.sftp-transfer[data-state="running"] button', 'Скасувати');
    await inPage(page, `await until(() => q('li.sftp-transfer[data-state="cancelled"] .sftp-transfer-name', 'big.bin'), 'the cancelled row', 20000); return null;`);
    assert.equal(existsSync(join(local, 'big.bin')), false);
    assert.equal(existsSync(join(local, 'big.bin.part')), false);

    // F2 on one entry renames it on the server; Delete asks, then deletes the folder with its content.
    await select('b.txt');
    await page.keys('\uE032');
    await inPage(page, `await until(() => q('.z-dialog h2', 'Перейменувати'), 'the rename prompt'); return null;`);
    await page.chord(CTRL, 'a');
    await page.keys('c.txt\uE007');
    await waitFor(() => readIf(join(box, 'c.txt')) === 'bravo' && !existsSync(join(box, 'b.txt')), 'the renamed file');
    await waitFor(async () => (await rowsNow()).includes('c.txt'), 'the renamed row');
    await select('sub');
    await page.keys('\uE017');
    await inPage(page, `await until(() => q('.z-dialog h2', 'Видалити «sub»?'), 'the delete question'); return null;`);
    await clickOn(page, '.z-dialog-foot button', 'Видалити');
    await waitFor(() => !existsSync(join(box, 'sub')), 'the deleted folder');
    await waitFor(async () => !(await rowsNow()).includes('sub'), 'the folder gone from the panel');
  } finally {
    await page.stop();
    peer.stop();
    rmSync(local, { recursive: true, force: true });
  }
});
