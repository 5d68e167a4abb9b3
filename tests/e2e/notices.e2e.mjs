// Command notices in the real window against the harness sshd on 127.0.0.1: a command that
// finishes in a tab the user has left marks that tab with its notice, and the window's page
// may show system notifications without asking. Local tabs track their commands the same way.
import assert from 'node:assert/strict';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { startPage, startSshd } from './harness.mjs';
import { clickOn, inPage, terminalText } from './webdriver.mjs';

const binary = process.env.ZARN_E2E_BINARY;
const sshdBinary = process.env.ZARN_TEST_SSHD;

let peer;
let page;

before(async () => {
  peer = await startSshd(sshdBinary);
  if (peer.unavailable) return;
  page = await startPage(binary);
});

after(async () => {
  await page?.stop();
  peer?.stop();
});

// A saved host for the sshd and its connected tab, whose shell shows the prompt "notice$ ", or
// with `login` the login shell's own prompt. A line typed at the login prompt is a run that the
// new prompt never ends, so a tab whose commands are followed keeps its login shell.
async function openShell(name, login = false) {
  return inPage(
    page,
    `const saved = await z.invoke('save_host', { input: { name: args[0], hostname: '127.0.0.1', port: args[1], username: args[2], color: '#7aa2f7', auth_type: 'key', key_path: args[3] } });
     await t.reloadHosts();
     const id = t.openHostTab(saved.id);
     await until(() => t.prompts()[0]?.type === 'hostkey' || t.tabs().find((x) => x.id === id && x.status === 'connected'), 'the tab or the key');
     if (t.prompts()[0]?.type === 'hostkey') t.answerPrompt(true);
     await until(() => t.tabs().find((x) => x.id === id && x.status === 'connected'), 'the connected tab');
     if (args[4]) {
       await until(() => /[$#]$/.test(t.terminal(id).text), 'the login prompt');
       return id;
     }
     // Enter on its own, as a user's key: the command line is read at Enter.
     t.type(id, "exec env PS1='notice$ ' sh");
     t.type(id, '\\r');
     await until(() => /notice\\$$/.test(t.terminal(id).text), 'the prompt');
     return id;`,
    name,
    peer.port,
    peer.user,
    peer.client_key,
    login,
  );
}

test('the page may show system notifications', async (t) => {
  if (peer.unavailable) return t.skip(peer.unavailable);
  // Asked from a real click, as the page's own questions come from what the user did.
  await inPage(
    page,
    `const b = document.createElement('button');
     b.id = 'zarn-e2e-ask';
     b.textContent = 'ask';
     b.style.cssText = 'position:fixed;left:300px;top:300px;z-index:99999';
     b.onclick = () => Notification.requestPermission().then((r) => (window.__asked = r));
     document.body.append(b);
     return null;`,
  );
  await clickOn(page, '#zarn-e2e-ask');
  const answer = await inPage(page, `document.getElementById('zarn-e2e-ask').remove(); return [Notification.permission, await until(() => window.__asked, 'the answer')];`);
  assert.deepEqual(answer, ['granted', 'granted']);
});

test('a command that ends in a tab out of sight leaves its notice on the tab', async (t) => {
  if (peer.unavailable) return t.skip(peer.unavailable);
  await inPage(page, `t.setSettings({ notifyDone: true, notifyAfter: 1 }); return null;`);
  const first = await openShell('notice-a', true);
  const second = await openShell('notice-b');
  await inPage(
    page,
    `t.setActive(args[0]);
     t.type(args[0], 'sleep 3');
     await until(() => /[$#] sleep 3$/.test(t.terminal(args[0]).text), 'the typed command');
     t.type(args[0], '\\r');
     t.setActive(args[1]);
     return null;`,
    first,
    second,
  );
  const notice = await inPage(
    page,
    `const tab = () => [...document.querySelectorAll('[role=tab]')].find((e) => e.querySelector('.tab-name')?.textContent === 'notice-a');
     return await until(() => tab()?.querySelector('.tab-notice')?.getAttribute('title'), 'the notice', 30000);`,
  ).catch(async (e) => assert.fail(`${e.message}; the terminal: ${await terminalText(page, first)}`));
  assert.match(notice, /^«sleep 3» на notice-a завершено\nЗа [34] с$/);
  // Seen, it goes.
  await inPage(
    page,
    `t.setActive(args[0]);
     await until(() => !document.querySelector('[role=tab][aria-selected=true] .tab-notice'), 'the notice to go');
     return null;`,
    first,
  );
});

