// The host list and the host editor in the real window against the real back end: a host is
// created, edited and deleted through the dialogs with real clicks and keys (the row's delete
// button an icon the page draws), an order made by dragging a row is still there after a
// restart, and a host dragged onto a team is shared with it once the user agrees.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { test } from 'node:test';
import { startPage } from './harness.mjs';
import { inPage } from './webdriver.mjs';

const binary = process.env.ZARN_E2E_BINARY;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const BACKSPACE = '\uE003';
const ENTER = '\uE007';

// Clicks the centre of the element the selector and text name, once it is on screen.
async function clickOn(page, selector, text) {
  const [x, y] = await inPage(page, `return rect(await until(() => q(args[0], args[1] ?? undefined), args[0] + ' ' + args[1]));`, selector, text ?? null);
  await page.click(x, y);
}

async function open(home) {
  const page = await startPage(binary, { home, timeout: 60000 });
  return page;
}

const hostsInDb = (page) => inPage(page, `return (await z.invoke('list_hosts', {})).map((h) => [h.name, h.hostname, h.port, h.username]);`);
const rowNames = (page) => inPage(page, `return [...document.querySelectorAll('.host-row .hr-name')].map((e) => e.textContent);`);

test('a host is created, edited and deleted through the dialogs', async () => {
  const page = await open();
  try {
    assert.equal(await inPage(page, `return q('.hs-empty h3').textContent;`), 'Поки немає хостів');
    await clickOn(page, '.hs-header button', 'Новий хост');
    // The address field has the focus; the user is root already.
    await inPage(page, `await until(() => document.activeElement && document.activeElement.placeholder === '192.168.1.10 або server.example.com', 'the address field'); return null;`);
    await page.keys('127.0.0.1');
    await clickOn(page, '.z-dialog input[placeholder="127.0.0.1"]');
    await page.keys('Тестовий');
    await clickOn(page, '.z-dialog button', 'Зберегти');
    await inPage(page, `await until(() => !document.querySelector('.z-dialog') && q('.hr-name', 'Тестовий'), 'the saved row'); return null;`);
    assert.deepEqual(await hostsInDb(page), [['Тестовий', '127.0.0.1', 22, 'root']]);
    assert.equal(await inPage(page, `return q('.host-row').querySelector('.hr-addr').textContent;`), 'root@127.0.0.1');

    // The pointer stays on the row after the click, so its hover tools are shown.
    await clickOn(page, '.host-row .hr-name', 'Тестовий');
    await clickOn(page, '.host-row .hs-tool', 'Редагувати');
    await inPage(page, `await until(() => q('.z-dialog h2', 'Редагувати хост'), 'the editor'); return null;`);
    const nameField = `.z-dialog input[placeholder="127.0.0.1"]`;
    await clickOn(page, nameField);
    await page.keys(BACKSPACE.repeat(12) + 'web-1');
    const portField = await inPage(page, `const f = q('.z-labelled-caption', 'Порт').parentElement.querySelector('input'); f.focus(); f.select(); return f.value;`);
    assert.equal(portField, '22');
    await page.keys('2222' + ENTER);
    await inPage(page, `await until(() => !document.querySelector('.z-dialog') && q('.hr-name', 'web-1'), 'the edited row'); return null;`);
    assert.deepEqual(await hostsInDb(page), [['web-1', '127.0.0.1', 2222, 'root']]);
    assert.equal(await inPage(page, `return q('.host-row').querySelector('.hr-addr').textContent;`), 'root@127.0.0.1:2222');

    await clickOn(page, '.host-row .hr-name', 'web-1');
    // The row's tools draw their icons themselves, whatever fonts the system has.
    const drawn = await inPage(
      page,
      `return [...document.querySelectorAll('.host-row .hs-tool')].map((b) => {
         const r = b.querySelector('svg')?.getBoundingClientRect();
         return [b.getAttribute('aria-label'), !!r && r.width > 0 && r.height > 0];
       });`,
    );
    assert.deepEqual(drawn.find(([label]) => label === 'Видалити'), ['Видалити', true]);
    assert.equal(await inPage(page, `return /[\u26bf\u24d8\u29c9]|\u{1f5d1}|\u{1f465}/u.test(document.body.innerHTML);`), false);
    await clickOn(page, '.host-row .hs-tool', 'Видалити');
    const question = await inPage(page, `return (await until(() => q('.z-dialog'), 'the question')).textContent;`);
    assert.match(question, /Видалити хост\?.*«web-1» і збережений для нього секрет буде видалено\./);
    await clickOn(page, '.z-dialog button', 'Видалити');
    await inPage(page, `await until(() => q('.hs-empty'), 'the empty list again'); return null;`);
    assert.deepEqual(await hostsInDb(page), []);
  } finally {
    await page.stop();
  }
});

