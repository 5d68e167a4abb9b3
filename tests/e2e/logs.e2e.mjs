// Session logs in the real window against the harness sshd on 127.0.0.1: recording switched on
// from the viewer's banner, an SSH session that prints a word and ends, then the viewer "Журнали
// сесій" from the sidebar lists that session, finds the word in it, saves it through the
// system's save dialog, marks the hits of a pattern that backtracks without stalling, finds the
// printed line by an anchored pattern (the line's text, not its time stamp), and drops the
// hits of the log once it is deleted; then logs with many thousand matching lines, whose hits
// are drawn only where the column is scrolled.
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { startPage, startSshd, waitLine } from './harness.mjs';
import { clickOn, inPage, terminalText } from './webdriver.mjs';

const binary = process.env.ZARN_E2E_BINARY;
const sshdBinary = process.env.ZARN_TEST_SSHD;
const ENTER = '\uE007';

let peer;
let page;
let out; // where the log is saved to
let hostId;

before(async () => {
  peer = await startSshd(sshdBinary);
  if (peer.unavailable) return;
  out = mkdtempSync(join(tmpdir(), 'zarn-e2e-logs-'));
  page = await startPage(binary);
  hostId = await inPage(page, `
     const saved = await z.invoke('save_host', { input: { name: 'log-box', hostname: '127.0.0.1', port: args[0], username: args[1], color: '#7aa2f7', auth_type: 'key', key_path: args[2] } });
     await t.reloadHosts();
     return saved.id;`,
    peer.port,
    peer.user,
    peer.client_key,
  );
});

after(async () => {
  await page?.stop();
  peer?.stop();
  if (out) rmSync(out, { recursive: true, force: true });
});

const openViewer = async () => {
  await clickOn(page, '.host-sidebar button[aria-label="Журнали сесій"], .host-sidebar button[title="Журнали сесій"]');
  await inPage(page, `await until(() => q('.z-dialog .z-dialog-title', 'Журнали сесій'), 'the log viewer'); return null;`);
};
const closeViewer = async () => {
  await clickOn(page, '.z-dialog button', 'Готово');
  await inPage(page, `await until(() => !document.querySelector('.z-dialog'), 'the viewer to close'); return null;`);
};

