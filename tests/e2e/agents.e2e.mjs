// The AI agent, container and OS views in the real window against the harness sshd, whose
// sessions find small sh stand-ins for codex, docker, kubectl and curl first on their PATH: a host
// set to Codex in its editor opens an agent tab in tmux that runs "codex resume --last", and the
// dashboard follows the state file its hook would write; a plain tab lists the server's
// container, words kubectl's refusal and opens a tab inside it; the host row shows the system
// the connect found; and the install command of a missing Claude Code is shown, then typed into
// the terminal without Enter.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { chmodSync, mkdirSync, mkdtempSync, readFileSync, renameSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { startPage, startSshd } from './harness.mjs';
import { centre, clickOn, inPage, terminalText, waitText } from './webdriver.mjs';

const binary = process.env.ZARN_E2E_BINARY;
const sshdBinary = process.env.ZARN_TEST_SSHD;
const CTRL = '\uE009';
const SHIFT = '\uE008';
const ENTER = '\uE007';
const DOWN = '\uE015';

const CLAUDE_INSTALL = 'curl -fsSL https://claude.ai/install.sh | bash';

// What the server's programs answer. curl never reaches the network: it only says it ran.
const SHIMS = {
  codex: 'echo "codex-ran $*"',
  curl: 'echo "curl-ran $*"',
  // A cluster nobody configured: kubectl's own refusal, which the pop-up words.
  kubectl: 'echo "The connection to the server localhost:8080 was refused - did you specify the right host or port?" >&2; exit 1',
  docker: `case "$1" in
  ps) echo "0123456789abcdef0123|web|nginx:1|Up 2 hours" ;;
  exec) [ "$2" = -it ] || exit 2; echo "entered-container $3"; exec /bin/sh ;;
  *) echo "docker: $*" >&2; exit 1 ;;
esac`,
};

let work; // the shims and tmux's socket folder
let tmuxDir;
let peer;
let unavailable; // why the server side can't run here
let serverHome;
let page;
const hosts = {}; // name -> id

// tmux's own environment, pointed at the test's socket folder only.
const tmuxEnv = () => {
  const env = { ...process.env, TMUX_TMPDIR: tmuxDir };
  delete env.TMUX;
  return env;
};

before(async () => {
  try {
    execFileSync('tmux', ['-V'], { stdio: 'ignore' });
  } catch {
    unavailable = 'the agent tabs need tmux on the server (this computer)';
    return;
  }
  work = mkdtempSync(join(tmpdir(), 'zarn-e2e-agents-'));
  const bin = join(work, 'bin');
  tmuxDir = join(work, 'tmux');
  mkdirSync(bin);
  mkdirSync(tmuxDir, { mode: 0o700 });
  for (const [name, body] of Object.entries(SHIMS)) {
    writeFileSync(join(bin, name), `#!/bin/sh\n${body}\n`);
    chmodSync(join(bin, name), 0o755);
  }
  peer = await startSshd(sshdBinary, ['--env', `PATH=${bin}:/usr/local/bin:/usr/bin:/bin`, '--env', `TMUX_TMPDIR=${tmuxDir}`]);
  unavailable = peer.unavailable;
  if (unavailable) return;
  // Login shells take PATH from /etc/profile; the sessions' home puts the shims back in front.
  serverHome = join(peer.dir, 'home');
  writeFileSync(join(serverHome, '.bash_profile'), `PATH="${bin}:$PATH"\nPS1='zt$ '\n`);

  page = await startPage(binary);
  Object.assign(
    hosts,
    await inPage(page, `
       const ids = {};
       for (const name of ['agent-box', 'plain-box', 'claude-box']) {
         const saved = await z.invoke('save_host', { input: { name, hostname: '127.0.0.1', port: args[0], username: args[1], color: '#7aa2f7', auth_type: 'key', key_path: args[2] } });
         ids[name] = saved.id;
       }
       await t.reloadHosts();
       return ids;`,
      peer.port,
      peer.user,
      peer.client_key,
    ),
  );
});

after(async () => {
  await page?.stop();
  peer?.stop();
  // The agent's tmux server outlives its client by design.
  if (tmuxDir) {
    try {
      execFileSync('tmux', ['kill-server'], { env: tmuxEnv(), stdio: 'ignore' });
    } catch {}
  }
  if (work) rmSync(work, { recursive: true, force: true, maxRetries: 5 });
});

