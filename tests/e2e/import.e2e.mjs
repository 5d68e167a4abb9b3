// The host import wizard in the real window against the real back end: a home with two hosts
// in ~/.ssh/config, one PuTTY session and a Tailscale command line with one online peer; one
// of the config hosts is already saved. The wizard lists the three sources, leaves the saved
// one unticked, imports the rest with the user typed for Tailscale, and saves the CSV template
// and reads a table through the system's file dialogs. Then the config names that saved host as
// the jump host of another and as the hop of a proxy command. A cloud account it cannot reach
// is said to be out of reach.
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { importRows, startPage } from './harness.mjs';
import { clickOn, inPage } from './webdriver.mjs';

const binary = process.env.ZARN_E2E_BINARY;

let home;
let page;

const PEERS = {
  BackendState: 'Running',
  Peer: { a: { HostName: 'pi', DNSName: 'pi.tail.invalid.', TailscaleIPs: ['127.0.0.9'], Online: true, OS: 'linux' } },
};

before(async () => {
  home = mkdtempSync(join(tmpdir(), 'zarn-e2e-import-'));
  mkdirSync(join(home, '.ssh'), { mode: 0o700 });
  writeFileSync(
    join(home, '.ssh', 'config'),
    'Host alpha\n  HostName alpha.invalid\n  User deploy\n\nHost beta\n  HostName beta.invalid\n  User ops\n  Port 2222\n',
  );
  mkdirSync(join(home, '.putty', 'sessions'), { recursive: true });
  writeFileSync(join(home, '.putty', 'sessions', 'gamma'), 'HostName=gamma.invalid\nProtocol=ssh\nUserName=admin\n');
  // The Tailscale command line: only the shell's own echo, so nothing else on PATH is needed.
  const bin = join(home, 'bin');
  mkdirSync(bin);
  writeFileSync(join(bin, 'tailscale'), `#!/bin/sh\necho '${JSON.stringify(PEERS)}'\n`, { mode: 0o755 });

  page = await startPage(binary, { home, env: { PATH: `${bin}:${process.env.PATH}` }, ready: '.hs-search input' });
  await inPage(
    page,
    `await z.invoke('save_host', { input: { name: 'alpha-saved', hostname: 'alpha.invalid', port: 22, username: 'deploy', color: '#7aa2f7', auth_type: 'password' } });
     await t.reloadHosts();
     return null;`,
  );
});

after(async () => {
  await page?.stop();
  rmSync(home, { recursive: true, force: true });
});

// The wizard's own footer; the settings window may lie under it with a footer of its own.
const IMPORT = '.z-dialog:has([data-testid="file-import"]) .z-dialog-foot .z-btn-primary';
const blocks = () => inPage(page, `return [...document.querySelectorAll('[data-import-source]')].map((b) => b.dataset.importSource);`);
const rowsOf = async (source) => (await importRows(page, source)).map(({ text, ...row }) => ({ ...row, known: text.includes('вже є') }));
const waitToast = (text) => inPage(page, `await until(() => t.toasts().find((x) => x.startsWith(args[0])), 'the toast ' + args[0]); return t.toasts().find((x) => x.startsWith(args[0]));`, text);
const answerDialog = (title, path) =>
  inPage(page, `return await until(() => z.invoke('test_file_dialog_answer', { title: args[0], path: args[1] }), 'the dialog ' + args[0]);`, title, path);

