// The settings window in the real window, opened as a user opens it: a theme chosen under
// "Вигляд" reaches every open terminal at once, and a PIN lock set up under "Безпека" locks the
// next start of the program.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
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
      await clickOn(page, '[data-theme="catppuccin-latte"]');
      await inPage(page, `await until(() => args[0].every((id) => t.terminal(id).background === '#eff1f5'), 'the theme in every terminal'); return null;`, ids);

      // "Безпека": a PIN lock, set up with the keyboard.
      await clickOn(page, '.settings-nav-item', '⚿Безпека');
      await inPage(page, `(await until(() => q('.lock-settings input[role="switch"]'), 'the lock switch')).click(); return null;`);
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
