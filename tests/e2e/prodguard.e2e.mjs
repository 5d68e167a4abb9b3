// The guards of a production host in the real window against the harness sshd on 127.0.0.1: a
// command that deletes files waits for an answer, with everything typed meanwhile held back; a
// refusal sends none of it, a confirmation runs it; a harmless command runs without a question;
// a one-line paste goes in at once, a paste of three lines asks first; Ctrl+J asks as Enter does,
// and so does Enter inside a tmux session, which holds the alternate screen. The assistant's panel
// on a plain host, signed in against the service stand-in: consent is asked once, the selection
// chip counts lines, "Виправити" with nothing run sends nothing, a two-line answer asks before a
// shell without bracketed paste runs it, a ninth pasted command drops the oldest chip, and on a
// production host the terminal's own question stands in for the panel's.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { httpsStandInMissing, signInThroughBrowser, standInControl, startHttpsStandIn, startPage, startSshd, startWithStandIn } from './harness.mjs';
import { clickOn, inPage, terminalText, waitFor } from './webdriver.mjs';

const binary = process.env.ZARN_E2E_BINARY;
const sshdBinary = process.env.ZARN_TEST_SSHD;
const ENTER = '\uE007';
const CTRL = '\uE009';

let peer;
let page;
let work; // the folder the server's shell works in
let tab;

before(async () => {
  peer = await startSshd(sshdBinary);
  if (peer.unavailable) return;
  work = mkdtempSync(join(tmpdir(), 'zarn-prodguard-'));
  page = await startPage(binary);
  const hostId = await inPage(page, `
     const saved = await z.invoke('save_host', { input: { name: 'srv', hostname: '127.0.0.1', port: args[0], username: args[1], color: '#f7768e', auth_type: 'key', key_path: args[2], prod: true } });
     await t.reloadHosts();
     return saved.id;`,
    peer.port,
    peer.user,
    peer.client_key,
  );
  tab = await inPage(page, `return t.openHostTab(args[0]);`, hostId);
  const first = await inPage(
    page,
    `return await until(() => q('.z-dialog button', 'Довіряю і підключаюсь') ? 'key' : t.tabs().find((x) => x.id === args[0] && x.status === 'connected')?.id, 'the tab or the key');`,
    tab,
  );
  if (first === 'key') await clickOn(page, '.z-dialog button', 'Довіряю і підключаюсь');
  await inPage(page, `await until(() => t.tabs().find((x) => x.id === args[0] && x.status === 'connected'), 'the connected tab'); return null;`, tab);
  await clickOn(page, `[data-terminal="${tab}"]`);
});

after(async () => {
  await page?.stop();
  peer?.stop();
  if (work) rmSync(work, { recursive: true, force: true });
});

// The line under the cursor, once it ends with `text` (the shell echoes what reached it).
const lineEndsWith = async (text, what) => {
  const seen = await inPage(
    page,
    `return await until(() => (t.terminal(args[0])?.text ?? '').split('\\n').pop().trimEnd().endsWith(args[1]), args[2], 30000)
       .then(() => null, () => t.terminal(args[0])?.text ?? '');`,
    tab,
    text,
    what,
  );
  assert.equal(seen, null, `${what}: the line does not end with ${JSON.stringify(text)}: ${JSON.stringify(seen)}`);
};
// An empty line to start from: Ctrl+C abandons what the shell's line holds.
const freshLine = async () => {
  await page.chord(CTRL, 'c');
  await page.keys('echo zarn-$((6*7))-fresh' + ENTER);
  await inPage(page, `await until(() => /zarn-42-fresh\\n[^\\n]*$/.test(t.terminal(args[0])?.text ?? ''), 'a fresh prompt', 30000); return null;`, tab);
};
const dialog = () =>
  inPage(
    page,
    `const d = await until(() => document.querySelector('.z-dialog'), 'the question');
     const buttons = [...d.querySelectorAll('button')];
     return { title: d.querySelector('.z-dialog-title').textContent, message: d.querySelector('.z-prompt-message')?.textContent,
              focused: document.activeElement?.textContent, danger: buttons.filter((b) => b.classList.contains('z-btn-danger')).map((b) => b.textContent) };`,
  );
const noDialog = () => inPage(page, `await until(() => !document.querySelector('.z-dialog'), 'the question to close'); return null;`);
const helperFocused = () =>
  inPage(page, `return await until(() => document.activeElement === q('[data-terminal="' + args[0] + '"] .xterm-helper-textarea'), 'the terminal focused').then(() => true, () => false);`, tab);