test('a session recorded after the switch is listed, found by a word and saved as a file', async (t) => {
  if (peer.unavailable) return t.skip(peer.unavailable);

  // Off at first: the viewer says so and turns recording on for new sessions.
  await openViewer();
  await clickOn(page, '.lv-banner button', 'Увімкнути');
  await inPage(page, `await until(() => !document.querySelector('.lv-banner'), 'the banner to go'); return null;`);
  assert.equal((await inPage(page, `return await z.invoke('logs_status', {});`)).enabled, true);
  await closeViewer();

  // An SSH session that prints a word the command line itself does not hold, then ends.
  const tab = await inPage(page, `return t.openHostTab(args[0]);`, hostId);
  const first = await inPage(page, `return await until(() => q('.z-dialog button', 'Довіряю і підключаюсь') ? 'key' : t.tabs().find((x) => x.id === args[0] && x.status === 'connected')?.id, 'the tab or the key');`, tab);
  if (first === 'key') await clickOn(page, '.z-dialog button', 'Довіряю і підключаюсь');
  await inPage(page, `await until(() => t.tabs().find((x) => x.id === args[0] && x.status === 'connected'), 'the connected tab'); return null;`, tab);
  const chip = await inPage(page, `return (await until(() => q('[data-log-chip]'), 'the recording chip')).textContent;`);
  assert.match(chip, /Запис/);
  await clickOn(page, `[data-terminal="${tab}"]`);
  await page.keys('echo zarnlog-$((6*7))-word' + ENTER);
  assert.ok(await waitLine(page, tab, 'zarnlog-42-word', 30000), await terminalText(page, tab));
  // Lines that match only at their end: a backtracking engine takes seconds over each.
  await page.keys(`for i in $(seq 60); do printf '%s\\n' ${'a'.repeat(24)}'!'a; done` + ENTER);
  assert.ok(await waitLine(page, tab, `${'a'.repeat(24)}!a`, 30000), await terminalText(page, tab));
  await page.keys('exit' + ENTER);
  await inPage(page, `await until(() => t.tabs().find((x) => x.id === args[0] && x.status !== 'connected'), 'the session to end'); return null;`, tab);

  // The viewer lists it; the word is found and shown highlighted in the log.
  await openViewer();
  const listed = await inPage(page, `return (await until(() => q('.lv-item .lv-item-host', 'log-box'), 'the session in the list')).textContent;`);
  assert.equal(listed, 'log-box');
  await inPage(page, `q('.lv-search').focus(); return null;`);
  await page.keys('zarnlog-42');
  // The hits shown while the keys were still arriving answer a shorter query: wait for the whole one's.
  const hit = await inPage(
    page,
    `await until(() => document.querySelector('.lv-summary[data-query="zarnlog-42"]'), 'the hits of the whole query in ' + document.querySelector('.lv-list')?.textContent);
     return [...document.querySelectorAll('.lv-hit .lv-hit-text')].map((e) => e.textContent).find((x) => x.includes('zarnlog-42-word'));`,
  );
  assert.match(hit, /zarnlog-42-word/);
  // Every hit is the printed line: the typed command line holds no hit.
  const hits = await inPage(page, `return [...document.querySelectorAll('.lv-hit .lv-hit-text')].map((e) => e.textContent);`);
  assert.ok(hits.length >= 1 && hits.every((h) => h.includes('zarnlog-42-word') && !h.includes('6*7')), JSON.stringify(hits));
  await clickOn(page, '.lv-hit');
  const marked = await inPage(page, `return (await until(() => document.querySelector('.lv-reader mark'), 'the highlighted word')).textContent;`);
  assert.equal(marked.toLowerCase(), 'zarnlog-42');

  // Saved through the system's save dialog: the body from its start marker to its end.
  const path = join(out, 'session.log');
  await clickOn(page, '.lv-reader button', 'Зберегти як…');
  await inPage(page, `return await until(() => z.invoke('test_file_dialog_answer', { title: 'Зберегти як…', path: args[0] }), 'the save dialog');`, path);
  await inPage(page, `await until(() => t.toasts().includes('Журнал збережено'), 'the saved toast'); return null;`);
  const saved = readFileSync(path, 'utf8');
  const [start] = saved.split('\n');
  assert.match(start, /^— log-box · ssh · початок \d{4}-\d\d-\d\d \d\d:\d\d:\d\d —$/);
  assert.match(saved, /\] zarnlog-42-word\n/);
  assert.match(saved, /\n— кінець сесії .+ —\n$/);

  // A pattern that backtracks: the page marks what the back end found and stays responsive.
  await clickOn(page, '.lv-toggle', '.*');
  const search = await inPage(
    page,
    `const field = q('.lv-search');
     const started = performance.now();
     Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(field, '(a+)+$');
     field.dispatchEvent(new Event('input', { bubbles: true }));
     await until(() => document.querySelector('.lv-summary[data-query="(a+)+$"]'), 'the hits of the pattern');
     return { ms: performance.now() - started, summary: q('.lv-summary').textContent, marks: [...document.querySelectorAll('.lv-hit mark')].map((m) => m.textContent) };`,
  );
  assert.equal(search.summary, 'Збігів: 60');
  assert.deepEqual(search.marks, Array(50).fill('a'));
  // The search waits 250 ms for the typing to settle; the rest is generous for a loaded machine.
  assert.ok(search.ms < 5000, JSON.stringify(search));

  const anchored = await inPage(
    page,
    `const field = q('.lv-search');
     Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(field, '^zarnlog-42-word$');
     field.dispatchEvent(new Event('input', { bubbles: true }));
     await until(() => document.querySelector('.lv-summary[data-query="^zarnlog-42-word$"]'), 'the hits of the anchored pattern');
     return { summary: q('.lv-summary').textContent, hits: [...document.querySelectorAll('.lv-hit .lv-hit-text')].map((e) => e.textContent), marks: [...document.querySelectorAll('.lv-hit mark')].map((m) => m.textContent) };`,
  );
  assert.equal(anchored.summary, 'Збігів: 1', JSON.stringify(anchored));
  assert.match(anchored.hits[0], /^\[\d\d:\d\d:\d\d\] zarnlog-42-word$/);
  assert.deepEqual(anchored.marks, ['zarnlog-42-word']);

  // Deleted from the reader, the log takes its hits with it.
  await clickOn(page, '.lv-hit');
  await clickOn(page, '.lv-reader button[title="Видалити журнал"]');
  await clickOn(page, '.z-dialog .z-btn-danger', 'Видалити');
  const left = await inPage(
    page,
    `await until(() => !document.querySelector('.lv-hit'), 'the hits of the deleted log to go');
     return [q('.lv-summary').textContent, (await z.invoke('logs_list', {})).length];`,
  );
  assert.deepEqual(left, ['Нічого не знайдено', 0]);
  await closeViewer();
});

