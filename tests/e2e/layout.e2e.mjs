// What overflows or overlaps in the real window, measured on the screen at the default size and
// at 900x600 against the harness sshd with thirteen saved hosts, each in a tab: the active tab
// stays in view of the strip and its titles take their clicks, the floating pane buttons cover
// no terminal row and stay in their pane of a three-pane split, the connection panel stays in
// the window, the SFTP panel opens wide enough for names with rows of one height and a header
// nothing prints over, and the settings window keeps one size and opens each section at its top.
// The lock settings and the language picker show their chosen option; the tags field's example
// is a placeholder. With ZARN_E2E_SHOTS=<folder> the run writes its screenshots there.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';
import { onDisplay, startPage, startSshd, windowOrigin } from './harness.mjs';
import { decodePng } from './png.mjs';
import { inPage } from './webdriver.mjs';

const binary = process.env.ZARN_E2E_BINARY;
const sshdBinary = process.env.ZARN_TEST_SSHD;
const shots = process.env.ZARN_E2E_SHOTS;
const missing = ['xdotool'].filter((tool) => spawnSync('which', [tool]).status !== 0);

const NAMES = ['web-01', 'web-02', 'db-primary', 'db-replica', 'cache', 'queue', 'mail', 'backup-nas', 'gitlab', 'monitoring', 'vpn-gw', 'staging', 'build-runner'];
// The folder the file panel is taken to: names as servers hold them, and enough rows to scroll.
const FILES = ['docker-compose.yml', 'nginx.conf', 'deploy.sh', 'README.md', ...Array.from({ length: 40 }, (_, i) => `access-${String(i).padStart(2, '0')}.log`)];
const FOLDERS = ['releases', 'shared'];

// In the page: whether box a lies inside box b (half a pixel of rounding), and whether two meet.
const BOXES = `const inside = (a, b) => a.left >= b.left - 0.5 && a.right <= b.right + 0.5 && a.top >= b.top - 0.5 && a.bottom <= b.bottom + 0.5;
  const meet = (a, b) => a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
  const box = (el) => el.getBoundingClientRect();`;

// The page made `w` x `h`: the window system's size differs from the page's by the frame.
async function resizeTo(page, w, h) {
  const win = onDisplay(page, 'xdotool', ['search', '--name', '^Zarn$']).trim().split('\n')[0];
  let [sw, sh] = [w, h];
  for (let i = 0; i < 4; i++) {
    onDisplay(page, 'xdotool', ['windowsize', '--sync', win, String(sw), String(sh)]);
    // Settled: the same size three reads running.
    const [iw, ih] = await inPage(page, `let last = '', same = 0;
      return await until(() => { const s = innerWidth + 'x' + innerHeight; same = s === last ? same + 1 : 0; last = s; return same >= 3 && [innerWidth, innerHeight]; }, 'a settled size', 5000);`);
    if (iw === w && ih === h) return;
    sw += w - iw;
    sh += h - ih;
  }
  assert.deepEqual(await inPage(page, 'return [innerWidth, innerHeight];'), [w, h], 'the window size');
}

// A press of keys on the window's X display, as the user's keyboard gives it.
const press = (page, keys) => onDisplay(page, 'xdotool', ['key', '--clearmodifiers', keys]);
// A click at a point of the page through the real pointer; `mods` held meanwhile.
function clickAt(page, [x, y], mods = []) {
  const [wx, wy] = windowOrigin(page);
  const at = ['mousemove', String(Math.round(wx + x)), String(Math.round(wy + y))];
  onDisplay(page, 'xdotool', [...at, ...mods.flatMap((m) => ['keydown', m]), 'click', '1', ...mods.flatMap((m) => ['keyup', m])]);
}
const centreOf = (page, selector) => inPage(page, `const el = await until(() => document.querySelector(args[0]), args[0]); return rect(el);`, selector);

async function shot(page, name) {
  if (!shots) return;
  mkdirSync(shots, { recursive: true });
  writeFileSync(join(shots, `${name}.png`), Buffer.from(await page.screenshot(), 'base64'));
}