test('the palette opens the wizard; the three sources are listed, the saved host stays unticked, and the rest are imported with the typed user', async () => {
  await clickOn(page, '.host-sidebar .hs-search-hint');
  // The palette's search narrows the list to the entry, as a user finds it.
  await inPage(page, `await until(() => document.activeElement === q('input.zp-search'), 'the palette search'); return null;`);
  await page.keys('tailscale');
  await inPage(page, `await until(() => document.querySelectorAll('.zp-entry').length === 1, 'one entry'); return null;`);
  await clickOn(page, '.zp-entry', 'Імпорт з PuTTY / SSH config / Tailscale / хмари…');
  await inPage(page, `await until(() => document.querySelectorAll('[data-import-source]').length === 3, 'the scan: ' + q('.z-dialog')?.textContent); return null;`);
  assert.deepEqual(await blocks(), ['ssh_config', 'putty', 'tailscale']);
  assert.equal(await inPage(page, `return q('[data-import-source="ssh_config"] .iw-block-title').textContent;`), 'SSH CONFIG · 2');
  assert.ok((await inPage(page, `return q('[data-import-source="ssh_config"]').textContent;`)).includes(join(home, '.ssh', 'config')));
  assert.deepEqual(await rowsOf('ssh_config'), [
    { name: 'alpha', ticked: false, address: 'deploy@alpha.invalid', known: true },
    { name: 'beta', ticked: true, address: 'ops@beta.invalid:2222', known: false },
  ]);
  assert.deepEqual(await rowsOf('putty'), [{ name: 'gamma', ticked: true, address: 'admin@gamma.invalid', known: false }]);
  const [peer] = await rowsOf('tailscale');
  assert.equal(peer.ticked, true);
  assert.match(peer.address, /^root@/);

  // " ubuntu " typed into the Tailscale box: the row shows, and the import sends, ubuntu.
  await clickOn(page, '[data-import-source="tailscale"] input[aria-label="Користувач для пристроїв Tailscale"]');
  await page.chord('\uE009', 'a');
  await page.keys(' ubuntu ');
  await inPage(page, `await until(() => q('[data-import-source="tailscale"] [data-address]').textContent.startsWith('ubuntu@'), 'the typed user'); return null;`);

  assert.equal(await inPage(page, `return q('${IMPORT}').textContent;`), ' Імпортувати 3');
  await clickOn(page, IMPORT);
  assert.equal(await waitToast('Імпортовано хостів'), 'Імпортовано хостів: 3');
  await inPage(page, `await until(() => !q('.z-dialog'), 'the wizard to close'); return null;`);
  const names = await inPage(
    page,
    `await until(() => document.querySelectorAll('.host-sidebar [data-host-id]').length === 4, 'four hosts in the sidebar');
     return [...document.querySelectorAll('.host-sidebar [data-host-id] .hr-name')].map((e) => e.textContent).sort();`,
  );
  assert.deepEqual(names, ['alpha-saved', 'beta', 'gamma', 'pi']);
  const saved = await inPage(page, `return (await z.invoke('list_hosts', {})).map((h) => [h.name, h.username, h.port]).sort();`);
  assert.deepEqual(saved.find(([n]) => n === 'pi').slice(1), ['ubuntu', 22]);
  assert.deepEqual(saved.find(([n]) => n === 'beta').slice(1), ['ops', 2222]);
});

test('from the connection settings: the CSV template through the save dialog, a refused path, and a table read through the open dialog', async () => {
  await clickOn(page, '.host-sidebar button[aria-label="Налаштування (Ctrl+,)"]');
  await clickOn(page, '.settings-nav-item', 'Підключення');
  // The section is the page's last: scrolled to, as a user scrolls down to it, and clicked once
  // the parts above it that load from the back end have stopped moving it.
  await inPage(
    page,
    `const button = () => q('[data-section="connections"] button', 'Імпортувати…');
     (await until(button, 'the import button')).scrollIntoView({ block: 'center' });
     let last = '';
     await until(async () => {
       const now = JSON.stringify(rect(button()));
       const still = now === last;
       last = now;
       await new Promise((r) => setTimeout(r, 250));
       return still;
     }, 'the import button to stay in place');
     button().scrollIntoView({ block: 'center' });
     return null;`,
  );
  await clickOn(page, '[data-section="connections"] button', 'Імпортувати…');
  await inPage(page, `await until(() => q('.z-dialog [data-testid="file-import"]'), 'the wizard to open'); return null;`);
  await inPage(page, `await until(() => document.querySelectorAll('[data-import-source]').length === 3, 'the scan: ' + q('.z-dialog')?.textContent); return null;`);

  const template = join(home, 'zarn-hosts.csv');
  await clickOn(page, '[data-testid="csv-import"] button', 'Шаблон CSV…');
  assert.equal(await answerDialog('Зберегти шаблон CSV', template), true);
  assert.equal(await waitToast('Шаблон збережено'), `Шаблон збережено: ${template}`);
  const bytes = readFileSync(template);
  assert.deepEqual([...bytes.subarray(0, 3)], [0xef, 0xbb, 0xbf]);
  assert.ok(bytes.subarray(3).toString('utf8').startsWith('name,address,port,user,group,tags,protocol,key\n'));

  // A folder that takes no new files, even for root.
  await clickOn(page, '[data-testid="csv-import"] button', 'Шаблон CSV…');
  assert.equal(await answerDialog('Зберегти шаблон CSV', '/proc/zarn-hosts.csv'), true);
  assert.match(await waitToast('Не вдалося зберегти: '), /^Не вдалося зберегти: .+/);
  assert.equal(await inPage(page, `return document.querySelectorAll('[data-import-source]').length;`), 3);

  const table = join(home, 'hosts.csv');
  writeFileSync(table, 'name,address,port,user\ndelta,delta.invalid,2200,dev\n');
  await clickOn(page, '[data-testid="file-import"] button', 'Вибрати файл…');
  assert.equal(await answerDialog('Файл з хостами для імпорту', table), true);
  assert.equal(await waitToast('Знайдено хостів'), 'Знайдено хостів: 1');
  assert.deepEqual(await blocks(), ['ssh_config', 'putty', 'tailscale', 'csv']);
  assert.deepEqual(await rowsOf('csv'), [{ name: 'delta', ticked: true, address: 'dev@delta.invalid:2200', known: false }]);
  // Everything from the scan is saved by now: only the table's host is ticked.
  assert.equal(await inPage(page, `return q('${IMPORT}').textContent;`), ' Імпортувати 1');
  await clickOn(page, '.z-dialog-foot button', 'Скасувати');
  await inPage(page, `await until(() => !q('[data-import-source]'), 'the wizard to close'); return null;`);
});