test('a flagged command on the production host waits; a refusal sends nothing, a confirmation runs it', async (t) => {
  if (peer.unavailable) return t.skip(peer.unavailable);
  const victim = join(work, 'victim');
  const marker = join(work, 'marker');
  mkdirSync(victim);
  await freshLine();

  // The guard reads the line off the screen, so Enter comes once the shell has echoed it.
  await page.keys(`rm -rf ${victim}`);
  await lineEndsWith(`rm -rf ${victim}`, 'the typed command');
  await page.keys(ENTER);
  // The question quotes the line as the screen shows it, the shell's prompt included.
  const asked = await dialog();
  assert.deepEqual({ ...asked, message: null }, { title: 'Виконати на робочому сервері «srv»?', message: null, focused: 'Скасувати', danger: ['Виконати'] });
  assert.ok(asked.message.endsWith(` rm -rf ${victim}\n\n• Видаляє файли — перевірте шлях`), asked.message);
  assert.ok(!asked.message.startsWith(' '), asked.message);

  // Input that reaches the terminal while the question is open is held, Enter included.
  assert.equal(await inPage(page, `return t.type(args[0], args[1]);`, tab, `; touch ${marker}\r`), true);
  await clickOn(page, '.z-dialog button', 'Скасувати');
  await noDialog();
  assert.ok(await helperFocused(), 'the terminal has the focus back');

  // The shell's line holds the command alone: a mark typed now follows it directly.
  await page.keys('#zq');
  await lineEndsWith(`rm -rf ${victim}#zq`, 'the line after the refusal');
  assert.doesNotMatch(await terminalText(page, tab), /touch/);
  assert.ok(existsSync(victim), 'the folder is still there');
  assert.ok(!existsSync(marker), 'no marker was made');

  // A harmless command runs at once, with no question.
  await page.chord(CTRL, 'c');
  await page.keys(`ls ${work}` + ENTER);
  await inPage(page, `await until(() => /\\nvictim$/.test(t.terminal(args[0])?.text.replace(/\\n[^\\n]*$/, '') ?? ''), 'the listing', 30000); return null;`, tab);
  assert.deepEqual(await inPage(page, `return t.prompts();`), []);
  assert.ok(!existsSync(marker));

  // Asked again and confirmed: the command runs.
  await page.keys(`rm -rf ${victim}`);
  await lineEndsWith(`rm -rf ${victim}`, 'the command typed again');
  await page.keys(ENTER);
  assert.equal((await dialog()).title, 'Виконати на робочому сервері «srv»?');
  await clickOn(page, '.z-dialog button', 'Виконати');
  await noDialog();
  await waitFor(() => !existsSync(victim), 'the folder to go', 30000);
  assert.ok(!existsSync(marker));
});

// Another program's text cannot be read from the clipboard in this window yet, so the paste
// comes as the web view delivers one to the terminal: a paste event that carries the text.
const paste = (text) =>
  inPage(
    page,
    `const data = new DataTransfer();
     data.setData('text/plain', args[1]);
     q('[data-terminal="' + args[0] + '"] .xterm-helper-textarea').dispatchEvent(new ClipboardEvent('paste', { clipboardData: data, bubbles: true, cancelable: true }));
     return null;`,
    tab,
    text,
  );

test('a one-line paste goes in at once; a paste of three lines asks first', async (t) => {
  if (peer.unavailable) return t.skip(peer.unavailable);
  await freshLine();
  await paste('echo zarn-one-line');
  await lineEndsWith('echo zarn-one-line', 'the pasted line');
  assert.deepEqual(await inPage(page, `return t.prompts();`), []);

  await freshLine();
  await paste('echo zarn-p1\necho zarn-p2\necho zarn-p3\n');
  const asked = await dialog();
  assert.equal(asked.title, 'Вставити на робочий сервер «srv»?');
  assert.ok(asked.message.startsWith('Рядків: 3\n\necho zarn-p1\necho zarn-p2\necho zarn-p3\n\n'), asked.message);
  assert.equal(asked.focused, 'Скасувати');
  assert.equal(asked.danger.length, 1);
  assert.ok(['Вставити', 'Вставити й виконати'].includes(asked.danger[0]), asked.danger[0]);
  await clickOn(page, '.z-dialog button', 'Скасувати');
  await noDialog();
  // Nothing was pasted: the line holds only what is typed now.
  await page.keys('#zp');
  await lineEndsWith('#zp', 'the line after the refusal');
  assert.doesNotMatch(await terminalText(page, tab), /zarn-p1/);

  // Confirmed, the three lines run.
  await freshLine();
  await paste('echo zarn-p$((1+3))\necho zarn-p$((2+3))\necho zarn-p$((3+3))\n');
  await dialog();
  await clickOn(page, '.z-dialog button', asked.danger[0]);
  await noDialog();
  if (asked.danger[0] === 'Вставити') await page.keys(ENTER);
  await inPage(page, `await until(() => /zarn-p6/.test(t.terminal(args[0])?.text.replace(/\$\(\(3\+3\)\)/g, '') ?? ''), 'the pasted lines run', 30000); return null;`, tab);
});

