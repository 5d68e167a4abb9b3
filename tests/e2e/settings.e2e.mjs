// The settings window in the real window, opened as a user opens it: its sections' icons drawn
// by the page, a theme chosen under "Вигляд" reaches every open terminal at once, "Про програму"
// of a build without an update feed says it cannot check, and a PIN lock set up under "Безпека"
// locks the next start of the program. In English, what the back end answers reads in English in
// every area.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { test } from 'node:test';
import { onDisplay, startPage } from './harness.mjs';
import { clickOn, inPage, start } from './webdriver.mjs';

const binary = process.env.ZARN_E2E_BINARY;
const missing = ['xdotool'].filter((tool) => spawnSync('which', [tool]).status !== 0);

test('a theme for every terminal, and a lock for the next start', { skip: missing.length > 0 && `no ${missing.join(', ')}` }, async () => {
  const home = mkdtempSync(join(tmpdir(), 'zarn-settings-'));
  try {
    const page = await startPage(binary, { wm: true, home, ready: '.hs-search input' });
    try {
      const win = onDisplay(page, 'xdotool', ['search', '--name', '^Zarn$']).trim().split('\n')[0];
      onDisplay(page, 'xdotool', ['windowactivate', '--sync', win]);
      for (let i = 1; i <= 2; i++) {
        onDisplay(page, 'xdotool', ['key', 'ctrl+shift+grave']);
        await inPage(page, `await until(() => t.tabs().length === args[0] && t.tabs().every((x) => x.status === 'connected'), 'tab ' + args[0]); return null;`, i);
      }
      const ids = await inPage(page, `return t.tabs().map((x) => x.id);`);
      const backgrounds = () => inPage(page, `return args[0].map((id) => t.terminal(id).background);`, ids);
      assert.deepEqual(await backgrounds(), ['#1a1b26', '#1a1b26']);

      // Ctrl+, opens the window on "Вигляд"; a light theme applies to both terminals.
      onDisplay(page, 'xdotool', ['key', 'ctrl+comma']);
      await inPage(page, `await until(() => q('[data-settings-window] [data-section="appearance"]'), 'the settings window'); return null;`);
      // Each section's icon is drawn by the page, not taken from a system font.
      const icons = await inPage(
        page,
        `return [...document.querySelectorAll('.settings-nav-item')].map((b) => {
           const r = b.querySelector('.settings-nav-icon svg')?.getBoundingClientRect();
           return [b.textContent, !!r && r.width > 0 && r.height > 0];
         });`,
      );
      assert.deepEqual(icons, [['Вигляд', true], ['Термінал', true], ['Підключення', true], ['Безпека', true], ['Про програму', true]]);
      assert.equal(await inPage(page, `return /[\u26bf\u24d8\u29c9]|\u{1f5d1}|\u{1f465}/u.test(document.body.innerHTML);`), false);
      await clickOn(page, '[data-theme="catppuccin-latte"]');
      await inPage(page, `await until(() => args[0].every((id) => t.terminal(id).background === '#eff1f5'), 'the theme in every terminal'); return null;`, ids);

      // "Про програму": a build without an update feed says it cannot check, never that it is
      // up to date, and offers no check.
      await inPage(page, `[...document.querySelectorAll('.settings-nav-item')].find((b) => b.textContent.includes('Про програму')).click(); return null;`);
      const updates = await inPage(page, `const s = await until(() => q('.up-status'), 'the update status'); return [s.textContent, q('.up-status-row button').disabled];`);
      assert.deepEqual(updates, ['Ця збірка не може перевіряти оновлення: у ній не вказано, звідки їх брати', true]);

      // "Безпека": a PIN lock, set up with the keyboard.
      await clickOn(page, '.settings-nav-item', 'Безпека');
      await inPage(page, `(await until(() => q('.lock-settings [role="switch"]'), 'the lock switch')).click(); return null;`);
      await inPage(page, `(await until(() => q('.lock-settings input[placeholder="Новий PIN (4–12 цифр)"]'), 'the PIN field')).focus(); return null;`);
      await page.keys('2580');
      await inPage(page, `q('.lock-settings input[placeholder="Повторіть"]').focus(); return null;`);
      await page.keys('2580');
      await inPage(page, `(await until(() => q('.lock-settings button', 'Зберегти'), 'the save button')).click(); return null;`);
      await inPage(page, `await until(() => t.toasts().includes('Блокування ввімкнено'), 'the lock on'); return null;`);
      await clickOn(page, '.z-dialog button', 'Готово');
      await inPage(page, `await until(() => !q('[data-settings-window]'), 'the window closed'); return null;`);
    } finally {
      await page.stop();
    }

    // The next start opens on the lock screen.
    const again = await start(binary, { home });
    try {
      await inPage(again, `await until(() => q('.lock-screen'), 'the lock screen at start'); return null;`);
    } finally {
      await again.stop();
    }
  } finally {
    rmSync(home, { recursive: true, force: true });
  }
});

