// One command on several hosts in the real window against the harness sshd on 127.0.0.1: the
// group's sidebar button opens the dialog with the group's three hosts, "uname -n" runs on all
// of them with exit 0 and this machine's name as output, and a command the guard flags asks
// before anything runs. The palette opens the same dialog with nothing picked.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { after, before, test } from 'node:test';
import { startPage, startSshd } from './harness.mjs';
import { clickOn, inPage } from './webdriver.mjs';

const binary = process.env.ZARN_E2E_BINARY;
const sshdBinary = process.env.ZARN_TEST_SSHD;
const CTRL = '\uE009';
const ENTER = '\uE007';

let sshd;
let page;

before(async () => {
  sshd = await startSshd(sshdBinary);
  if (sshd.unavailable) return;
  page = await startPage(binary);
});

after(async () => {
  await page?.stop();
  sshd?.stop();
});

// Three hosts of one group, all of them the harness sshd; its key is trusted once in a tab, as
// a user would before running commands without a terminal.
async function saveFleet() {
  return inPage(
    page,
    `const group = await z.invoke('save_group', { id: null, name: 'fleet' });
     const ids = [];
     for (const name of ['node-a', 'node-b', 'node-c']) {
       const saved = await z.invoke('save_host', { input: { name, hostname: '127.0.0.1', port: args[0], username: args[1], color: '#7aa2f7', auth_type: 'key', key_path: args[2], group_id: group.id } });
       ids.push(saved.id);
     }
     await t.reloadHosts();
     const tab = t.openHostTab(ids[0]);
     await until(() => t.prompts()[0]?.type === 'hostkey', 'the host-key question');
     t.answerPrompt(true);
     await until(() => t.tabs().find((x) => x.id === tab && x.status === 'connected'), 'the connected tab');
     return ids;`,
    sshd.port,
    sshd.user,
    sshd.client_key,
  );
}

const rows = () =>
  inPage(
    page,
    `return [...document.querySelectorAll('.z-dialog [data-run-host]')].map((r) => [r.querySelector('.mx-result-name').textContent, r.querySelector('.mx-status').textContent]);`,
  );

async function typeCommand(text) {
  await inPage(page, `const box = await until(() => document.querySelector('.mx-command'), 'the command box'); box.focus(); box.select(); return null;`);
  await page.keys(text);
}

test('the group button runs a command on its three hosts; a flagged command asks first', async (t) => {
  if (sshd.unavailable) return t.skip(sshd.unavailable);
  const ids = await saveFleet();

  await clickOn(page, '.hs-group-head .hs-tool', 'Команда на всіх хостах групи');
  const opened = await inPage(
    page,
    `const d = await until(() => document.querySelector('.mx-body')?.closest('.z-dialog'), 'the dialog');
     return { title: d.querySelector('.z-dialog-title').textContent, picked: d.querySelector('.mx-picked span').textContent,
              ticked: [...d.querySelectorAll('.mx-host input:checked')].map((i) => i.closest('.mx-host').dataset.host) };`,
  );
  assert.deepEqual(opened, { title: 'Команда на кількох хостах', picked: 'Вибрано: 3', ticked: ids });

  await typeCommand('uname -n');
  await page.chord(CTRL, ENTER);
  await inPage(page, `await until(() => q('.z-dialog .mx-summary span', 'Готово 3 з 3') && !document.querySelector('.mx-summary .z-spinner'), 'the finished run', 60000); return null;`);
  assert.deepEqual(await rows(), [
    ['node-a', 'код 0'],
    ['node-b', 'код 0'],
    ['node-c', 'код 0'],
  ]);
  const [x, y] = await inPage(page, `return rect(document.querySelector('.z-dialog [data-run-host] .mx-result-head'));`);
  await page.click(x, y);
  const output = await inPage(page, `return (await until(() => document.querySelector('.z-dialog .mx-output'), 'the output')).textContent;`);
  assert.equal(output, execFileSync('uname', ['-n'], { encoding: 'utf8' }));

  // Spelled as the shell reads it, with the recursion as a capital short option.
  await typeCommand('sudo "rm" -R /tmp/x');
  await inPage(page, `await until(() => q('.z-dialog .mx-danger div', 'Видаляє файли — перевірте шлях'), 'the danger warning'); return null;`);
  await clickOn(page, '.z-dialog-foot button', 'Виконати на 3');
  const asked = await inPage(page, `return await until(() => t.prompts()[0], 'the question');`);
  assert.equal(asked.type, 'confirm');
  assert.equal(asked.title, 'Небезпечна команда на 3 хостах');
  assert.equal(asked.message, '• Видаляє файли — перевірте шлях\n\nsudo "rm" -R /tmp/x');
  await clickOn(page, '.z-dialog button', 'Скасувати');
  await inPage(page, `await until(() => t.prompts().length === 0, 'the question to close'); return null;`);
  // Refused: the previous run's results stay and nothing was started.
  assert.equal(await inPage(page, `return document.querySelector('.z-dialog .mx-summary').textContent;`), 'Готово 3 з 3успішно: 3');
  assert.deepEqual((await rows()).map((r) => r[1]), ['код 0', 'код 0', 'код 0']);
});

test('the palette opens the dialog with no host picked', async (t) => {
  if (sshd.unavailable) return t.skip(sshd.unavailable);
  for (let i = 0; i < 3 && (await inPage(page, `return !!document.querySelector('.z-dialog');`)); i++) await page.keys('\uE00C');
  await clickOn(page, 'button[title="Нове підключення (Ctrl+Shift+T)"]');
  await inPage(page, `await until(() => document.activeElement?.classList.contains('zp-search'), 'the palette'); return null;`);
  await page.keys('multi exec');
  await clickOn(page, '[data-key="action:multi-exec"]');
  const opened = await inPage(
    page,
    `const d = await until(() => document.querySelector('.mx-body')?.closest('.z-dialog'), 'the dialog');
     return { title: d.querySelector('.z-dialog-title').textContent, ticked: d.querySelectorAll('.mx-host input:checked').length, palette: !!document.querySelector('.zp-search') };`,
  );
  assert.deepEqual(opened, { title: 'Команда на кількох хостах', ticked: 0, palette: false });
});