test('a search over logs of many thousand lines draws only the hits in view, and the last one opens once scrolled to', async (t) => {
  if (!page) return t.skip(peer.unavailable);
  // Twelve logs of 5,000 lines, every hundredth matching, written into the logs folder as
  // sessions leave them: the back end's 500 hits are the newest ten logs' 50 each.
  const base = join(page.home, 'data');
  const data = readdirSync(base).map((name) => join(base, name)).find((dir) => readdirSync(dir).includes('zarn.db'));
  mkdirSync(join(data, 'logs'), { recursive: true });
  for (let l = 0; l < 12; l++) {
    const started = 1767000000 + l * 60;
    const header = `# Zarn session log v1 ${JSON.stringify({ host: 'many-box', host_id: 'h-many', kind: 'ssh', started })}\n`;
    const body = Array.from({ length: 5000 }, (_, i) => `[12:00:00] ${i % 100 === 99 ? 'zarnmany' : 'line'} ${l}-${i + 1}`).join('\n');
    writeFileSync(join(data, 'logs', `${started}-e${l.toString(16)}.log`), `${header}${body}\n`);
  }
  await openViewer();
  await inPage(page, `await until(() => document.querySelectorAll('[data-log-id]').length === 12, 'the twelve logs'); q('.lv-search').focus(); return null;`);
  await page.keys('zarnmany');
  const first = await inPage(
    page,
    `const summary = await until(() => document.querySelector('.lv-summary[data-query="zarnmany"]'), 'the hits');
     return [summary.textContent, document.querySelectorAll('[data-hit-log]').length, document.querySelectorAll('[data-hit-line]').length];`,
  );
  assert.equal(first[0], 'Понад 500 збігів — уточніть запит');
  // The column holds a few of the ten groups' 500 rows.
  assert.ok(first[1] < 10 && first[2] >= 20 && first[2] < 150, JSON.stringify(first));
  // Scrolled to the end, the last group's last hit is drawn inside the column.
  const last = await inPage(
    page,
    `const list = q('.lv-list');
     list.scrollTop = list.scrollHeight;
     const row = await until(() => document.querySelector('[data-hit-log="1767000120-e2"]') && [...document.querySelectorAll('[data-hit-log="1767000120-e2"] [data-hit-line]')].at(-1), 'the last hit');
     const box = list.getBoundingClientRect();
     const at = row.getBoundingClientRect();
     return { line: row.dataset.hitLine, text: row.querySelector('.lv-hit-text').textContent, inside: at.top >= box.top && at.bottom <= box.bottom + 1, drawn: document.querySelectorAll('[data-hit-line]').length };`,
  );
  assert.equal(last.text, '[12:00:00] zarnmany 2-5000');
  assert.ok(last.inside && last.drawn < 150, JSON.stringify(last));
  await clickOn(page, `[data-hit-log="1767000120-e2"] [data-hit-line="${last.line}"]`);
  const focus = await inPage(page, `return (await until(() => document.querySelector('.lv-row-focus mark'), 'the opened line')).parentElement.textContent;`);
  assert.equal(focus, '[12:00:00] zarnmany 2-5000');
  await closeViewer();
});