test('a config host behind the saved one comes in with it as its jump host, and one with a proxy command with that command', async () => {
  writeFileSync(
    join(home, '.ssh', 'config'),
    'Host alpha\n  HostName alpha.invalid\n  User deploy\n\n' +
      'Host web\n  HostName web.invalid\n  User ops\n  ProxyJump alpha\n\n' +
      'Host tunnel\n  HostName tunnel.invalid\n  User ops\n  ProxyCommand ssh -W %h:%p alpha\n',
  );
  // The settings window of the test before is still open at its import section.
  await clickOn(page, '[data-section="connections"] button', 'Імпортувати…');
  await inPage(page, `await until(() => q('[data-import-source="ssh_config"] .iw-block-title')?.textContent === 'SSH CONFIG · 3', 'the scan: ' + q('.z-dialog')?.textContent); return null;`);
  assert.deepEqual(await rowsOf('ssh_config'), [
    { name: 'alpha', ticked: false, address: 'deploy@alpha.invalid', known: true },
    { name: 'web', ticked: true, address: 'ops@web.invalid · через alpha', known: false },
    { name: 'tunnel', ticked: true, address: 'ops@tunnel.invalid · через команду ssh -W %h:%p alpha', known: false },
  ]);
  // Everything else the scan finds was imported by the first test.
  assert.equal(await inPage(page, `return q('${IMPORT}').textContent;`), ' Імпортувати 2');
  await clickOn(page, IMPORT);
  assert.equal(await waitToast('Імпортовано хостів: 2'), 'Імпортовано хостів: 2');
  await inPage(page, `await until(() => !q('[data-import-source]'), 'the wizard to close'); return null;`);
  const saved = await inPage(page, `return Object.fromEntries((await z.invoke('list_hosts', {})).map((h) => [h.name, h]));`);
  assert.equal(saved.web.jump_host_id, saved['alpha-saved'].id);
  assert.equal(saved.web.proxy, null);
  assert.equal(saved.tunnel.jump_host_id, null);
  assert.deepEqual([saved.tunnel.proxy?.type, saved.tunnel.proxy?.command], ['command', 'ssh -W %h:%p alpha']);
});

test('a cloud account this computer cannot reach says so in Ukrainian', async () => {
  // The settings window is still open at its import section; this build dials only loopback,
  // as a computer without a network reaches no provider.
  await clickOn(page, '[data-section="connections"] button', 'Імпортувати…');
  await inPage(page, `await until(() => q('[data-import-source="ssh_config"]'), 'the scan: ' + q('.z-dialog')?.textContent); return null;`);
  await clickOn(page, '[data-testid="cloud-import"] [data-provider="hetzner"]');
  await inPage(page, `await until(() => q('[data-testid="cloud-import"] input[aria-label="API-токен"]'), 'the token box: ' + q('[data-testid="cloud-import"]')?.outerHTML); return null;`);
  await clickOn(page, '[data-testid="cloud-import"] input[aria-label="API-токен"]');
  await page.keys('hz-offline-token\uE007');
  const said = await inPage(page, `return (await until(() => q('[data-testid="cloud-import"] [role="alert"]'), 'the error box')).textContent;`);
  assert.equal(said, "Hetzner: немає зв'язку з інтернетом — перевірте мережу й спробуйте ще раз");
});