// Drags a row by the name `from` onto the upper half of the row `to` with pointer events in the
// page, `dy` pixels of travel in all; the page finds the rows under the pointer itself.
function drag(page, from, to, travel) {
  return inPage(
    page,
    `const row = (n) => q('.host-row .hr-name', n).closest('.host-row');
     const src = row(args[0]).getBoundingClientRect();
     const x = src.left + 60, y0 = src.top + src.height / 2;
     let target = y0 + args[2];
     if (args[1]) { const t = row(args[1]).getBoundingClientRect(); target = t.top + t.height / 4; }
     const ev = (type, y) => new PointerEvent(type, { bubbles: true, cancelable: true, button: 0, clientX: x, clientY: y, pointerId: 1, isPrimary: true });
     row(args[0]).dispatchEvent(ev('pointerdown', y0));
     for (let i = 1; i <= 8; i++) { window.dispatchEvent(ev('pointermove', y0 + ((target - y0) * i) / 8)); await sleep(10); }
     window.dispatchEvent(ev('pointerup', target));
     return null;`,
    from,
    to,
    travel,
  );
}

test('a drag of less than 6 px moves nothing; a drop reorders, and the order survives a restart', async () => {
  const home = mkdtempSync(join(tmpdir(), 'zarn-e2e-home-'));
  try {
    let page = await open(home);
    try {
      await inPage(page, `for (const name of ['alpha', 'beta', 'gamma'])
                            await z.invoke('save_host', { input: { name, hostname: name + '.lan', port: 22, username: 'root', color: '#7aa2f7', auth_type: 'password' } });
                          return null;`);
      await page.reload();
      await inPage(page, `await until(() => document.querySelectorAll('.host-row').length === 3, 'three rows'); return null;`);
      assert.deepEqual(await rowNames(page), ['alpha', 'beta', 'gamma']);

      await drag(page, 'gamma', null, -5);
      await sleep(300);
      assert.deepEqual(await rowNames(page), ['alpha', 'beta', 'gamma']);
      assert.deepEqual(await inPage(page, `return (await z.invoke('list_hosts', {})).map((h) => h.sort_order);`), [0, 0, 0]);

      await drag(page, 'gamma', 'alpha', 0);
      await inPage(page, `await until(() => document.querySelector('.host-row .hr-name').textContent === 'gamma', 'the new order'); return null;`);
      assert.deepEqual(await rowNames(page), ['gamma', 'alpha', 'beta']);
      assert.deepEqual(await inPage(page, `return (await z.invoke('list_hosts', {})).map((h) => [h.name, h.sort_order]);`), [
        ['gamma', 10],
        ['alpha', 20],
        ['beta', 30],
      ]);
    } finally {
      await page.stop();
    }
    page = await open(home);
    try {
      await inPage(page, `await until(() => document.querySelectorAll('.host-row').length === 3, 'three rows'); return null;`);
      assert.deepEqual(await rowNames(page), ['gamma', 'alpha', 'beta']);
    } finally {
      await page.stop();
    }
  } finally {
    rmSync(home, { recursive: true, force: true });
  }
});

const TEAM = '6f1c2a4e-8b3d-4c5e-9f7a-1b2c3d4e5f60';
const OWNER = 'ann@example.invalid';

const dbOf = (home) => {
  const folder = join(home, 'data');
  return join(folder, readdirSync(folder, { recursive: true }).find((f) => f.endsWith('zarn.db')));
};

// The teams view a sync run would have left: one team, "Ops", whose key this device holds.
function seedTeamsView(home) {
  const db = dbOf(home);
  const member = { email: OWNER, name: null, role: 'owner', status: 'active', code: null, expires_at: null };
  const team = { id: TEAM, name: 'Ops', role: 'owner', owner_email: OWNER, has_key: true, members: [member], logs_all: false, expires_at: null };
  const view = { teams: [team], invites: [], my_code: null, server_offset: 0, deleted: [] };
  execFileSync('sqlite3', [db, `INSERT INTO sync_state (key, value) VALUES ('teams_view', '${JSON.stringify(view)}')`]);
}