// One refused call of each area, made as the page makes it, and worded as the page words it.
const REFUSALS = [
  ['hosts', `return z.invoke('save_snippet', { id: null, name: ' ', command: 'ls' });`, 'Enter a name for the snippet'],
  ['ssh', `return z.invoke('ssh_connect', { hostId: telnet.id, cols: 80, rows: 24, secret: null, remember: false, attachName: null, filesOnly: null, container: null, agent: null, onData: z.channel(() => {}), onEvent: z.channel(() => {}) });`, 'This is not an SSH host (a serial port or Telnet)'],
  ['sftp', `return z.invoke('sftp_list', { sessionId: 'ssh-none', path: '/' });`, 'Not found: session'],
  ['tunnels', `return z.invoke('save_tunnel', { tunnel: { id: '', host_id: telnet.id, name: 'web', kind: 'local', local_port: 8080, remote_host: 'localhost', remote_port: 80, local_host: 'localhost', auto_start: false } });`, 'Tunnels work only over SSH'],
  ['telnet', `return z.invoke('telnet_open', { hostId: ssh.id, cols: 80, rows: 24, onData: z.channel(() => {}), onEvent: z.channel(() => {}) });`, 'This is not a Telnet host'],
  ['serial', `return z.invoke('serial_open', { hostId: telnet.id, onData: z.channel(() => {}), onEvent: z.channel(() => {}) });`, 'This is not a serial port'],
  ['keys', `return z.invoke('host_ca_add', { key: 'x'.repeat(20000), patterns: '*.invalid' });`, 'The key is too large'],
  ['backup', `return z.invoke('backup_inspect', { path: args[0] + '/none.zarnbackup', passphrase: 'x' });`, 'File not found'],
  ['logs', `return z.invoke('logs_read', { id: '../x' });`, 'Invalid log'],
  ['import', `return z.invoke('import_file', { path: args[0] + '/notes.txt' });`, 'Unknown format. Supported: a CSV table, MobaXterm (.mxtsessions, MobaXterm.ini), WinSCP.ini, a SecureCRT session (.ini), an Ansible inventory (INI or YAML)'],
  ['automation', `return z.invoke('multi_exec', { runId: 'run-1', hostIds: [ssh.id], command: ' ', timeoutSecs: 5, onEvent: z.channel(() => {}) });`, 'Enter a command'],
];

test('in English, a refusal of each area reads in English', async () => {
  const home = mkdtempSync(join(tmpdir(), 'zarn-english-'));
  writeFileSync(join(home, 'notes.txt'), 'not a host list\n');
  try {
    const page = await start(binary, { home });
    try {
      await page.reload("localStorage.setItem('zarn-lang', 'en');");
      const said = await inPage(
        page,
        `await until(() => window.__zarnTest && document.documentElement.lang === 'en', 'the page in English'); t = window.__zarnTest;
         const ssh = await z.invoke('save_host', { input: { name: 'en-ssh', hostname: '127.0.0.1', port: 22, username: 'root', color: '#7aa2f7', auth_type: 'password' } });
         const telnet = await z.invoke('save_host', { input: { name: 'en-telnet', kind: 'telnet', hostname: '127.0.0.1', port: 23, username: '', color: '#7aa2f7', auth_type: 'password' } });
         const out = {};
         ${REFUSALS.map(([area, call]) => `try { await (async () => { ${call} })(); out.${area} = 'no refusal'; } catch (e) { out.${area} = t.errorText(e); }`).join('\n')}
         return out;`,
        home,
      );
      for (const [area, , english] of REFUSALS) {
        assert.equal(said[area], english, area);
      }
    } finally {
      await page.stop();
    }
  } finally {
    rmSync(home, { recursive: true, force: true });
  }
});