// The active tab inside the strip, and each title in sight answering a point at its centre.
async function checkStrip(page, label) {
  const r = await inPage(page, `${BOXES}
    const row = q('.tab-row');
    const active = q('.tab-active');
    const titles = [...row.querySelectorAll('.tab-name')].filter((n) => inside(box(n), box(row)));
    return {
      overflows: row.scrollWidth > row.clientWidth,
      activeInside: inside(box(active), box(row)),
      // The bar has room of its own under the titles.
      titlesAboveBar: [...row.querySelectorAll('[role="tab"]')].every((el) => box(el).bottom <= box(row).top + row.clientHeight + 0.5),
      hits: titles.map((n) => { const [x, y] = rect(n); const hit = document.elementFromPoint(x, y); return hit === n || n.contains(hit); }),
    };`);
  assert.equal(r.overflows, true, `${label}: thirteen tabs overflow the strip`);
  assert.equal(r.activeInside, true, `${label}: the active tab in view`);
  assert.equal(r.titlesAboveBar, true, `${label}: the scrollbar under the titles`);
  assert.ok(r.hits.length >= 2 && r.hits.every(Boolean), `${label}: titles take their points ${JSON.stringify(r.hits)}`);
}

// No floating button of a shown pane over the terminal's first two rows, none outside its pane.
async function checkFloats(page, label) {
  const r = await inPage(page, `${BOXES}
    return [...document.querySelectorAll('.pane')].filter((p) => p.style.display !== 'none').map((pane) => {
      const id = pane.dataset.tab;
      const screen = box(pane.querySelector('.xterm-screen'));
      const h = screen.height / t.terminal(id).rows;
      const rows = [0, 1].map((i) => ({ left: screen.left, right: screen.right, top: screen.top + i * h, bottom: screen.top + (i + 1) * h }));
      const buttons = [...pane.querySelectorAll('.pane-float button')].map(box);
      return { id, buttons: buttons.length, overRows: buttons.some((b) => rows.some((row) => meet(b, row))), outside: buttons.some((b) => !inside(b, box(pane))) };
    });`);
  assert.ok(r.length > 0 && r.every((p) => p.buttons >= 3), `${label}: the buttons float ${JSON.stringify(r)}`);
  for (const p of r) {
    assert.equal(p.overRows, false, `${label}: a button over row 1 or 2 of ${p.id}`);
    assert.equal(p.outside, false, `${label}: a button outside the pane of ${p.id}`);
  }
}

// The connection panel of the pane `tabId`, opened by a real click on its chip, inside the window.
async function checkConnPanel(page, tabId, label) {
  clickAt(page, await centreOf(page, `.pane[data-tab="${tabId}"] [data-conn-chip]`));
  const r = await inPage(page, `${BOXES}
    const panel = await until(() => q('[data-conn-panel]'), 'the connection panel');
    await sleep(50);
    return inside(box(panel), { left: 0, top: 0, right: innerWidth, bottom: innerHeight });`);
  assert.equal(r, true, `${label}: the connection panel inside the window`);
  clickAt(page, await centreOf(page, `.pane[data-tab="${tabId}"] [data-conn-chip]`));
  await inPage(page, `await until(() => !q('[data-conn-panel]'), 'the panel closed'); return null;`);
}

// The tab's file panel opened by its button and taken to the fixture folder by typing its path.
async function checkFilePanel(page, tabId, folder, label) {
  clickAt(page, await centreOf(page, `[data-sftp-button="${tabId}"]`));
  await inPage(page, `await until(() => q('.pane[data-tab="' + args[0] + '"] [data-remote-path]')?.textContent, 'the panel'); return null;`, tabId);
  clickAt(page, await centreOf(page, `.pane[data-tab="${tabId}"] [data-remote-path]`));
  await inPage(page, `await until(() => document.activeElement?.classList.contains('sftp-panel-path-field'), 'the path field'); return null;`);
  onDisplay(page, 'xdotool', ['key', '--clearmodifiers', 'ctrl+a']);
  onDisplay(page, 'xdotool', ['type', '--delay', '10', folder]);
  press(page, 'Return');
  const r = await inPage(page, `${BOXES}
    const panel = q('.pane[data-tab="' + args[0] + '"] .sftp-panel');
    // Listed whole: its last page in, and the rows (drawn or in the spacers of those not in
    // view) as tall as all of them.
    const whole = () => {
      const first = panel.querySelector('tbody tr[data-entry]');
      return first && Math.round(box(panel.querySelector('tbody')).height / box(first).height) === args[2];
    };
    await until(() => panel.querySelector('[data-remote-path]')?.textContent === args[1] && panel.querySelector('.sftp-panel-list[aria-busy="false"]') && whole(), 'the folder listed');
    const pane = box(panel.closest('.tab-pane-body'));
    const names = [...panel.querySelectorAll('.sftp-panel-name')];
    const rows = [...panel.querySelectorAll('tbody tr[data-entry]')].map((tr) => Math.round(box(tr).height));
    // Rows scrolled under the header: the header itself answers at the permission column's heading.
    const list = panel.querySelector('.sftp-panel-list');
    list.scrollTop = list.scrollHeight;
    await sleep(50);
    const head = [...panel.querySelectorAll('th')].find((th) => th.textContent === 'Права');
    const [hx, hy] = rect(head);
    const hit = document.elementFromPoint(hx, hy);
    return {
      width: box(panel).width,
      paneWidth: pane.width,
      cut: names.filter((n) => n.scrollWidth > n.clientWidth + 1).map((n) => n.textContent),
      heights: [...new Set(rows)],
      headInView: inside(box(head), box(panel)),
      headOnTop: head === hit || head.contains(hit),
    };`, tabId, folder, FILES.length + FOLDERS.length);
  assert.ok(r.width >= Math.min(440, r.paneWidth * 0.75) - 2, `${label}: the panel opened ${r.width} px wide in a pane of ${r.paneWidth}`);
  assert.deepEqual(r.cut, [], `${label}: names cut short`);
  assert.equal(r.heights.length, 1, `${label}: row heights ${r.heights}`);
  assert.equal(r.headInView, true, `${label}: the permission column in view`);
  assert.equal(r.headOnTop, true, `${label}: nothing over the "Права" header`);
}