// The line under the cursor, once it ends with `text`: inside tmux the last row is its status line.
const cursorLineEndsWith = (text, what) =>
  inPage(page, `await until(() => (t.terminal(args[0])?.line ?? '').endsWith(args[1]), args[2], 30000); return null;`, tab, text, what);

test('Ctrl+J asks as Enter does, and so does Enter inside tmux', async (t) => {
  if (peer.unavailable) return t.skip(peer.unavailable);
  const victim = join(work, 'victim-keys');
  mkdirSync(victim);
  const socket = join(work, 'tmux.sock');
  try {
    await freshLine();
    await page.keys(`rm -rf ${victim}`);
    await lineEndsWith(`rm -rf ${victim}`, 'the command before Ctrl+J');
    await page.chord(CTRL, 'j');
    assert.equal((await dialog()).title, 'Виконати на робочому сервері «srv»?');
    await clickOn(page, '.z-dialog button', 'Скасувати');
    await noDialog();
    assert.ok(existsSync(victim), 'Ctrl+J ran nothing');

    await freshLine();
    await page.keys(`tmux -S ${socket} -f /dev/null new-session -s zarnguard` + ENTER);
    // The shell inside tmux answers once the session is drawn, on tmux's own screen.
    await page.keys('echo zarn-$((6*7))-tmux' + ENTER);
    await inPage(page, `await until(() => (t.terminal(args[0])?.text ?? '').includes('zarn-42-tmux'), 'the shell inside tmux', 30000); return null;`, tab);
    execFileSync('tmux', ['-S', socket, 'has-session', '-t', 'zarnguard']);
    await page.keys(`rm -rf ${victim}`);
    await cursorLineEndsWith(`rm -rf ${victim}`, 'the command inside tmux');
    await page.keys(ENTER);
    assert.equal((await dialog()).title, 'Виконати на робочому сервері «srv»?');
    await clickOn(page, '.z-dialog button', 'Скасувати');
    await noDialog();
    await page.keys('#zt');
    await cursorLineEndsWith(`rm -rf ${victim}#zt`, 'the line inside tmux after the refusal');
    assert.ok(existsSync(victim), 'Enter inside tmux ran nothing');
  } finally {
    try {
      execFileSync('tmux', ['-S', socket, 'kill-server'], { stdio: 'ignore' });
    } catch {
      // no tmux server was started
    }
  }
});

const standInMissing = httpsStandInMissing() ?? (process.env.DBUS_SESSION_BUS_ADDRESS ? null : 'no Secret Service (run under with-keyring.sh)');

