// Updates in the real window against an HTTPS stand-in on 127.0.0.1 (a CA made here that only
// the program under test trusts, packages signed by the real minisign): a check by hand finds
// the release, a package changed after signing is refused and leaves the program as it was,
// and the package the build's key signed replaces the program and starts it again.
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { chmodSync, copyFileSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { test } from 'node:test';
import { fileURLToPath } from 'node:url';
import { startPage } from './harness.mjs';
import { clickOn, inPage } from './webdriver.mjs';

const binary = process.env.ZARN_E2E_BINARY;
const standIn = join(dirname(fileURLToPath(import.meta.url)), '../peers/https_standin.py');
const missing = ['openssl', 'minisign', 'python3'].filter((tool) => spawnSync('which', [tool]).status !== 0);

function must(cmd, args) {
  const r = spawnSync(cmd, args, { encoding: 'utf8' });
  assert.equal(r.status, 0, `${cmd} ${args.join(' ')}: ${r.stderr}`);
}

async function waitFor(what, fn, ms = 60000) {
  for (const end = Date.now() + ms; Date.now() < end; await new Promise((r) => setTimeout(r, 50))) if (fn()) return;
  throw new Error('timed out waiting for ' + what);
}

test('a release is found, a changed package refused, and the signed one installed', { skip: missing.length > 0 && `no ${missing.join(', ')}` }, async () => {
  const dir = mkdtempSync(join(tmpdir(), 'zarn-updates-'));
  const at = (name) => join(dir, name);
  let server = null;
  try {
    must('openssl', ['req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:P-256', '-nodes', '-keyout', at('ca.key'), '-out', at('ca.pem'), '-days', '2', '-subj', '/CN=zarn e2e ca']);
    writeFileSync(at('ext'), 'subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\n');
    must('openssl', ['req', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:P-256', '-nodes', '-keyout', at('server.key'), '-out', at('server.csr'), '-subj', '/CN=127.0.0.1']);
    must('openssl', ['x509', '-req', '-in', at('server.csr'), '-CA', at('ca.pem'), '-CAkey', at('ca.key'), '-CAcreateserial', '-out', at('server.pem'), '-days', '2', '-extfile', at('ext')]);
    must('minisign', ['-G', '-W', '-p', at('ours.pub'), '-s', at('ours.sec')]);
    mkdirSync(at('www/updates'), { recursive: true });
    server = spawn('python3', [standIn, at('www'), at('server.pem'), at('server.key'), at('port')], { stdio: 'ignore' });
    await waitFor('the stand-in', () => existsSync(at('port')));
    const base = `https://127.0.0.1:${readFileSync(at('port'), 'utf8')}`;
    // The trusted comment vouches for the release the feed offers.
    const publish = (pkg) => {
      writeFileSync(at('www/pkg'), pkg);
      must('minisign', ['-S', '-s', at('ours.sec'), '-m', at('www/pkg'), '-x', at('pkg.sig'), '-t', 'timestamp:1 file:pkg version:0.3.0 platform:linux-x86_64']);
      const feed = { version: '0.3.0', notes: 'Швидше', pub_date: '2025-06-01T09:05:00Z', platforms: { 'linux-x86_64': { url: `${base}/pkg`, signature: readFileSync(at('pkg.sig'), 'utf8') } } };
      writeFileSync(at('www/updates/latest.json'), JSON.stringify(feed));
    };

    // The program runs from a copy of its own, which the install may replace.
    mkdirSync(at('bin'));
    const exe = at('bin/zarn-e2e');
    copyFileSync(binary, exe);
    chmodSync(exe, 0o755);
    const original = readFileSync(exe);
    const marker = at('restarted');
    const good = `#!/bin/sh\necho restarted > '${marker}'\nexec '${binary}' "$@"\n`;
    publish(good);
    writeFileSync(at('www/pkg'), good.replace('restarted >', 'evil >'));

    const env = { ZARN_TEST_UPDATE_FEED: `${base}/updates/latest.json`, ZARN_TEST_UPDATE_PUBKEY: readFileSync(at('ours.pub'), 'utf8'), ZARN_TEST_CA_FILE: at('ca.pem') };
    const page = await startPage(exe, { env, ready: '.hs-search input' });
    try {
      await clickOn(page, 'button', 'Налаштування (Ctrl+,)');
      await clickOn(page, '.settings-nav-item', 'Про програму');
      const status = () => inPage(page, `return q('.up-status')?.textContent ?? '';`);
      assert.equal(await status(), 'Ще не перевіряли');
      const hint = await inPage(page, `return q('.setting-hint')?.textContent ?? '';`);
      assert.match(hint, /Це запит до 127\.0\.0\.1: сервер бачить/);

      await clickOn(page, '.settings-content button', 'Перевірити оновлення');
      await inPage(page, `await until(() => q('.up-status', 'Доступна версія 0.3.0'), 'the release'); return null;`);
      assert.ok(await inPage(page, `return !!q('.strip-button', 'Оновлення 0.3.0');`), 'the tab bar offers the release');

      // Changed after signing: refused, the program as it was, the release given up.
      await clickOn(page, '.settings-content button', 'Оновити…');
      await inPage(page, `await until(() => q('.z-dialog-title', 'Оновлення Zarn'), 'the dialog'); return null;`);
      assert.match(await inPage(page, `return q('.up-notes')?.textContent;`), /Швидше/);
      await clickOn(page, '.z-dialog button', 'Оновити й перезапустити');
      await inPage(page, `await until(() => q('.up-status .up-error'), 'the refusal'); return null;`);
      assert.equal(await status(), 'Не вдалося встановити оновлення: the signature does not match the package');
      assert.ok(await inPage(page, `return !q('.strip-button', 'Оновлення 0.3.0') && !q('.z-dialog-title', 'Оновлення Zarn');`));
      assert.deepEqual(readFileSync(exe), original);
      assert.ok(!existsSync(marker));

      // Signed by the build's key: the program is replaced and starts again.
      publish(good);
      await clickOn(page, '.settings-content button', 'Перевірити оновлення');
      // The dialog was left open by the failed install: the release found again shows in it at once.
      await inPage(page, `await until(() => q('.z-dialog-title', 'Оновлення Zarn'), 'the dialog again'); return null;`);
      // Pressed after the script has answered: the program may be gone before a WebDriver click
      // returns. On a loaded machine even this answer can lose the race with the restart, so a
      // lost answer is left to the check below, which sees whether the new program started.
      await inPage(page, `const b = q('.z-dialog button', 'Оновити й перезапустити'); if (!b) throw new Error('no install button'); setTimeout(() => b.click(), 100); return null;`).catch((e) => {
        if (/no install button/.test(String(e))) throw e;
      });
      await waitFor('the new program', () => existsSync(marker));
      assert.equal(readFileSync(exe, 'utf8'), good);
    } finally {
      await page.stop().catch(() => undefined);
    }
  } finally {
    server?.kill();
    rmSync(dir, { recursive: true, force: true });
  }
});