test('a local tab out of sight tells of its command too', async (t) => {
  if (peer.unavailable) return t.skip(peer.unavailable);
  await inPage(page, `t.setSettings({ notifyDone: true, notifyAfter: 1 }); return null;`);
  await clickOn(page, '.hs-local button');
  // The user's own login shell and prompt: a prompt set by a command would be that command's.
  const local = await inPage(
    page,
    `const before = new Set(t.tabs().map((x) => x.id));
     const fresh = () => t.tabs().find((x) => !before.has(x.id));
     const menu = await until(() => document.querySelector('.local-menu button') || fresh(), 'a tab or the menu');
     if (menu instanceof HTMLElement) menu.click();
     const id = (await until(() => fresh()?.status === 'connected' && fresh(), 'the local tab')).id;
     await until(() => /[$#%>]$/.test(t.terminal(id).text.trimEnd()), 'the prompt');
     return id;`,
  );
  const other = await openShell('notice-c');
  await inPage(
    page,
    `t.setActive(args[0]);
     t.type(args[0], 'sleep 3');
     await until(() => / sleep 3$/.test(t.terminal(args[0]).text), 'the typed command');
     t.type(args[0], '\\r');
     t.setActive(args[1]);
     return null;`,
    local,
    other,
  );
  const notice = await inPage(
    page,
    `const tab = () => [...document.querySelectorAll('[role=tab]')].find((e) => e.querySelector('.tab-icon')?.textContent === '›_');
     return await until(() => tab()?.querySelector('.tab-notice')?.getAttribute('title'), 'the notice', 30000);`,
  ).catch(async (e) => assert.fail(`${e.message}; the terminal: ${await terminalText(page, local)}`));
  assert.match(notice, /^«sleep 3» на \S.* завершено\nЗа [34] с$/);
});

test("the settings' bash line gives the notice its exit code", async (t) => {
  if (peer.unavailable) return t.skip(peer.unavailable);
  await inPage(page, `t.setSettings({ notifyDone: true, notifyAfter: 1 }); return null;`);
  // The line as the settings window shows it, put where the user would: at the end of the
  // server's shell start file.
  await clickOn(page, '.host-sidebar button[aria-label="Налаштування (Ctrl+,)"]');
  await clickOn(page, '.settings-nav-item', 'Термінал');
  await inPage(page, `(await until(() => q('.exit-code-lines button', args[0]), 'the fold-out')).scrollIntoView({ block: 'center' }); return null;`, "Точний код виходу (необов'язково)");
  await clickOn(page, '.exit-code-lines button', "Точний код виходу (необов'язково)");
  const line = await inPage(page, `return (await until(() => q('.exit-code-lines code[data-shell="bash"]'), 'the bash line')).textContent;`);
  await clickOn(page, '.z-dialog button', 'Готово');
  writeFileSync(join(peer.dir, 'home', '.zarnrc'), `PS1='mark$ '\n${line}\n`);
  const marked = await openShell('notice-d');
  const other = await openShell('notice-e');
  const started = inPage(
    page,
    `t.setActive(args[0]);
     t.type(args[0], 'exec bash --rcfile ~/.zarnrc');
     t.type(args[0], '\\r');
     await until(() => /mark\\$$/.test(t.terminal(args[0]).text), 'the marked prompt');
     t.type(args[0], "sh -c 'sleep 2; exit 2'");
     await until(() => /mark\\$ sh -c 'sleep 2; exit 2'$/.test(t.terminal(args[0]).text), 'the typed command');
     t.type(args[0], '\\r');
     t.setActive(args[1]);
     return null;`,
    marked,
    other,
  );
  await started.catch(async (e) => assert.fail(`${e.message}; the terminal: ${await terminalText(page, marked)}`));
  const notice = await inPage(
    page,
    `const tab = () => [...document.querySelectorAll('[role=tab]')].find((e) => e.querySelector('.tab-name')?.textContent === 'notice-d');
     return await until(() => tab()?.querySelector('.tab-notice')?.getAttribute('title'), 'the notice', 30000);`,
  ).catch(async (e) => assert.fail(`${e.message}; the terminal: ${await terminalText(page, marked)}`));
  assert.match(notice, /^«sh -c 'sleep 2; exit 2'» на notice-d завершено\nПомилка: код 2 · [23] с$/);
});
