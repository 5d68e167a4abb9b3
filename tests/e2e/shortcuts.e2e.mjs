// The window's keyboard shortcuts pressed as a user presses them (xdotool on the window's X
// display), against local shells of this computer and one SSH server on 127.0.0.1: the palette
// from the host list's search field and from inside a terminal, a local tab by Ctrl+Shift+`,
// Ctrl+Tab between tabs with nothing reaching the shell, Ctrl+C copying a selection and
// interrupting without one, every shortcut under a US and a Ukrainian layout (a Cyrillic letter
// taken by its key's place), Ctrl+Shift+W closing the tab, and nothing at all once locked.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { test } from 'node:test';
import { onDisplay, startSshd, waitLine } from './harness.mjs';
import { clickOn, inPage, start, terminalText } from './webdriver.mjs';

const binary = process.env.ZARN_E2E_BINARY;
const sshdBinary = process.env.ZARN_TEST_SSHD;
const missing = ['xdotool', 'xclip', 'setxkbmap'].filter((tool) => spawnSync('which', [tool]).status !== 0);

const press = (page, ...keys) => onDisplay(page, 'xdotool', ['key', '--delay', '60', ...keys]);
const typeLine = (page, text) => {
  onDisplay(page, 'xdotool', ['type', '--delay', '15', text]);
  press(page, 'Return');
};
const layout = (page) => inPage(page, `return t.layout();`);
const waitLayout = (page, test, what) => inPage(page, `return await until(() => { const l = t.layout(); return (${test}) && l; }, args[0], 10000);`, what);

// A local shell tab by the shortcut (`grave`: the keysym of the key left of 1); answers its id
// once its shell answers.
async function openLocalByKey(page, known, grave = 'grave') {
  press(page, `ctrl+shift+${grave}`);
  const id = await inPage(page, `return await until(() => t.tabs().find((x) => x.status === 'connected' && !args[0].includes(x.id))?.id, 'a new local tab');`, known);
  await inPage(page, `await until(() => t.terminal(args[0])?.text.trim().length > 0, 'the prompt'); return null;`, id);
  return id;
}