test('a personal host dragged onto a team with the pointer asks to share it, then shows under the team and is stored there', async () => {
  const home = mkdtempSync(join(tmpdir(), 'zarn-e2e-home-'));
  try {
    let page = await open(home);
    try {
      await inPage(page, `await z.invoke('save_host', { input: { name: 'web', hostname: 'web.invalid', port: 22, username: 'root', color: '#7aa2f7', auth_type: 'password' } }); return null;`);
    } finally {
      await page.stop();
    }
    seedTeamsView(home);
    page = await open(home);
    try {
      // Without an account signed in the window does not read the teams view by itself.
      await inPage(page, `await t.reloadTeams(); return null;`);
      const centreOf = (selector, text) => inPage(page, `return rect(await until(() => q(args[0], args[1]), args[0] + ' ' + args[1]));`, selector, text);
      const [x0, y0] = await centreOf('.host-row .hr-name', 'web');
      const [x1, y1] = await centreOf('.hs-team-head span', 'Ops');
      const before = `const head = q('.hs-team-head span', 'Ops'), row = q('.host-row .hr-name', 'web');
                      return !!head && !!row && !!(head.compareDocumentPosition(row) & Node.DOCUMENT_POSITION_PRECEDING);`;
      assert.equal(await inPage(page, before), true);

      await page.drag(x0, y0, x1, y1);
      const question = await inPage(page, `return (await until(() => q('.z-dialog'), 'the question')).textContent;`);
      assert.match(question, /Поділитися з командою «Ops»\?.*«web»: учасники команди побачать адресу, логін, пароль і ключ/);
      await clickOn(page, '.z-dialog button', 'Поділитися');
      await inPage(
        page,
        `await until(() => { const head = q('.hs-team-head span', 'Ops'), row = q('.host-row .hr-name', 'web');
                             return !document.querySelector('.z-dialog') && head && row && (head.compareDocumentPosition(row) & Node.DOCUMENT_POSITION_FOLLOWING); }, 'the host under the team');
         return null;`,
      );
      assert.deepEqual(await inPage(page, `return (await z.invoke('list_hosts', {})).map((h) => [h.name, h.team_id]);`), [['web', TEAM]]);
      assert.equal(execFileSync('sqlite3', [dbOf(home), 'SELECT name, team_id FROM hosts'], { encoding: 'utf8' }), `web|${TEAM}\n`);
    } finally {
      await page.stop();
    }
  } finally {
    rmSync(home, { recursive: true, force: true });
  }
});

test('with 3,000 hosts the list draws only the rows in view; a search finds one, and the last row scrolled to opens', async () => {
  const home = mkdtempSync(join(tmpdir(), 'zarn-e2e-home-'));
  try {
    await (await open(home)).stop();
    // Two groups and 3,000 hosts, a third of them in each group, written straight into the store.
    execFileSync('sqlite3', [
      dbOf(home),
      `BEGIN;
       INSERT INTO groups (id, name, sort_order) VALUES ('grp-a', 'Перша', 1), ('grp-b', 'Друга', 2);
       WITH RECURSIVE h(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM h WHERE i < 2999)
         INSERT INTO hosts (id, name, hostname, port, username, group_id, color, auth_type, created_at)
         SELECT printf('host-%04d', i), printf('node-%04d', i), printf('n%d.hosts.invalid', i), 22, 'root',
                CASE i % 3 WHEN 0 THEN NULL WHEN 1 THEN 'grp-a' ELSE 'grp-b' END, '#7aa2f7', 'password', 0 FROM h;
       COMMIT;`,
    ]);
    const page = await open(home);
    try {
      const drawn = `return document.querySelectorAll('.host-row').length;`;
      await inPage(page, `await until(() => q('.hr-name', 'node-0000'), 'the first row'); return null;`);
      assert.ok((await inPage(page, drawn)) < 100);
      // The scrollbar still spans every row.
      assert.ok((await inPage(page, `return q('.hs-list').scrollHeight;`)) > 3000 * 40);

      await clickOn(page, '.hs-search input');
      await page.keys('node-2999');
      await inPage(page, `await until(() => document.querySelectorAll('.host-row').length === 1, 'one row'); return null;`);
      assert.deepEqual(await rowNames(page), ['node-2999']);
      await page.keys(BACKSPACE.repeat(9));
      await inPage(page, `await until(() => document.querySelectorAll('.host-row').length > 1, 'the whole list'); return null;`);
      assert.ok((await inPage(page, drawn)) < 100);

      // The last row of the list is the last host of the last group.
      await inPage(page, `const list = q('.hs-list'); list.scrollTop = list.scrollHeight; await until(() => q('.hr-name', 'node-2999'), 'the last row'); return null;`);
      assert.ok((await inPage(page, drawn)) < 100);
      const [x, y] = await inPage(page, `return rect(q('.hr-name', 'node-2999'));`);
      await page.doubleClick(x, y);
      const tab = await inPage(page, `return (await until(() => t.tabs().find((x) => x.hostId === 'host-2999'), 'the tab of node-2999')).hostId;`);
      assert.equal(tab, 'host-2999');
    } finally {
      await page.stop();
    }
  } finally {
    rmSync(home, { recursive: true, force: true });
  }
});