test('the assistant panel: consent once, selection chips, nothing to fix, a two-line answer asks, eight chips, production asks its own', { skip: standInMissing ?? false }, async (t) => {
  if (peer.unavailable) return t.skip(peer.unavailable);
  const standIn = await startHttpsStandIn({ service: true });
  const ai = await startWithStandIn(binary, standIn);
  const secret = `zarn-pw-${process.pid}-Kq9`;
  try {
    await signInThroughBrowser(ai, standIn, 'ai@x.test');
    await ai.reload("localStorage.setItem('zarn-lang', 'uk');");
    const id = await inPage(ai, `
       await until(() => window.__zarnTest && document.querySelector('.host-sidebar'), 'the main window'); t = window.__zarnTest;
       const saved = await z.invoke('save_host', { input: { name: 'dev', hostname: '127.0.0.1', port: args[0], username: args[1], color: '#7aa2f7', auth_type: 'key', key_path: args[2] } });
       await z.invoke('save_host', { input: { name: 'vaulted', hostname: '127.0.0.9', port: 22, username: 'u', color: '#e0af68', auth_type: 'password', secret: args[3] } });
       await t.reloadHosts();
       const id = t.openHostTab(saved.id);
       await until(() => t.prompts()[0]?.type === 'hostkey', 'the host-key question');
       t.answerPrompt(true);
       await until(() => t.tabs().find((x) => x.id === id && x.status === 'connected'), 'the connected tab');
       return id;`,
      peer.port,
      peer.user,
      peer.client_key,
      secret,
    );
    const bar = `.terminal-view:has([data-terminal="${id}"]) .term-status-bar`;
    const requests = async () => (await standInControl(standIn, 'GET', '/_test/requests')).requests.filter((r) => r.path === '/v1/ai/command');
    const reply = (body) => standInControl(standIn, 'POST', '/_test/reply', { method: 'POST', path: '/v1/ai/command', body });
    const shown = (sel) => inPage(ai, `return !!document.querySelector(args[0]);`, `${bar} ${sel}`);
    const waitShown = (sel, what) => inPage(ai, `await until(() => document.querySelector(args[0]), args[1]); return null;`, `${bar} ${sel}`, what);
    const toggle = () => ai.chord(CTRL, '\uE008', 'a');
    const ask = async (prompt) => {
      await inPage(ai, `await until(() => document.activeElement === document.querySelector(args[0]), 'the input focused'); return null;`, `${bar} [data-ai-input]`);
      await ai.keys(prompt + ENTER);
      await waitShown('[data-ai-answer]', 'the answer');
    };

    // The switch's AI side opens the consent card; accepted, it is stored and not asked again.
    await clickOn(ai, `${bar} [data-ai-switch="ai"]`);
    await waitShown('[data-ai-consent]', 'the consent card');
    await clickOn(ai, `${bar} button`, 'Зрозуміло, увімкнути');
    assert.equal(await inPage(ai, `return localStorage.getItem('zarn-ai-consent-v1');`), '1');
    // Nothing has run in the shell yet: nothing to fix, and nothing is asked.
    await clickOn(ai, `${bar} [data-ai-fix]`);
    assert.equal(await inPage(ai, `return (await until(() => document.querySelector(args[0]), 'the error')).textContent;`, `${bar} .ai-error`), 'Ще немає виконаної команди, яку можна виправити');
    assert.deepEqual(await requests(), []);
    await ai.keys('\uE00C');
    await inPage(ai, `await until(() => !document.querySelector(args[0]), 'the panel to close'); return null;`, `${bar} [data-ai-panel]`);
    await toggle();
    await waitShown('[data-ai-input]:not(:disabled)', 'the panel again');
    assert.equal(await shown('[data-ai-consent]'), false, 'consent is asked once');

    // A plain sh, which has no bracketed paste, and eleven lines to select.
    await clickOn(ai, `${bar} [data-ai-switch="terminal"]`);
    await inPage(ai, `t.type(args[0], "exec env PS1='$ ' sh\\r"); await until(() => t.terminal(args[0]).line === '$', 'the plain prompt'); return null;`, id);
    await ai.keys('seq 1 11' + ENTER);
    await inPage(ai, `await until(() => /\\n11\\n\\$ ?$/.test(t.terminal(args[0]).text.trimEnd() + ' '), 'the eleven lines', 30000); return null;`, id);
    await toggle();
    const chip = async (n) =>
      inPage(ai, `t.selectAbove(args[0], args[1]); return (await until(() => document.querySelector(args[2])?.firstChild?.textContent.includes(' ' + args[1] + ' ') && document.querySelector(args[2]), 'the chip')).firstChild.textContent;`, id, n, `${bar} [data-ai-selection]`);
    assert.deepEqual([await chip(1), await chip(11), await chip(3)], ['+ 1 рядок', '+ 11 рядків', '+ 3 рядки']);

    // The selection goes with the request; the answer's two lines ask before this shell runs them.
    await reply({ command: 'echo zarn-ai-$((40+2))\necho zarn-ai-$((50+3))', explanation: 'Two lines' });
    await ask('print two numbers');
    const sent = JSON.parse((await requests())[0].body);
    assert.deepEqual([sent.prompt, sent.context.output], ['print two numbers', '9\n10\n11']);
    assert.equal(await shown('[data-ai-masked]'), false, 'masked 0 shows no badge');
    await clickOn(ai, `${bar} [data-ai-paste]`);
    const asked = await inPage(ai, `const d = await until(() => document.querySelector('.z-dialog'), 'the question'); return [d.querySelector('.z-dialog-title').textContent, [...d.querySelectorAll('.z-btn-danger')].map((b) => b.textContent)];`);
    assert.deepEqual(asked, ['Вставити кілька рядків?', ['Вставити й виконати']]);
    await clickOn(ai, '.z-dialog button', 'Вставити й виконати');
    // The first line runs at once; the last waits on the shell's line for the user's Enter (the
    // terminal echoes it ahead of the first one's output).
    const lines = (want, what) => inPage(ai, `return await until(() => args[1].every((l) => t.terminal(args[0]).text.split('\\n').some((x) => x.trimEnd().endsWith(l))), args[2], 30000).then(() => null, () => t.terminal(args[0]).text);`, id, want, what);
    assert.equal(await lines(['zarn-ai-42'], 'the first line run'), null);
    assert.equal(await shown('[data-ai-panel]'), false, 'the paste closed the panel');
    assert.ok(!(await terminalText(ai, id)).split('\n').some((x) => x.trimEnd().endsWith('zarn-ai-53')), 'the last line waits');
    await ai.keys(ENTER);
    assert.equal(await lines(['zarn-ai-42', 'zarn-ai-53'], 'both lines run'), null);

    // A saved password in the request is masked on the way out, and the badge counts it.
    await toggle();
    await reply({ command: 'true', explanation: '' });
    await ask(`log in with ${secret}`);
    assert.equal(await inPage(ai, `return document.querySelector(args[0])?.title ?? null;`, `${bar} [data-ai-masked]`), 'Замасковано секретів: 1');
    assert.ok(!(await requests())[1].body.includes(secret), 'the password left the computer');
    await ai.keys('\uE00C');

    // Nine pasted commands: the chips keep the newest eight, newest first.
    for (let i = 1; i <= 9; i++) {
      await toggle();
      await reply({ command: `echo zarn-chip-${i}`, explanation: '' });
      await ask(`chip ${i}`);
      await clickOn(ai, `${bar} [data-ai-paste]`);
      await inPage(ai, `await until(() => t.terminal(args[0]).line.endsWith(args[1]), 'the pasted command', 30000); return null;`, id, `echo zarn-chip-${i}`);
      await ai.chord(CTRL, 'c');
    }
    await toggle();
    const chips = await inPage(ai, `await until(() => document.querySelector(args[0]), 'the chips'); return [...document.querySelectorAll(args[0] + ' .ai-recent-chip')].map((c) => c.title);`, `${bar} [data-ai-recent]`);
    assert.deepEqual(chips, [9, 8, 7, 6, 5, 4, 3, 2].map((i) => `echo zarn-chip-${i}`));

    // The host made a production one: the terminal's own question comes instead of the panel's,
    // and a refusal pastes nothing and keeps the answer.
    await inPage(
      ai,
      `const host = t.tabs().find((x) => x.id === args[0]).hostId;
       await z.invoke('save_host', { input: { id: host, name: 'dev', hostname: '127.0.0.1', port: args[1], username: args[2], color: '#7aa2f7', auth_type: 'key', key_path: args[3], prod: true } });
       await t.reloadHosts(); return null;`,
      id,
      peer.port,
      peer.user,
      peer.client_key,
    );
    await reply({ command: 'echo zarn-prod-1\necho zarn-prod-2', explanation: '' });
    await ask('two lines on production');
    await clickOn(ai, `${bar} [data-ai-paste]`);
    const guard = await inPage(ai, `const d = await until(() => document.querySelector('.z-dialog'), 'the question'); return [d.querySelector('.z-dialog-title').textContent, d.querySelector('.z-prompt-message').textContent];`);
    assert.equal(guard[0], 'Вставити на робочий сервер «dev»?');
    assert.ok(guard[1].startsWith('Рядків: 2\n\necho zarn-prod-1\necho zarn-prod-2\n\n'), guard[1]);
    await clickOn(ai, '.z-dialog button', 'Скасувати');
    await inPage(ai, `await until(() => !document.querySelector('.z-dialog'), 'the question to close'); return null;`);
    assert.equal(await shown('[data-ai-command]'), true, 'the answer stays');
    assert.doesNotMatch(await terminalText(ai, id), /zarn-prod/);
  } catch (e) {
    e.message += `\n${ai.log()}`;
    throw e;
  } finally {
    await ai.stop();
    standIn.stop();
  }
});