// The settings window: one size whatever the section, each section opened at its top after the
// one before was scrolled down by the wheel.
async function checkSettings(page, label) {
  press(page, 'ctrl+comma');
  await inPage(page, `await until(() => q('[data-settings-window]'), 'the settings window'); return null;`);
  const sizes = [];
  for (const section of ['Вигляд', 'Термінал', 'Підключення', 'Безпека', 'Про програму']) {
    if (section !== 'Вигляд') clickAt(page, await inPage(page, `return rect([...document.querySelectorAll('.settings-nav-item')].find((b) => b.textContent.includes(args[0])));`, section));
    const r = await inPage(page, `
      await until(() => [...document.querySelectorAll('.settings-nav-chosen')].some((b) => b.textContent.includes(args[0])), 'the section ' + args[0]);
      // Measured once the opening animation has ended.
      await Promise.all(q('.z-dialog').getAnimations().map((a) => a.finished));
      const d = q('.z-dialog').getBoundingClientRect();
      const content = q('.settings-content');
      return { size: [d.width, d.height].map(Math.round), top: content.scrollTop, room: content.scrollHeight - content.clientHeight, dialogScroll: q('.z-dialog-body').scrollHeight > q('.z-dialog-body').clientHeight + 1, centre: rect(content) };`, section);
    assert.equal(r.top, 0, `${label}: "${section}" opens at its top`);
    assert.equal(r.dialogScroll, false, `${label}: "${section}" scrolls only inside the window`);
    sizes.push(r.size);
    if (section === 'Підключення' && label === 'default') await shot(page, '04-settings-connections');
    if (r.room > 0) {
      const [wx, wy] = windowOrigin(page);
      onDisplay(page, 'xdotool', ['mousemove', String(Math.round(wx + r.centre[0])), String(Math.round(wy + r.centre[1])), 'click', '--repeat', '6', '--delay', '30', '5']);
      await inPage(page, `await until(() => q('.settings-content').scrollTop > 0, 'the section scrolled down'); return null;`);
    }
  }
  assert.equal(new Set(sizes.map(String)).size, 1, `${label}: the window's sizes ${JSON.stringify(sizes)}`);
}