// Scrolls the element into the dialog's view, as a user would, and clicks it.
async function clickInView(selector, text) {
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

const row = (name) => `.host-row[data-host-id="${hosts[name]}"]`;

// The host's editor from its row's hover tool, on its "AI-агент" tab.
async function openAiTab(name) {
  await clickOn(page, `${row(name)} .hr-name`, name);
  await clickOn(page, `${row(name)} .hs-tool`, 'Редагувати');
  await clickOn(page, '.z-dialog [role="tab"]', 'AI-агент');
  await inPage(page, `await until(() => document.querySelector('.z-dialog [data-ai-panel]'), 'the AI tab'); return null;`);
}

// Picks the agent by its display name with the keyboard on the closed select.
async function chooseAgent(label) {
  const index = await inPage(
    page,
    `const s = q('.z-dialog .z-labelled-caption', 'Агент').parentElement.querySelector('select');
     s.focus();
     return [...s.options].findIndex((o) => o.textContent === args[0]);`,
    label,
  );
  assert.ok(index > 0, `no agent ${label}`);
  for (let i = 0; i < index; i++) await page.keys(DOWN);
  await inPage(page, `await until(() => q('.z-dialog select option:checked', args[0]), 'the agent ' + args[0]); return null;`, label);
}

// The switch of the editor whose label is `label`: its note, and a click that flips it.
const switchInput = (label) =>
  `[...document.querySelectorAll('.z-dialog .hd-switch')].find((l) => l.querySelector('span').firstChild.textContent === ${JSON.stringify(label)})`;
async function flipSwitch(label) {
  const [x, y] = await inPage(page, `return rect((await until(() => ${switchInput(label)}, args[0])).querySelector('input'));`, label);
  await page.click(x, y);
}

async function saveEditor() {
  await clickOn(page, '.z-dialog button', 'Зберегти');
  await inPage(page, `await until(() => !document.querySelector('.z-dialog'), 'the editor to close'); return null;`);
}

// Double-clicks the host's row and answers the new tab once it is connected; the server's key is
// trusted in its dialog the first time.
async function openByDoubleClick(name) {
  const before = await inPage(page, `return t.tabs().map((x) => x.id);`);
  const [x, y] = await centre(page, `${row(name)} .hr-name`, name);
  await page.doubleClick(x, y);
  const fresh = `t.tabs().find((x) => !args[0].includes(x.id) && x.status === 'connected')`;
  const first = await inPage(page, `return await until(() => q('.z-dialog button', 'Довіряю і підключаюсь') ? 'key' : ${fresh}?.id, 'the tab or the key');`, before);
  if (first === 'key') await clickOn(page, '.z-dialog button', 'Довіряю і підключаюсь');
  return inPage(page, `return (await until(() => ${fresh}, 'the connected tab')).id;`, before);
}

// The dashboard row of the session `name`, as shown.
const dashboardRow = (name) =>
  inPage(
    page,
    `const r = document.querySelector('.ag-row[data-agent-row="' + args[0] + '"]');
     if (!r) return null;
     const text = (c) => r.querySelector(c).textContent;
     return { status: r.dataset.status, host: text('.ag-host-name'), session: text('.ag-session'), badge: text('.ag-badge'), label: text('.ag-status'),
              message: text('.ag-message'), age: text('.ag-age'), action: r.querySelector('button').textContent };`,
    name,
  );

test('a host set to Codex in its editor opens its agent in tmux, and the dashboard follows its state file', async (t) => {
  if (unavailable) return t.skip(unavailable);
  await openAiTab('agent-box');
  await chooseAgent('Codex (OpenAI)');
  const note = await inPage(page, `return (await until(() => ${switchInput('Продовжити останню розмову')}, 'the resume switch')).querySelector('small').textContent;`);
  assert.equal(note, 'resume --last');
  await flipSwitch('Продовжити останню розмову');
  await saveEditor();
  const ai = await inPage(page, `return (await z.invoke('list_hosts', {})).find((h) => h.id === args[0]).ai;`, hosts['agent-box']);
  assert.deepEqual(ai, { agent: 'codex', resume: true });

  // A double click opens the agent: tmux's session zarn-codex, where the launch line is typed.
  const tab = await openByDoubleClick('agent-box');
  assert.ok(await waitText(page, tab, 'codex-ran resume --last', 30000), await terminalText(page, tab));
  const sessions = execFileSync('tmux', ['ls', '-F', '#{session_name}'], { env: tmuxEnv(), encoding: 'utf8' });
  assert.deepEqual(sessions.split('\n').filter(Boolean), ['zarn-codex']);
  const badge = await inPage(page, `return [...document.querySelectorAll('.tab')].find((e) => e.querySelector('.tab-name').textContent === 'agent-box')?.querySelector('.tab-badge')?.textContent;`);
  assert.equal(badge, 'GPT');

  await page.chord(CTRL, SHIFT, 'g');
  await inPage(page, `await until(() => q('.z-dialog h2', 'Агенти') && document.querySelector('.ag-row[data-agent-row="zarn-codex"]'), 'the dashboard row'); return null;`);
  const shown = await dashboardRow('zarn-codex');
  assert.deepEqual([shown.host, shown.session, shown.badge, shown.action], ['agent-box', 'zarn-codex', 'GPT', 'Перейти']);
  assert.ok(['busy', 'quiet'].includes(shown.status), shown.status);
  assert.equal(await inPage(page, `return q('[data-agents-button]').title;`), 'Агенти (Ctrl+Shift+G)');

  // What the agent's hook writes on the server: the state line, then the hook's input.
  const agents = join(serverHome, '.zarn', 'agents');
  mkdirSync(agents, { recursive: true });
  writeFileSync(join(agents, 'zarn-codex.tmp'), `wait ${Math.floor(Date.now() / 1000)}\n{"message":"hello there"}`);
  renameSync(join(agents, 'zarn-codex.tmp'), join(agents, 'zarn-codex'));
  await inPage(page, `await until(() => document.querySelector('.ag-row[data-agent-row="zarn-codex"][data-status="wait"]'), 'the waiting row'); return null;`);
  const waiting = await dashboardRow('zarn-codex');
  assert.deepEqual([waiting.label, waiting.message, waiting.age], ['чекає на вас', 'hello there', 'щойно']);
  const button = await inPage(page, `const b = q('[data-agents-button]'); return [b.title, b.querySelector('.ag-count')?.textContent];`);
  assert.deepEqual(button, ['Агенти: 1 чекає на вас (Ctrl+Shift+G)', '1']);

  // The same keys close it again.
  await page.chord(CTRL, SHIFT, 'g');
  await inPage(page, `await until(() => !q('.z-dialog h2', 'Агенти'), 'the dashboard to close'); return null;`);
});

test('a plain tab shows the system on the host row and opens a tab inside a listed container', async (t) => {
  if (unavailable) return t.skip(unavailable);
  await openByDoubleClick('plain-box');

  // The connect's probe read this computer's /etc/os-release.
  const id = /^ID="?([^"\n]*)/m.exec(readFileSync('/etc/os-release', 'utf8'))?.[1] ?? '';
  const keys = { rhel: 'redhat', almalinux: 'alma', linuxmint: 'mint', pop: 'popos', raspbian: 'raspberrypi', sles: 'suse' };
  const icon = await inPage(
    page,
    `const e = await until(() => document.querySelector(args[0] + ' .hr-os'), 'the OS icon');
     return { key: e.dataset.os, name: e.getAttribute('aria-label'), title: e.title, drawn: !!e.querySelector('svg') };`,
    row('plain-box'),
  );
  assert.equal(icon.key, keys[id] ?? id);
  assert.equal(icon.title, `Система: ${icon.name} — визначено під час підключення`);
  assert.ok(icon.drawn);
  assert.equal(await inPage(page, `return (await z.invoke('list_hosts', {})).find((h) => h.id === args[0]).os;`, hosts['plain-box']), icon.key);

  await clickOn(page, `[data-containers-button="${hosts['plain-box']}"]`);
  const listed = await inPage(
    page,
    `const r = await until(() => document.querySelector('.ct-popover [data-container="web"]'), 'the container row');
     return [r.closest('.ct-section').dataset.engine, r.querySelector('.ct-name').textContent, r.querySelector('.ct-image').textContent, r.querySelector('.ct-status').textContent, r.title];`,
  );
  assert.deepEqual(listed, ['docker', 'web', 'nginx:1', 'Up 2 hours', 'Відкрити вкладку всередині «web»']);
  const kube = await inPage(page, `const w = document.querySelector('.ct-popover [data-engine="kubectl"] .ct-warn'); return w && [w.textContent, w.title];`);
  assert.deepEqual(kube, [
    "kubectl: немає з'єднання з кластером — перевірте kubeconfig на сервері.",
    'The connection to the server localhost:8080 was refused - did you specify the right host or port?',
  ]);
  const before = await inPage(page, `return t.tabs().map((x) => x.id);`);
  await clickOn(page, '.ct-popover [data-container="web"]');
  const inside = await inPage(page, `return (await until(() => t.tabs().find((x) => !args[0].includes(x.id) && x.status === 'connected'), 'the container tab')).id;`, before);
  assert.equal(await inPage(page, `return !!document.querySelector('.ct-popover');`), false);
  assert.equal(await inPage(page, `return document.querySelector('.tab-active .tab-name').textContent;`), 'plain-box · web');
  assert.ok(await waitText(page, inside, 'entered-container web', 30000), await terminalText(page, inside));
});

