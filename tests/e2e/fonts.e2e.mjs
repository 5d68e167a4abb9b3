// A font of the user's own in the real window: a real WOFF2 (DejaVu Sans Mono, compressed by
// woff2_compress) whose file name ends in .ttf is imported through "Додати шрифт з файлу…" and
// the GTK file chooser, becomes the chosen font of an open local terminal and draws its glyphs
// there; deleting it brings back the first built-in font.
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import { copyFileSync, existsSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { test } from 'node:test';
import { startPage } from './harness.mjs';
import { clickOn, connectedTab, inPage } from './webdriver.mjs';

const binary = process.env.ZARN_E2E_BINARY;
const appId = process.env.ZARN_APP_ID || 'dev.zarnapp.zarn';
const DEJAVU = '/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf';
const missing = [
  ...(spawnSync('which', ['woff2_compress']).status !== 0 ? ['woff2_compress'] : []),
  ...(existsSync(DEJAVU) ? [] : [DEJAVU]),
];
// DejaVu Sans Mono's advance: 1233 of 2048 units per em.
const DEJAVU_ADVANCE = 1233 / 2048;

// Scrolls the element into the settings window's view, as a user would, and clicks it.
async function clickInView(page, selector, text) {
  const [x, y] = await inPage(
    page,
    `const el = await until(() => q(args[0], args[1] ?? undefined), args[0] + ' ' + args[1]);
     el.scrollIntoView({ block: 'center' });
     await until(() => { const [x, y] = rect(el); return el.contains(document.elementFromPoint(x, y)); }, 'the element in view');
     return rect(el);`,
    selector,
    text ?? null,
  );
  await page.click(x, y);
}

test('an imported WOFF2 named .ttf draws the terminal, and deleting it brings Ubuntu Mono back', { skip: missing.length > 0 && `no ${missing.join(', ')}` }, async () => {
  const work = mkdtempSync(join(tmpdir(), 'zarn-fonts-'));
  try {
    copyFileSync(DEJAVU, join(work, 'probe.ttf'));
    execFileSync('woff2_compress', [join(work, 'probe.ttf')], { stdio: 'ignore' });
    // The format is the content's, not the name's.
    const picked = join(work, 'Проба Моно.ttf');
    copyFileSync(join(work, 'probe.woff2'), picked);

    const page = await startPage(binary, { wm: true, ready: '.hs-local button' });
    try {
      await clickOn(page, '.hs-local button');
      const menu = await inPage(page, `return !!(await until(() => document.querySelector('.local-menu') || t.tabs().length > 0, 'a tab or the menu')).matches?.('.local-menu');`);
      if (menu) await clickOn(page, '.local-menu button');
      const tab = await connectedTab(page);
      const before = await inPage(page, `return t.terminal(args[0]);`, tab.id);
      assert.match(before.fontFamily, /^"Ubuntu Mono"/);

      await clickOn(page, '.hs-header button', 'Налаштування (Ctrl+,)');
      await inPage(page, `await until(() => q('[data-settings-window] [data-section="appearance"]'), 'the settings window'); return null;`);
      await clickInView(page, '[data-settings-window] button', 'Додати шрифт з файлу…');
      await inPage(page, `return await until(() => z.invoke('test_file_dialog_answer', { title: 'Оберіть файл шрифту', path: args[0] }), 'the file chooser');`, picked);

      // The new font is chosen and reaches the open terminal.
      const family = await inPage(
        page,
        `return await until(() => { const f = t.terminal(args[0])?.fontFamily ?? ''; return f.startsWith('"Zarn User ') && f; }, 'the user font in the terminal');`,
        tab.id,
      );
      const id = /^"Zarn User ([0-9a-f]{8})"/.exec(family)?.[1];
      assert.ok(id, family);
      assert.equal(family, `"Zarn User ${id}", "Cascadia Mono", Consolas, monospace`);
      const card = await inPage(page, `const c = await until(() => q('[data-font="user-' + args[0] + '"]'), 'the card'); return [c.getAttribute('aria-pressed'), c.querySelector('.font-card-name').textContent];`, id);
      assert.deepEqual(card, ['true', 'Проба Моно']);

      // Stored unchanged as a WOFF2 in the profile's fonts folder.
      const fonts = join(page.home, 'data', appId, 'fonts');
      assert.deepEqual(JSON.parse(readFileSync(join(fonts, 'fonts.json'), 'utf8')), [{ id, name: 'Проба Моно', ext: 'woff2' }]);
      assert.ok(readFileSync(join(fonts, `${id}.woff2`)).equals(readFileSync(picked)));

      // The face is loaded in the page and its glyphs are the ones drawn: ten characters
      // advance by DejaVu's width (whole pixels per glyph), not by the first fallback's.
      const faces = await inPage(
        page,
        `const family = 'Zarn User ' + args[0];
         const face = [...document.fonts].find((f) => f.family.replace(/"/g, '') === family);
         const c = document.createElement('canvas').getContext('2d');
         const width = (font) => { c.font = font; return c.measureText('MMMMMMMMMM').width; };
         return { status: face?.status ?? null, check: document.fonts.check('15px "' + family + '"'),
                  user: width('200px ' + args[1]), fallback: width('200px "Cascadia Mono", monospace') };`,
        id,
        family,
      );
      assert.equal(faces.status, 'loaded');
      assert.equal(faces.check, true);
      assert.ok(Math.abs(faces.user - 10 * 200 * DEJAVU_ADVANCE) <= 6, JSON.stringify(faces));
      assert.ok(Math.abs(faces.user - faces.fallback) >= 20, JSON.stringify(faces));
      // The terminal refitted with the wider cells: fewer columns in the same pane.
      const after = await inPage(page, `return await until(() => { const p = t.terminal(args[0]); return p.cols < args[1] && p; }, 'the refit');`, tab.id, before.cols);
      assert.ok(after.cols < before.cols, `${after.cols} < ${before.cols}`);

      // Delete: on hover, asked first; the chosen font goes back to Ubuntu Mono everywhere.
      await clickInView(page, `[data-font="user-${id}"] .font-card-name`);
      await clickOn(page, `[data-font="user-${id}"] button`, 'Видалити шрифт «Проба Моно»');
      await inPage(page, `await until(() => q('[role="dialog"] h2', 'Видалити шрифт «Проба Моно»?'), 'the question'); return null;`);
      await clickOn(page, '[role="dialog"] button.z-btn-danger', 'Видалити');
      await inPage(page, `await until(() => (t.terminal(args[0])?.fontFamily ?? '').startsWith('"Ubuntu Mono"'), 'Ubuntu Mono again'); return null;`, tab.id);
      await inPage(page, `await until(() => !q('[data-font^="user-"]'), 'the card gone'); return null;`);
      assert.equal(readFileSync(join(fonts, 'fonts.json'), 'utf8'), '[]');
      assert.ok(!existsSync(join(fonts, `${id}.woff2`)));
    } finally {
      await page.stop();
    }
  } finally {
    rmSync(work, { recursive: true, force: true });
  }
});