test('nothing overflows or overlaps at the default size and at 900x600', { skip: missing.length > 0 && `no ${missing.join(', ')}` }, async (t) => {
  const peer = await startSshd(sshdBinary);
  if (peer.unavailable) {
    peer.stop();
    t.skip(peer.unavailable);
    return;
  }
  mkdirSync(join(peer.dir, 'site'), { recursive: true });
  for (const f of FOLDERS) mkdirSync(join(peer.dir, 'site', f), { recursive: true });
  for (const f of FILES) writeFileSync(join(peer.dir, 'site', f), 'x'.repeat(f.length * 97));
  const page = await startPage(binary, { wm: true });
  try {
    const win = onDisplay(page, 'xdotool', ['search', '--name', '^Zarn$']).trim().split('\n')[0];
    onDisplay(page, 'xdotool', ['windowactivate', '--sync', win]);
    const hosts = await inPage(page, `
      const ids = [];
      for (const name of args[3]) ids.push((await z.invoke('save_host', { input: { name, hostname: '127.0.0.1', port: args[0], username: args[1], color: '#7aa2f7', auth_type: 'key', key_path: args[2] } })).id);
      await t.reloadHosts();
      return ids;`, peer.port, peer.user, peer.client_key, NAMES);
    // One after another: the server takes only so many sign-ins at once.
    const tabs = [];
    for (const hostId of hosts) {
      tabs.push(await inPage(page, `
        const id = t.openHostTab(args[0]);
        await until(() => t.prompts()[0]?.type === 'hostkey' || t.tabs().find((x) => x.id === id)?.status === 'connected', 'the key question or the tab');
        if (t.prompts()[0]?.type === 'hostkey') t.answerPrompt(true);
        await until(() => t.tabs().find((x) => x.id === id)?.status === 'connected', 'the tab connected');
        return id;`, hostId));
    }
    await inPage(page, `t.type(args[0], 'ls -l /etc | head -30\\r'); await until(() => t.terminal(args[0]).text.includes('total'), 'the listing'); return null;`, tabs.at(-1));

    for (const [w, h, label] of [[1280, 800, 'default'], [900, 600, '900x600']]) {
      await resizeTo(page, w, h);
      // Keys go to the active tab's terminal.
      clickAt(page, await centreOf(page, '.pane:not([style*="none"]) .xterm-screen'));
      press(page, 'ctrl+shift+1');
      await inPage(page, `await until(() => t.layout().active === args[0], 'the first tab'); return null;`, tabs[0]);
      await checkStrip(page, `${label}, first tab`);
      press(page, 'ctrl+shift+Tab');
      await inPage(page, `await until(() => t.layout().active === args[0], 'the last tab'); return null;`, tabs.at(-1));
      await checkStrip(page, `${label}, last tab`);
      if (label === 'default') await shot(page, '01-main-13-tabs');
      // A title in sight takes a real click.
      const other = await inPage(page, `${BOXES} const row = box(q('.tab-row'));
        const el = [...document.querySelectorAll('[role="tab"]:not(.tab-active)')].reverse().find((e) => inside(box(e.querySelector('.tab-name')), row));
        return [el.dataset.tabId, rect(el.querySelector('.tab-name'))];`);
      clickAt(page, other[1]);
      await inPage(page, `await until(() => t.layout().active === args[0], 'the clicked tab'); return null;`, other[0]);
      await checkFloats(page, `${label}, one pane`);
      await checkConnPanel(page, other[0], `${label}, one pane`);

      // Three panes: four from the split key, the last taken out by Ctrl + click on its tab.
      press(page, 'ctrl+shift+5');
      await inPage(page, `await until(() => t.layout().active === args[0], 'the fifth tab'); return null;`, tabs[4]);
      press(page, 'ctrl+shift+d');
      await inPage(page, `await until(() => t.layout().split.length === 4, 'four panes'); return null;`);
      press(page, 'ctrl+shift+8');
      await inPage(page, `await until(() => t.layout().active === args[0], 'the eighth tab'); await sleep(50); return null;`, tabs[7]);
      clickAt(page, await centreOf(page, `[data-tab-id="${tabs[7]}"] .tab-name`), ['ctrl']);
      await inPage(page, `await until(() => t.layout().split.length === 3, 'three panes'); await sleep(100); return null;`);
      await checkFloats(page, `${label}, three panes`);
      await checkConnPanel(page, tabs[6], `${label}, the right pane of three`);
      if (label === 'default') await shot(page, '02-split-3-panes');
      press(page, 'ctrl+shift+d');
      await inPage(page, `await until(() => t.layout().split.length === 0, 'one pane again'); return null;`);

      // The file panel opens in a tab where it never was open.
      const filesTab = tabs[label === 'default' ? 2 : 3];
      press(page, label === 'default' ? 'ctrl+shift+3' : 'ctrl+shift+4');
      await inPage(page, `await until(() => t.layout().active === args[0], 'the files tab'); return null;`, filesTab);
      await checkFilePanel(page, filesTab, join(peer.dir, 'site'), label);
      if (label === 'default') await shot(page, '03-sftp-panel');

      await checkSettings(page, label);
      press(page, 'Escape');
      await inPage(page, `await until(() => !q('[data-settings-window]'), 'the settings closed'); return null;`);
    }

    // The language picker and the lock settings show their chosen option in the accent colour.
    press(page, 'ctrl+comma');
    await inPage(page, `await until(() => q('[data-settings-window]'), 'the settings window'); return null;`);
    const chosen = `const accent = getComputedStyle(document.documentElement).getPropertyValue('--color-accent').trim();
      const filled = (b) => { const c = getComputedStyle(b).backgroundColor; const probe = document.createElement('span'); probe.style.color = accent; document.body.append(probe); const a = getComputedStyle(probe).color; probe.remove(); return c === a; };`;
    const language = await inPage(page, `${chosen}
      const buttons = await until(() => document.querySelectorAll('.language-picker button').length === 3 && [...document.querySelectorAll('.language-picker button')], 'the picker');
      return buttons.map((b) => [b.textContent, filled(b)]);`);
    assert.deepEqual(language, [['Автоматично', false], ['Українська', true], ['English', false]]);
    clickAt(page, await inPage(page, `return rect([...document.querySelectorAll('.settings-nav-item')].find((b) => b.textContent.includes('Безпека')));`));
    clickAt(page, await centreOf(page, '.lock-settings [role="switch"]'));
    const kinds = async () => inPage(page, `${chosen} await until(() => q('.lock-settings [role="radio"]'), 'the kinds');
      return [...document.querySelectorAll('.lock-settings [role="radio"]')].map((b) => [b.textContent, filled(b)]);`);
    assert.deepEqual(await kinds(), [['PIN-код', true], ['Пароль', false]]);
    clickAt(page, await inPage(page, `return rect(q('.lock-settings [role="radio"]', 'Пароль'));`));
    await inPage(page, `await until(() => q('.lock-settings input[placeholder="Новий пароль (від 6 символів)"]'), 'the password fields'); return null;`);
    assert.deepEqual(await kinds(), [['PIN-код', false], ['Пароль', true]]);
    // Its fields are as high as the other fields of the settings.
    assert.deepEqual(await inPage(page, `return [...document.querySelectorAll('.lock-settings input')].map((i) => Math.round(i.getBoundingClientRect().height));`), [32, 32]);
    clickAt(page, await inPage(page, `return rect(q('.lock-settings [role="radio"]', 'PIN-код'));`));
    await inPage(page, `(await until(() => q('.lock-settings input[placeholder="Новий PIN (4–12 цифр)"]'), 'the PIN field')).focus(); return null;`);
    await page.keys('2580');
    await inPage(page, `q('.lock-settings input[placeholder="Повторіть"]').focus(); return null;`);
    await page.keys('2580');
    clickAt(page, await inPage(page, `return rect(q('.lock-settings button', 'Зберегти'));`));
    await inPage(page, `await until(() => t.toasts().includes('Блокування ввімкнено'), 'the lock on'); return null;`);
    press(page, 'Escape');
    await inPage(page, `await until(() => !q('[data-settings-window]'), 'the settings closed'); return null;`);

    // The tags field's example is drawn as faint as the address field's, not as text.
    clickAt(page, await centreOf(page, '.hs-header button[aria-label="Новий хост"]'));
    const fields = await inPage(page, `await until(() => q('.z-dialog .tag-input input'), 'the host dialog');
      await Promise.all(q('.z-dialog').getAnimations().map((a) => a.finished));
      const at = (el) => { const r = el.getBoundingClientRect(); return [r.left, r.top, r.right, r.bottom].map(Math.round); };
      const field = (caption) => [...document.querySelectorAll('.z-dialog .z-labelled')].find((l) => l.textContent.startsWith(caption)).querySelector('input');
      // Away from the focused address field, whose caret is drawn in the text colour.
      q('.z-dialog .tag-input input').blur();
      return { tags: at(q('.z-dialog .tag-input input')), name: at(field('Назва')), user: at(field('Користувач')), typed: [field('Назва').value, field('Користувач').value] };`);
    assert.deepEqual(fields.typed, ['', 'root']);
    const picture = decodePng(Buffer.from(await page.screenshot(), 'base64'));
    // The brightest pixel of a box: the colour its text is drawn in.
    const brightest = ([l, t, r, b]) => {
      let most = 0;
      for (let y = t + 3; y < b - 3; y++)
        for (let x = l + 3; x < r - 3; x++) {
          const [red, green, blue] = [1, 3, 5].map((i) => parseInt(picture.hex(x, y).slice(i, i + 2), 16));
          most = Math.max(most, 0.2126 * red + 0.7152 * green + 0.0722 * blue);
        }
      return most;
    };
    const [tags, name, user] = [fields.tags, fields.name, fields.user].map(brightest);
    assert.ok(Math.abs(tags - name) < 12, `the tag example ${tags} beside the name field's example ${name}`);
    assert.ok(user - tags > 60, `the typed user ${user} brighter than the tag example ${tags}`);
    press(page, 'Escape');
    await inPage(page, `await until(() => !q('.z-dialog'), 'the host dialog closed'); return null;`);

    if (shots) {
      await resizeTo(page, 1280, 800);
      press(page, 'ctrl+shift+l');
      await inPage(page, `await until(() => q('.lock-screen'), 'the lock screen'); await sleep(300); return null;`);
      await shot(page, '05-lock-screen');
    }
  } finally {
    await page.stop();
    peer.stop();
  }
});