test('the install command of a missing Claude Code is shown with its warning and typed without Enter', async (t) => {
  if (unavailable) return t.skip(unavailable);
  // Claude Code, with a double click that opens the plain shell.
  await openAiTab('claude-box');
  await chooseAgent('Claude Code');
  await flipSwitch('Подвійний клік відкриває агента');
  await saveEditor();
  const tab = await openByDoubleClick('claude-box');
  assert.equal(await inPage(page, `return document.querySelector('.tab-active .tab-badge');`), null);

  await openAiTab('claude-box');
  // The check runs on the live session: its spinner comes and goes, and the list is the server's.
  await inPage(
    page,
    `window.__checkRan = false;
     const block = document.querySelector('.z-dialog [data-detection]');
     new MutationObserver(() => { if (block.querySelector('.ai-spinner')) window.__checkRan = true; }).observe(block, { subtree: true, childList: true });
     return null;`,
  );
  await clickInView('.z-dialog [data-detection] button', 'Перевірити');
  const tools = await inPage(
    page,
    `await until(() => window.__checkRan && !document.querySelector('.ai-spinner') && document.querySelector('[data-detection] .ai-tool'), 'the check');
     return [...document.querySelectorAll('[data-detection] .ai-tool')].map((e) => [e.dataset.tool, e.classList.contains('ai-tool-present'), !!e.querySelector('button')]);`,
  );
  assert.deepEqual(tools, [
    ['claude', false, true],
    ['codex', true, false],
    ['gemini', false, false],
    ['opencode', false, false],
    ['tmux', true, false],
  ]);

  await clickInView('.z-dialog [data-tool="claude"] button', 'Вставити команду встановлення');
  const asked = await inPage(
    page,
    `const d = await until(() => document.querySelector('.z-dialog .z-prompt-code') && document.querySelector('.z-dialog'), 'the confirmation');
     return [d.querySelector('h2').textContent, d.querySelector('.z-prompt-message').textContent, d.querySelector('.z-prompt-code').textContent, d.querySelector('.z-prompt-note')?.textContent];`,
  );
  assert.deepEqual(asked, [
    'Надрукувати команду встановлення?',
    'Zarn надрукує цю команду в терміналі «claude-box». Enter натискаєте ви — спершу перевірте її.',
    CLAUDE_INSTALL,
    'Завантажує й одразу виконує скрипт з інтернету',
  ]);
  await clickOn(page, '.z-dialog button', 'Надрукувати');

  // The prompt line holds the command, not run.
  const line = await inPage(
    page,
    `return await until(() => { const l = t.terminal(args[0]).text.trimEnd().split('\\n').pop(); return l.endsWith(args[1]) && l; }, 'the typed line');`,
    tab,
    CLAUDE_INSTALL,
  );
  assert.equal(line, `zt$ ${CLAUDE_INSTALL}`);
  // The shell drops the line on Ctrl+C and runs the next one: by then a run of it would show.
  await page.chord(CTRL, 'c');
  await page.keys('echo barrier-$((40+2))' + ENTER);
  assert.ok(await waitText(page, tab, '\nbarrier-42', 30000), await terminalText(page, tab));
  assert.doesNotMatch(await terminalText(page, tab), /curl-ran/);
});
