// The notes dialog in the real window against the real back end: a note with a code block and
// a script link is written and saved through the dialog, read back from the database, drawn
// with the link as plain text, and found by a word inside its code block.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { startPage } from './harness.mjs';
import { inPage } from './webdriver.mjs';

const binary = process.env.ZARN_E2E_BINARY;
const ENTER = '\uE007';

// Clicks the element's centre once it is there and no dialog is still popping into place.
async function clickOn(page, selector, text) {
  const [x, y] = await inPage(
    page,
    `const el = await until(() => q(args[0], args[1] ?? undefined), args[0] + ' ' + args[1]);
     await until(() => document.getAnimations().every((a) => a.playState !== 'running'), 'the animations');
     return rect(el);`,
    selector,
    text ?? null,
  );
  await page.click(x, y);
}

const rows = (page) => inPage(page, `return [...document.querySelectorAll('.nd-row')].map((e) => e.textContent);`);

test('a note is written, saved, drawn safely and found by a word in its code block', async () => {
  const page = await startPage(binary, { timeout: 60000 });
  try {
    await clickOn(page, '.hs-header button', 'Нотатки');
    await clickOn(page, '.z-dialog .nd-add', 'Нова нотатка в «Особисті»');
    await inPage(page, `await until(() => document.activeElement && document.activeElement.placeholder === 'Назва, напр. Деплой або Доступи до VPN', 'the title field'); return null;`);
    await page.keys('Деплой');
    await clickOn(page, '.z-dialog textarea.nd-body');
    await page.keys(`Run:${ENTER}${ENTER}\`\`\`${ENTER}kubectl rollout restart${ENTER}\`\`\`${ENTER}${ENTER}[x](javascript:alert(1))${ENTER}${ENTER}`);
    await clickOn(page, '.z-dialog button', 'Зберегти');
    await inPage(page, `await until(() => !document.querySelector('.nd-editor') && q('.nd-note-head h3', 'Деплой'), 'the saved note'); return null;`);

    const stored = await inPage(page, `return (await z.invoke('list_notes', {})).map((n) => [n.title, n.body, n.team_id]);`);
    assert.deepEqual(stored, [['Деплой', 'Run:\n\n```\nkubectl rollout restart\n```\n\n[x](javascript:alert(1))', null]]);
    const drawn = await inPage(
      page,
      `const v = document.querySelector('.md-view');
       return { code: v.querySelector('.md-code pre').textContent, links: v.querySelectorAll('a').length, text: v.textContent, scripts: v.querySelectorAll('script, iframe').length };`,
    );
    assert.equal(drawn.code, 'kubectl rollout restart');
    assert.equal(drawn.links, 0);
    assert.equal(drawn.scripts, 0);
    assert.match(drawn.text, /\[x\]\(javascript:alert\(1\)\)/);

    await clickOn(page, '.z-dialog input[type="search"]');
    await page.keys('rollout');
    await inPage(page, `await until(() => document.querySelectorAll('.nd-row').length === 1, 'one match'); return null;`);
    assert.deepEqual(await rows(page), ['Деплой']);
    await page.keys('zzz');
    await inPage(page, `await until(() => document.querySelectorAll('.nd-row').length === 0, 'no match'); return null;`);

    await clickOn(page, '.z-dialog-foot button', 'Готово');
    await inPage(page, `await until(() => !document.querySelector('.z-dialog'), 'the dialog closed'); return null;`);
  } finally {
    await page.stop();
  }
});