test('shortcuts in the real window', { skip: missing.length > 0 && `no ${missing.join(', ')}` }, async (ctx) => {
  const peer = await startSshd(sshdBinary);
  if (peer.unavailable) {
    peer.stop();
    ctx.skip(peer.unavailable);
    return;
  }
  const page = await start(binary, { wm: true });
  try {
    await page.setTimeouts(120000);
    // A lock set up before the page loads, for Ctrl+Shift+L at the end.
    const setup = await inPage(page, `return await z.invoke('lock_setup', { secret: '2580', kind: 'pin' }).then(() => true, (e) => JSON.stringify(e));`);
    assert.equal(setup, true);
    await page.reload("localStorage.setItem('zarn-lang', 'uk');");
    await inPage(page, `await until(() => window.__zarnTest && document.querySelector('.hs-search input'), 'the host list'); return null;`);
    const win = onDisplay(page, 'xdotool', ['search', '--name', '^Zarn$']).trim().split('\n')[0];
    onDisplay(page, 'xdotool', ['windowactivate', '--sync', win]);

    // The palette from the host list's search field: the key is not typed into it.
    await inPage(page, `q('.hs-search input').focus(); return null;`);
    press(page, 'ctrl+shift+k');
    await waitLayout(page, 'l.palette', 'the palette from the host list');
    assert.equal(await inPage(page, `return q('.hs-search input').value;`), '');
    press(page, 'Escape');
    await waitLayout(page, '!l.palette', 'the palette closed');

    const first = await openLocalByKey(page, []);
    await inPage(page, `q('[data-terminal="' + args[0] + '"] .xterm-helper-textarea').focus(); return null;`, first);

    // Inside the terminal: the palette opens and nothing reaches the shell.
    typeLine(page, "clear; printf 'SELECT''ME\\n'; cat -v");
    assert.ok(await waitLine(page, first, 'SELECTME', 20000), await terminalText(page, first));
    press(page, 'ctrl+shift+k');
    await waitLayout(page, 'l.palette', 'the palette from the terminal');
    press(page, 'Escape');
    await waitLayout(page, '!l.palette', 'the palette closed again');
    // Closed with Escape, the palette leaves the keys to the terminal again.
    await inPage(page, `await until(() => document.activeElement === q('[data-terminal="' + args[0] + '"] .xterm-helper-textarea'), 'the terminal focused again'); return null;`, first);

    // A selection made with the mouse: Ctrl+C copies it and clears it, and cat goes on.
    const [x, y] = await inPage(
      page,
      `const s = q('[data-terminal="' + args[0] + '"] .xterm-screen').getBoundingClientRect(); const p = t.terminal(args[0]);
       return [s.left + (s.width / p.cols) * 3.5, s.top + (s.height / p.rows) * 0.5];`,
      first,
    );
    await page.doubleClick(x, y);
    press(page, 'ctrl+c');
    let copied = '';
    for (let i = 0; i < 40 && copied !== 'SELECTME'; i++) {
      copied = spawnSync('xclip', ['-o', '-selection', 'clipboard'], { env: { ...process.env, DISPLAY: page.display }, encoding: 'utf8' }).stdout;
      if (copied !== 'SELECTME') await new Promise((r) => setTimeout(r, 100));
    }
    assert.equal(copied, 'SELECTME');

    // Ctrl+Tab with one tab: no tab character reaches cat -v, which would show it as ^I.
    press(page, 'ctrl+Tab');
    typeLine(page, 'zq');
    assert.ok(await waitLine(page, first, 'zq', 10000), await terminalText(page, first));
    let text = await terminalText(page, first);
    assert.ok(!text.includes('^I') && !text.includes('command not found'), text);

    // Without a selection Ctrl+C interrupts cat.
    press(page, 'ctrl+c');
    typeLine(page, 'echo gone-$((6*7))');
    assert.ok(await waitLine(page, first, 'gone-42', 10000), await terminalText(page, first));

    // The window's own buttons take no focus: after maximising, Enter is the shell's.
    await clickOn(page, '.wc-button', 'Розгорнути');
    await inPage(page, `await until(() => q('.wc-button', 'Відновити розмір'), 'the maximised window'); return null;`);
    typeLine(page, 'echo max-$((6*7))');
    assert.ok(await waitLine(page, first, 'max-42', 10000), await terminalText(page, first));
    assert.ok(await inPage(page, `await sleep(300); return !!q('.wc-button', 'Відновити розмір');`), 'Enter toggled the window back');

    // A second tab; Ctrl+Tab goes back to the first, sending nothing to either shell.
    const second = await openLocalByKey(page, [first]);
    await waitLayout(page, `l.active === ${JSON.stringify(second)}`, 'the second tab active');
    press(page, 'ctrl+Tab');
    await waitLayout(page, `l.active === ${JSON.stringify(first)}`, 'the first tab again');

    // An SSH tab too, for the file panel.
    const sshTab = await inPage(page, `
       const saved = await z.invoke('save_host', { input: { name: 'keys-box', hostname: '127.0.0.1', port: args[0], username: args[1], color: '#7aa2f7', auth_type: 'key', key_path: args[2] } });
       await t.reloadHosts();
       const id = t.openHostTab(saved.id);
       await until(() => t.prompts()[0]?.type === 'hostkey', 'the host-key question');
       t.answerPrompt(true);
       await until(() => t.tabs().find((x) => x.id === id && x.status === 'connected'), 'the connected SSH tab');
       return id;`,
      peer.port,
      peer.user,
      peer.client_key,
    );
    const tabs = [first, second, sshTab];
    const shown = (selector, text) => `!!q(${JSON.stringify(selector)}${text === undefined ? '' : `, ${JSON.stringify(text)}`})`;
    const until = (test, what) => inPage(page, `await until(() => ${test}, args[0], 10000); return null;`, what);
    const active = (id) => `t.layout().active === ${JSON.stringify(id)}`;

    // Every shortcut by real keys under a US and a Ukrainian layout: a Cyrillic letter is taken
    // by its key's place, so Ctrl+Shift+Л is K. Each row: keys, what shows, keys that undo it.
    const rows = [
      ['3', active(sshTab), null],
      ['e', shown('[data-sftp-panel]'), 'e'],
      ['f', shown('.term-search'), 'Escape'],
      ['Tab', active(second), 'ctrl+Tab'],
      ['1', active(first), null],
      ['k', 'l.palette', 'k'],
      ['t', 'l.palette', 'Escape'],
      ['n', shown('.z-dialog-title', 'Нове підключення'), 'Escape'],
      ['d', 'l.split.length === 3', 'd'],
      ['b', "!document.querySelector('.host-sidebar')", 'b'],
      ['g', shown('.z-dialog-title', 'Агенти'), 'g'],
      [',', shown('.z-dialog-title', 'Налаштування'), 'Escape'],
    ];
    const UA = { e: 'Cyrillic_u', f: 'Cyrillic_a', k: 'Cyrillic_el', t: 'Cyrillic_ie', n: 'Cyrillic_te', d: 'Cyrillic_ve', b: 'Cyrillic_i', g: 'Cyrillic_pe', w: 'Cyrillic_tse', ',': 'Cyrillic_be', '`': 'apostrophe' };
    const US = { ',': 'comma', '`': 'grave' };
    const quiet = "!l.palette && !document.querySelector('.z-dialog, .term-search, [data-sftp-panel]') && l.split.length === 0 && !!document.querySelector('.host-sidebar')";
    for (const [name, keys] of [['us', US], ['ua', UA]]) {
      onDisplay(page, 'setxkbmap', ['-layout', name]);
      const key = (k) => keys[k] ?? k;
      try {
        for (const [k, test, undo] of rows) {
          // Ctrl+, has no Shift; every other row is Ctrl+Shift.
          const what = `${k === ',' ? 'Ctrl+' : 'Ctrl+Shift+'}${k} under the ${name} layout`;
          press(page, k === ',' ? `ctrl+${key(k)}` : `ctrl+shift+${key(k)}`);
          await waitLayout(page, test, what);
          if (undo) press(page, undo.length === 1 ? `ctrl+shift+${key(undo)}` : undo);
          await waitLayout(page, `${undo === 'ctrl+Tab' ? active(sshTab) : 'true'} && ${quiet}`, `${what} undone`);
        }
        // W closes the active tab: a local tab by Ctrl+Shift+`, its shell ended first.
        const extra = await openLocalByKey(page, tabs, key('`'));
        // xdotool types Latin letters under a Cyrillic layout by remapping a spare key, which
        // drops letters on a busy machine: the shell's word goes in under the US layout.
        onDisplay(page, 'setxkbmap', ['-layout', 'us']);
        typeLine(page, 'exit');
        onDisplay(page, 'setxkbmap', ['-layout', name]);
        await until(`t.tabs().find((x) => x.id === ${JSON.stringify(extra)})?.status === 'closed'`, 'the ended shell');
        press(page, `ctrl+shift+${key('w')}`);
        await until(`!t.tabs().some((x) => x.id === ${JSON.stringify(extra)})`, `Ctrl+Shift+W under the ${name} layout`);
      } finally {
        onDisplay(page, 'setxkbmap', ['-layout', 'us']);
      }
    }
    // None of those keys reached a shell. The SSH tab's shell ends, and W takes the tab.
    const focusTerminal = (id) => inPage(page, `q('[data-terminal="' + args[0] + '"] .xterm-helper-textarea').focus(); return null;`, id);
    press(page, 'ctrl+shift+3');
    await waitLayout(page, active(sshTab), 'the SSH tab');
    // The first line is the program's own "Підключення до …".
    text = await terminalText(page, sshTab);
    assert.ok(!/[\u0400-\u04ff]/.test(text.slice(text.indexOf('\n'))) && !text.includes('command not found'), text);
    await focusTerminal(sshTab);
    typeLine(page, 'exit');
    await until(`t.tabs().find((x) => x.id === ${JSON.stringify(sshTab)})?.status === 'closed'`, 'the ended SSH shell');
    press(page, 'ctrl+shift+w');
    await until(`!t.tabs().some((x) => x.id === ${JSON.stringify(sshTab)})`, 'the SSH tab closed');
    press(page, 'ctrl+shift+1');
    await waitLayout(page, active(first), 'the first tab again');
    await focusTerminal(first);
    typeLine(page, 'echo clean-$((6*7))');
    assert.ok(await waitLine(page, first, 'clean-42', 10000), await terminalText(page, first));
    text = await terminalText(page, first);
    assert.ok(!/[\u0400-\u04ff]/.test(text) && !text.includes('command not found'), text);

    // Ctrl+Shift+W closes the active tab, its live shell asked about first.
    press(page, 'ctrl+shift+w');
    await inPage(page, `(await until(() => q('.z-dialog h2', 'Закрити вкладку?') && q('.z-dialog-foot button', 'Закрити'), 'the close question')).click(); return null;`);
    await inPage(page, `await until(() => t.tabs().length === 1 && t.tabs()[0].id === args[0], 'one tab left'); return null;`, second);

    // Locked, no shortcut acts.
    await inPage(page, `await until(() => document.querySelector('button[aria-label="Заблокувати (Ctrl+Shift+L)"]'), 'the lock button'); return null;`);
    press(page, 'ctrl+shift+l');
    await inPage(page, `await until(() => document.querySelector('.lock-screen, [data-lock-screen]'), 'the lock screen'); return null;`);
    for (const keys of ['ctrl+shift+t', 'ctrl+shift+grave', 'ctrl+shift+d', 'ctrl+shift+w', 'ctrl+Tab']) press(page, keys);
    await new Promise((r) => setTimeout(r, 800));
    assert.deepEqual(await layout(page), { active: second, split: [], palette: false });
    assert.deepEqual((await inPage(page, `return t.tabs();`)).map((x) => x.id), [second]);
  } finally {
    await page.stop();
    peer.stop();
  }
});
