// The import wizard's cloud panel in the real window against an HTTPS stand-in on 127.0.0.1
// that plays the Hetzner Cloud API (a CA made here that only the program under test trusts):
// a refused token shows its text in the form, the servers of an account are listed in two
// pages and imported, and the token typed is found neither in the page's storage nor in any
// file of the profile, the database included.
import assert from 'node:assert/strict';
import { existsSync, mkdtempSync, readdirSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { randomBytes } from 'node:crypto';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { httpsStandInMissing, importRows, startHttpsStandIn, startPage } from './harness.mjs';
import { clickOn, inPage, waitFor } from './webdriver.mjs';

const binary = process.env.ZARN_E2E_BINARY;
const missing = httpsStandInMissing();

// Made up for this run, so that finding it anywhere can only mean it was kept.
const TOKEN = `hz-e2e-${randomBytes(12).toString('hex')}`;
const PAGE = '/v1/servers?per_page=50&page=';

let home;
let standIn;
let page;
let at;

// The stand-in's answers from now on, and a fresh log of the requests.
function route(routes) {
  writeFileSync(at('www/routes.json'), JSON.stringify(routes));
  rmSync(at('www/requests.jsonl'), { force: true });
}
const requests = () =>
  existsSync(at('www/requests.jsonl'))
    ? readFileSync(at('www/requests.jsonl'), 'utf8').trim().split('\n').filter(Boolean).map((l) => JSON.parse(l))
    : [];

// Every file under `root` (the page's storage and the database among them).
function filesUnder(root) {
  return readdirSync(root, { withFileTypes: true }).flatMap((e) => {
    const path = join(e.parentPath ?? e.path, e.name);
    if (e.isDirectory()) return filesUnder(path);
    return e.isFile() ? [path] : [];
  });
}

before(async () => {
  if (missing) return;
  standIn = await startHttpsStandIn();
  at = standIn.at;
  const base = standIn.base;

  // A profile with nothing to scan: the wizard's list is the cloud's alone.
  home = mkdtempSync(join(tmpdir(), 'zarn-e2e-cloud-home-'));
  page = await startPage(binary, { home, env: { ZARN_TEST_CLOUD_BASE: base, ZARN_TEST_CA_FILE: standIn.ca }, ready: '.hs-search input' });
});

after(async () => {
  await page?.stop();
  standIn?.stop();
  if (home) rmSync(home, { recursive: true, force: true });
});

const IMPORT = '.z-dialog:has([data-testid="cloud-import"]) .z-dialog-foot .z-btn-primary';
const HETZNER = '[data-testid="cloud-import"] [data-provider="hetzner"]';
const TOKEN_BOX = '[data-testid="cloud-import"] input[aria-label="API-токен"]';
const rowsOf = async (source) => (await importRows(page, source)).map(({ text, ...row }) => ({ ...row, off: text.includes('вимкнено') }));

async function openWizard() {
  await clickOn(page, '.host-sidebar .hs-search-hint');
  await inPage(page, `await until(() => document.activeElement === q('input.zp-search'), 'the palette search'); return null;`);
  await page.keys('import');
  await clickOn(page, '.zp-entry', 'Імпорт з PuTTY / SSH config / Tailscale / хмари…');
  await inPage(page, `await until(() => q('[data-nothing-local]'), 'the scan: ' + q('.z-dialog')?.textContent); return null;`);
}

test('Hetzner servers are listed through the panel and imported, and the token typed is kept nowhere', { skip: missing ?? false }, async () => {
  await openWizard();
  await clickOn(page, HETZNER);
  assert.equal(await inPage(page, `return document.activeElement === q(args[0]);`, TOKEN_BOX), true, 'the token box takes the focus');
  assert.equal(await inPage(page, `return q(args[0]).type;`, TOKEN_BOX), 'password');
  await page.keys(TOKEN);

  // A token the account refuses: its text in the form, which keeps what was typed.
  route({ [`${PAGE}1`]: { body: '{"error":{"code":"unauthorized"}}', status: 401 } });
  await page.keys('\uE007');
  const refused = await inPage(page, `return (await until(() => q('[data-testid="cloud-import"] [role="alert"]'), 'the error box')).textContent;`);
  assert.equal(refused, 'Hetzner: токен не підходить або не має прав на читання');
  assert.equal(await inPage(page, `return q(args[0]).value;`, TOKEN_BOX), TOKEN);
  assert.deepEqual(requests().map((r) => r.authorization), [`Bearer ${TOKEN}`]);

  // Two pages: a running server and one switched off (listed, not ticked).
  const server = (name, status, net, more = {}) => ({ name, status, public_net: net, ...more });
  route({
    [`${PAGE}1`]: {
      body: JSON.stringify({
        servers: [server('web', 'running', { ipv4: { ip: '127.0.0.1' }, ipv6: null }, { image: { os_flavor: 'ubuntu' }, labels: { env: 'prod' } })],
        meta: { pagination: { next_page: 2 } },
      }),
    },
    [`${PAGE}2`]: { body: JSON.stringify({ servers: [server('cold', 'off', { ipv4: null, ipv6: { ip: '::/64' } })], meta: { pagination: { next_page: null } } }) },
  });
  await clickOn(page, '[data-testid="cloud-import"] button', 'Отримати сервери');
  await inPage(page, `await until(() => q('[data-import-source="hetzner"]'), 'the Hetzner block: ' + q('.z-dialog')?.textContent); return null;`);
  assert.deepEqual(
    requests().map((r) => [r.path, r.authorization, r.user_agent]),
    [1, 2].map((n) => [`${PAGE}${n}`, `Bearer ${TOKEN}`, 'Zarn/0.2.8']),
  );
  assert.equal(await inPage(page, `return q(args[0]).textContent;`, HETZNER), 'Hetzner Cloud ✓ 2');
  assert.equal(await inPage(page, `return !!q(args[0]) || !!q('[data-testid="cloud-import"] [role="alert"]');`, TOKEN_BOX), false, 'the form closed');
  assert.equal(await inPage(page, `return q('[data-import-source="hetzner"] .iw-block-title').textContent;`), 'HETZNER CLOUD · 2');
  const [web, cold] = await rowsOf('hetzner');
  assert.deepEqual([web.name, web.ticked, web.off], ['web', true, false]);
  assert.match(web.address, /^root@127\.0\.0\.1 · #/);
  assert.deepEqual(cold, { name: 'cold', ticked: false, address: 'root@::1', off: true });
  // Nothing was found on this computer, and the wizard still says so beside the cloud's rows.
  assert.equal(await inPage(page, `return !!q('[data-nothing-local]');`), true);

  assert.equal(await inPage(page, `return q('${IMPORT}').textContent;`), ' Імпортувати 1');
  await clickOn(page, IMPORT);
  await inPage(page, `await until(() => t.toasts().includes('Імпортовано хостів: 1'), 'the import: ' + t.toasts().join(' | ')); return null;`);
  await inPage(page, `await until(() => !q('.z-dialog'), 'the wizard to close'); return null;`);
  const saved = await inPage(page, `return (await z.invoke('list_hosts', {})).map((h) => [h.name, h.hostname, h.username, h.port]);`);
  assert.deepEqual(saved, [['web', '127.0.0.1', 'root', 22]]);

  // Opened again, the panel starts empty: no count, no token.
  await openWizard();
  assert.equal(await inPage(page, `return q(args[0]).textContent;`, HETZNER), 'Hetzner Cloud');
  await clickOn(page, HETZNER);
  assert.equal(await inPage(page, `return (await until(() => q(args[0]), 'the token box')).value;`, TOKEN_BOX), '');
  await clickOn(page, '.z-dialog-foot button', 'Скасувати');

  // The page's storage holds neither the token nor any part of it.
  const stored = await inPage(page, `return JSON.stringify([Object.entries(localStorage), Object.entries(sessionStorage), document.cookie]);`);
  assert.ok(stored.includes('zarn-lang'), stored);
  assert.ok(!stored.includes(TOKEN) && !stored.includes(TOKEN.slice(7)), stored);
  // Nor does any file of the profile: the database (with its journal) first, which does hold
  // the imported host.
  const files = filesUnder(home);
  const db = files.filter((f) => /zarn\.db(-wal|-journal)?$/.test(f));
  assert.ok(db.some((f) => f.endsWith('zarn.db')), files.join('\n'));
  assert.ok(db.some((f) => statSync(f).size > 0 && readFileSync(f).includes('127.0.0.1')), 'the imported host is in the database');
  const holding = files.filter((f) => readFileSync(f).includes(TOKEN.slice(7)));
  assert.deepEqual(holding, []);
});
