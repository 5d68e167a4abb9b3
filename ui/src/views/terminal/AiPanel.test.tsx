// The assistant of an SSH tab's bar against the fake bridge and a terminal handle that records
// its pastes: the switch and the shortcut, the popover's order, the selection chip, sending,
// "Виправити" and "Ще раз", the answer card and the paste rules with the host's recent chips.
import { act } from 'react';
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import type { HostRow } from '../../api/records';
import { initLanguage } from '../../i18n/tr';
import { dialogStore, type PromptRecord } from '../../stores/dialogs';
import { signInStore } from '../../stores/signin';
import { tabStore, useTabs } from '../../stores/tabStore';
import type { Tab } from '../../stores/tabs';
import { terminalRegistry, type TerminalHandle } from '../../terminal/registry';
import { fakeBackEnd, type Responder } from '../../test/bridge';
import { hostRow } from '../../test/hosts';
import { fire, key, mouse, render, type Rendered } from '../../test/render';
import { resetStores, seedStores } from '../../test/stores';
import { runShortcut, shortcutOf } from '../main/shortcuts';
import { CONSENT_KEY, forgetRecentCommands, recentCommands, selectionChip } from './aiPanel';
import { SshBar } from './SshBar';

beforeAll(() => initLanguage('uk'));

const settle = async () => {
  for (let i = 0; i < 30; i++) await act(async () => await Promise.resolve());
};

interface FakeTerm {
  pasted: string[];
  focused: number;
  selection: string;
  safePaste: boolean;
  guarded: boolean;
  lastRun: string;
  /** What the terminal's own guard answers. */
  guardAllows: boolean;
  listeners: Set<() => void>;
}

let term: FakeTerm;
function handle(): TerminalHandle {
  return {
    paste: async (t) => {
      if (!term.guardAllows) return false;
      term.pasted.push(t);
      return true;
    },
    get selection() {
      return term.selection;
    },
    get safePaste() {
      return term.safePaste;
    },
    get guarded() {
      return term.guarded;
    },
    recentOutput: () => '',
    lastRun: () => term.lastRun,
    onSelection: (l) => {
      term.listeners.add(l);
      return () => void term.listeners.delete(l);
    },
    focus: () => void term.focused++,
    openSearch: () => undefined,
  };
}

function select(text: string) {
  term.selection = text;
  act(() => term.listeners.forEach((l) => l()));
}

let calls: { cmd: string; args: Record<string, unknown> }[];
let answers: unknown[];
let accept: boolean;
function backEnd(extra: Record<string, Responder> = {}) {
  calls = [];
  const record = (cmd: string, r: Responder): Responder => (args) => {
    calls.push({ cmd, args });
    return r(args);
  };
  fakeBackEnd({
    ai_command: record('ai_command', () => {
      const next = answers.shift();
      if (next instanceof Error) throw JSON.parse(next.message);
      return next;
    }),
    history_accept: record('history_accept', () => accept),
    ...extra,
  });
}
const aiCalls = () => calls.filter((c) => c.cmd === 'ai_command').map((c) => c.args);

const answer = (fields: Record<string, unknown> = {}) => ({ command: 'ls -la', explanation: 'Lists the files', warnings: [], dangers: [], masked: 0, ...fields });
const failure = (kind: string, message: string) => new Error(JSON.stringify({ kind, message }));

let view: Rendered | null = null;
afterEach(() => {
  view?.unmount();
  view = null;
  terminalRegistry.clear();
});

beforeEach(() => {
  localStorage.clear();
  localStorage.setItem(CONSENT_KEY, '1');
  forgetRecentCommands();
  signInStore.setState({ ready: true, configured: true, account: { email: 'a@x.test', name: null }, guest: false });
  term = { pasted: [], focused: 0, selection: '', safePaste: false, guarded: false, lastRun: '', guardAllows: true, listeners: new Set() };
  answers = [];
  accept = true;
  backEnd();
});

const sshTab = (fields: Partial<Tab> = {}): Tab => ({ id: 't', hostId: 'h', status: 'connected', attempt: 0, sftpOpen: false, sessionId: 's-1', ...fields });

function LiveBar({ host }: { host: HostRow }) {
  const tab = useTabs((s) => s.tabs[0]);
  return <SshBar tab={tab} host={host} />;
}

function show(tab: Partial<Tab> = {}, host: HostRow = hostRow('h')): HTMLElement {
  resetStores({ hosts: [host], tabs: [sshTab({ aiOpen: true, ...tab })], activeTabId: 't' });
  terminalRegistry.set('t', handle());
  view = render(<LiveBar host={host} />);
  return view.container;
}

const $ = <T extends HTMLElement = HTMLElement>(sel: string) => view!.container.querySelector<T>(sel);
const button = (text: string) => [...view!.container.querySelectorAll('button')].find((b) => b.textContent === text) ?? null;
const aiOpen = () => !!tabStore.getState().tabs[0].aiOpen;

function typeInput(text: string) {
  const input = $<HTMLInputElement>('[data-ai-input]')!;
  act(() => {
    Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!.call(input, text);
    input.dispatchEvent(new Event('input', { bubbles: true }));
  });
}
async function ask(text: string) {
  typeInput(text);
  fire($('[data-ai-input]')!, key('Enter'));
  await settle();
}
async function click(el: HTMLElement | null) {
  expect(el).not.toBeNull();
  fire(el!, mouse('click'));
  await settle();
}
async function nextPrompt(): Promise<PromptRecord | undefined> {
  await settle();
  const [first] = dialogStore.getState().prompts;
  seedStores({ prompts: [] });
  return first;
}

describe('the selection chip', () => {
  it.each([
    [1, '+ 1 рядок'], [21, '+ 21 рядок'], [101, '+ 101 рядок'],
    [2, '+ 2 рядки'], [3, '+ 3 рядки'], [4, '+ 4 рядки'], [22, '+ 22 рядки'], [104, '+ 104 рядки'],
    [5, '+ 5 рядків'], [11, '+ 11 рядків'], [12, '+ 12 рядків'], [14, '+ 14 рядків'], [111, '+ 111 рядків'], [112, '+ 112 рядків'], [20, '+ 20 рядків'],
  ])('%i lines: %s', (n, text) => expect(selectionChip(n)).toBe(text));

  it('counts the lines without trailing white space, and goes again with a new selection', async () => {
    show();
    select('a\nb\nc\n\n  ');
    expect($('[data-ai-selection]')?.firstChild?.textContent).toBe('+ 3 рядки');
    expect($<HTMLInputElement>('[data-ai-input]')!.placeholder).toBe('Що зробити з виділеним?');
    answers.push(answer(), answer(), answer());
    await ask('  count them ');
    expect(aiCalls()).toEqual([{ sessionId: 's-1', prompt: 'count them', output: 'a\nb\nc', lang: 'uk' }]);

    await click($('.ai-selection-drop'));
    expect($('[data-ai-selection]')).toBeNull();
    expect($<HTMLInputElement>('[data-ai-input]')!.placeholder).toBe('Опишіть, що зробити… напр. «знайди 10 найбільших файлів у /var»');
    await ask('again');
    expect(aiCalls()[1].output).toBeNull();

    select('x');
    expect($('[data-ai-selection]')?.firstChild?.textContent).toBe('+ 1 рядок');
    await ask('third');
    expect(aiCalls()[2].output).toBe('x');
  });
});

describe('the popover, first match wins', () => {
  it('signed out: the notice points to Settings → Account, the input is off, "Закрити" closes', async () => {
    signInStore.setState({ account: null, guest: true });
    localStorage.removeItem(CONSENT_KEY);
    show();
    expect($('[data-ai-signed-out]')?.textContent).toContain('Налаштування → Акаунт');
    expect($('[data-ai-consent]')).toBeNull();
    expect($<HTMLInputElement>('[data-ai-input]')!.disabled).toBe(true);
    expect($<HTMLButtonElement>('[data-ai-fix]')!.disabled).toBe(true);
    await click(button('Закрити'));
    expect(aiOpen()).toBe(false);
    expect(term.focused).toBe(1);
  });

  it('consent is asked once and stored as "1"; "Скасувати" closes without storing it', async () => {
    localStorage.removeItem(CONSENT_KEY);
    show();
    expect($('[data-ai-consent] .ai-card-title')?.textContent).toBe('Як працює AI-асистент');
    expect($('[data-ai-consent]')!.querySelectorAll('li').length).toBe(4);
    expect($<HTMLInputElement>('[data-ai-input]')!.disabled).toBe(true);
    await click(button('Скасувати'));
    expect(aiOpen()).toBe(false);
    expect(localStorage.getItem(CONSENT_KEY)).toBeNull();
    view!.unmount();

    show();
    await click(button('Зрозуміло, увімкнути'));
    expect(localStorage.getItem(CONSENT_KEY)).toBe('1');
    expect($('[data-ai-consent]')).toBeNull();
    expect($<HTMLInputElement>('[data-ai-input]')!.disabled).toBe(false);
    view!.unmount();
    show();
    expect($('[data-ai-consent]')).toBeNull();
  });

  it('the recent chips show only with an empty input and no answer', async () => {
    show();
    answers.push(answer({ command: 'df -h' }));
    await ask('disk');
    await click($('[data-ai-paste]'));
    expect(aiOpen()).toBe(false);
    seedStores({ tabs: [sshTab({ aiOpen: true })] });
    await settle();
    expect([...view!.container.querySelectorAll('.ai-recent-chip')].map((c) => [c.textContent, (c as HTMLElement).title])).toEqual([['df -h', 'df -h']]);
    typeInput('x');
    expect($('[data-ai-recent]')).toBeNull();
  });
});

describe('sending', () => {
  it('sends nothing for a blank input; the input holds at most 500 characters', async () => {
    show();
    await ask('   ');
    expect($<HTMLButtonElement>('[data-ai-send]')!.disabled).toBe(true);
    expect(aiCalls()).toEqual([]);
    expect($<HTMLInputElement>('[data-ai-input]')!.maxLength).toBe(500);
    typeInput('y'.repeat(600));
    expect($<HTMLInputElement>('[data-ai-input]')!.value.length).toBe(500);
  });

  it('"Виправити" without a selection or a command shows why and sends nothing; with the last run it sends that', async () => {
    show();
    await click($('[data-ai-fix]'));
    expect($('.ai-error')?.textContent).toBe('Ще немає виконаної команди, яку можна виправити');
    expect(aiCalls()).toEqual([]);

    term.lastRun = '$ mkae\nbash: mkae: command not found';
    answers.push(answer({ command: 'make' }));
    await click($('[data-ai-fix]'));
    expect(aiCalls()).toEqual([{ sessionId: 's-1', prompt: 'Ця команда не спрацювала (вивід нижче). Запропонуй виправлену команду.', output: term.lastRun, lang: 'uk' }]);
    expect($('.ai-error')).toBeNull();
    expect($<HTMLTextAreaElement>('[data-ai-command]')!.value).toBe('make');
  });

  it('a failure shows its text over the answer kept; "Ще раз" repeats the same request', async () => {
    show();
    select('out');
    answers.push(answer({ command: 'first' }), failure('invalid', 'Денний ліміт AI-запитів вичерпано'), answer({ command: 'third' }));
    await ask('do it');
    await click(button('Ще раз'));
    expect($('.ai-error')?.textContent).toBe('Денний ліміт AI-запитів вичерпано');
    expect($<HTMLTextAreaElement>('[data-ai-command]')!.value).toBe('first');
    select('');
    await click(button('Ще раз'));
    expect($('.ai-error')).toBeNull();
    expect($<HTMLTextAreaElement>('[data-ai-command]')!.value).toBe('third');
    expect(aiCalls().map((a) => [a.prompt, a.output])).toEqual([['do it', 'out'], ['do it', 'out'], ['do it', 'out']]);
  });

  it('one request at a time: the spinner shows and a second send waits for none', async () => {
    let release: (v: unknown) => void = () => undefined;
    backEnd({ ai_command: (args) => (calls.push({ cmd: 'ai_command', args }), new Promise((r) => (release = r))) });
    show();
    await ask('slow');
    expect($('[data-ai-busy]')).not.toBeNull();
    await ask('slow');
    await click($('[data-ai-fix]'));
    expect(aiCalls().length).toBe(1);
    release(answer());
    await settle();
    expect($('[data-ai-busy]')).toBeNull();
  });
});

describe('the answer card', () => {
  it.each<[string, Record<string, unknown>, { badge: string | null; paste: string | null; explain: boolean; text: string | null; dangers: string[] }]>([
    ['masked 0 shows no badge', { masked: 0 }, { badge: null, paste: 'z-btn-primary', explain: true, text: null, dangers: [] }],
    ['masked 2 shows the shield', { masked: 2 }, { badge: 'Замасковано секретів: 2', paste: 'z-btn-primary', explain: true, text: null, dangers: [] }],
    ['dangers make the paste button a danger', { command: 'rm -rf /tmp/x', dangers: ['deletes_files', 'power_off'] }, { badge: null, paste: 'z-btn-danger', explain: true, text: null, dangers: ['Видаляє файли — перевірте шлях', 'Вимикає або перезавантажує сервер'] }],
    ['no command: the explanation alone', { command: '', explanation: 'Not possible here' }, { badge: null, paste: null, explain: false, text: 'Not possible here', dangers: [] }],
    ['a command without explanation', { explanation: '' }, { badge: null, paste: 'z-btn-primary', explain: false, text: null, dangers: [] }],
  ])('%s', async (_, fields, want) => {
    show();
    answers.push(answer(fields));
    await ask('q');
    expect($('[data-ai-masked]')?.title ?? null).toBe(want.badge);
    expect(['z-btn-primary', 'z-btn-danger'].find((c) => $('[data-ai-paste]')?.classList.contains(c)) ?? null).toBe(want.paste);
    expect(!!button('Пояснити▸')).toBe(want.explain);
    expect($('.ai-explanation')?.textContent ?? null).toBe(want.text);
    expect([...view!.container.querySelectorAll('[data-ai-danger]')].map((d) => d.textContent)).toEqual(want.dangers);
    expect($('.ai-footnote')?.textContent).toBe('Команда не виконується, доки ви не натиснете Enter у терміналі');
  });

  it('shows warnings, opens the explanation on demand, sizes the command box by its lines', async () => {
    show();
    answers.push(answer({ command: 'a\nb\nc\nd\ne\nf\ng\nh', warnings: ['needs sudo'] }));
    await ask('q');
    expect($('.ai-warning')?.textContent).toBe('needs sudo');
    expect($<HTMLTextAreaElement>('[data-ai-command]')!.rows).toBe(6);
    expect($('[data-ai-command]')!.getAttribute('spellcheck')).toBe('false');
    expect($('.ai-explanation')).toBeNull();
    await click(button('Пояснити▸'));
    expect($('.ai-explanation')?.textContent).toBe('Lists the files');
  });
});

describe('pasting a command', () => {
  it('Enter in a one-line command pastes it, records it and closes the panel', async () => {
    show();
    answers.push(answer({ command: '  uptime  ' }));
    await ask('load');
    fire($('[data-ai-command]')!, key('Enter'));
    await settle();
    expect(term.pasted).toEqual(['uptime']);
    expect(calls.filter((c) => c.cmd === 'history_accept').map((c) => c.args)).toEqual([{ command: 'uptime' }]);
    expect(recentCommands('h')).toEqual(['uptime']);
    expect(aiOpen()).toBe(false);
  });

  it.each<[string, Partial<FakeTerm>, boolean, string[]]>([
    ['no bracketed paste, unguarded: asks, refused', {}, false, []],
    ['no bracketed paste, unguarded: asks, confirmed', {}, true, ['cd /srv\nmake']],
    ['bracketed paste: no question', { safePaste: true }, false, ['cd /srv\nmake']],
    ['guarded: the terminal asks instead', { guarded: true }, false, ['cd /srv\nmake']],
  ])('a two-line command, %s', async (_, fields, yes, pasted) => {
    show();
    Object.assign(term, fields);
    answers.push(answer({ command: 'cd /srv\nmake' }));
    await ask('build');
    fire($('[data-ai-command]')!, key('Enter'));
    await settle();
    expect(term.pasted).toEqual([]);
    await click($('[data-ai-paste]'));
    const asked = !fields.safePaste && !fields.guarded;
    const prompt = await nextPrompt();
    expect(prompt?.type === 'confirm' ? [prompt.title, prompt.message, prompt.confirmLabel, prompt.danger] : null).toEqual(
      asked ? ['Вставити кілька рядків?', 'Цей shell не підтримує безпечну вставку: кожен рядок, крім останнього, виконається одразу після вставки.', 'Вставити й виконати', true] : null,
    );
    prompt?.resolve(yes as never);
    await settle();
    expect(term.pasted).toEqual(pasted);
    expect(aiOpen()).toBe(pasted.length === 0);
  });

  it('a paste the production guard refuses keeps the answer', async () => {
    show();
    term.guardAllows = false;
    answers.push(answer());
    await ask('q');
    await click($('[data-ai-paste]'));
    expect(aiOpen()).toBe(true);
    expect($('[data-ai-command]')).not.toBeNull();
    expect(recentCommands('h')).toEqual([]);
  });

  it('keeps eight chips per host, newest first, each once; a command the history refuses is not kept', async () => {
    show();
    const paste = async (command: string) => {
      act(() => seedStores({ tabs: [sshTab({ aiOpen: true })] }));
      answers.push(answer({ command }));
      await ask('q');
      await click($('[data-ai-paste]'));
    };
    for (let i = 1; i <= 8; i++) await paste(`echo ${i}`);
    await paste('echo 3');
    expect(recentCommands('h')).toEqual(['echo 3', 'echo 8', 'echo 7', 'echo 6', 'echo 5', 'echo 4', 'echo 2', 'echo 1']);
    await paste('echo 9');
    expect(recentCommands('h')).toEqual(['echo 9', 'echo 3', 'echo 8', 'echo 7', 'echo 6', 'echo 5', 'echo 4', 'echo 2']);
    accept = false;
    await paste('export TOKEN=x');
    expect(recentCommands('h')[0]).toBe('echo 9');
    expect(recentCommands('other')).toEqual([]);

    // A chip pastes its command again.
    act(() => seedStores({ tabs: [sshTab({ aiOpen: true })] }));
    await settle();
    accept = true;
    await click(view!.container.querySelector<HTMLElement>('.ai-recent-chip:nth-child(3)'));
    expect(term.pasted.at(-1)).toBe('echo 8');
    expect(recentCommands('h').slice(0, 2)).toEqual(['echo 8', 'echo 9']);
  });
});

describe('opening and closing', () => {
  it('the switch opens the panel only on a connected tab; "Термінал" closes it and focuses the terminal', async () => {
    show({ aiOpen: false, status: 'connecting', sessionId: undefined });
    const ai = $<HTMLButtonElement>('[data-ai-switch="ai"]')!;
    expect([ai.disabled, ai.title, ai.textContent]).toEqual([true, 'AI-асистент (Ctrl+Shift+A)', ' AI']);
    expect($<HTMLButtonElement>('[data-ai-switch="terminal"]')!.title).toBe('Ручне введення в термінал');
    seedStores({ tabs: [sshTab({ aiOpen: false })] });
    await settle();
    await click($('[data-ai-switch="ai"]'));
    expect($('[data-ai-panel]')).not.toBeNull();
    expect($('.term-status-bar [data-search-button]')).toBeNull();
    await click($('[data-ai-switch="terminal"]'));
    expect(aiOpen()).toBe(false);
    expect(term.focused).toBe(1);
    expect($('[data-search-button]')).not.toBeNull();
  });

  it('the input takes the focus 30 ms after the panel opens, and again once consent is given', async () => {
    vi.useFakeTimers();
    try {
      show();
      const input = () => $('[data-ai-input]');
      act(() => vi.advanceTimersByTime(29));
      expect(document.activeElement).not.toBe(input());
      act(() => vi.advanceTimersByTime(1));
      expect(document.activeElement).toBe(input());
      // Something else takes it meanwhile: the second try brings it back.
      act(() => $<HTMLButtonElement>('[data-ai-fix]')!.focus());
      act(() => vi.advanceTimersByTime(120));
      expect(document.activeElement).toBe(input());
      view!.unmount();

      localStorage.removeItem(CONSENT_KEY);
      show();
      act(() => vi.advanceTimersByTime(200));
      expect(document.activeElement).not.toBe(input());
      fire(button('Зрозуміло, увімкнути')!, mouse('click'));
      act(() => vi.advanceTimersByTime(30));
      expect(document.activeElement).toBe(input());
    } finally {
      vi.useRealTimers();
    }
  });

  it('a tab that is not connected keeps aiOpen and shows the plain bar', () => {
    show({ status: 'closed' });
    expect($('[data-ai-panel]')).toBeNull();
    expect(aiOpen()).toBe(true);
  });

  it('Escape in the panel closes it and goes no further', async () => {
    show();
    let reached = 0;
    const count = () => void reached++;
    document.addEventListener('keydown', count);
    try {
      fire($('[data-ai-input]')!, key('Escape'));
      await settle();
    } finally {
      document.removeEventListener('keydown', count);
    }
    expect(aiOpen()).toBe(false);
    expect(reached).toBe(0);
  });

  it.each<[string, Partial<HostRow>, Partial<Tab>, boolean]>([
    ['an SSH tab with a session', {}, {}, true],
    ['a telnet tab', { kind: 'telnet' }, {}, false],
    ['a tab without a session', {}, { sessionId: undefined, status: 'connecting' }, false],
  ])('Ctrl+Shift+A toggles: %s', (_, hostFields, tabFields, toggles) => {
    resetStores({ hosts: [hostRow('h', hostFields)], tabs: [sshTab(tabFields)], activeTabId: 't' });
    terminalRegistry.set('t', handle());
    const s = shortcutOf({ key: 'A', code: 'KeyA', ctrlKey: true, shiftKey: true, altKey: false });
    expect(s).toEqual({ kind: 'ai' });
    expect(runShortcut(s!)).toBe(true);
    expect(aiOpen()).toBe(toggles);
    runShortcut(s!);
    expect(aiOpen()).toBe(false);
    expect(term.focused).toBe(toggles ? 1 : 0);
  });
});

describe('in English', () => {
  afterEach(() => initLanguage('uk'));
  const cyrillic = (root: HTMLElement) => {
    const shown = [root.textContent ?? ''];
    root.querySelectorAll<HTMLElement>('[title],[placeholder],[aria-label]').forEach((el) =>
      shown.push(el.title, el.getAttribute('placeholder') ?? '', el.getAttribute('aria-label') ?? ''),
    );
    return shown.filter((t) => /[\u0400-\u04ff]/.test(t));
  };

  it('every card and control of the panel', async () => {
    initLanguage('en');
    signInStore.setState({ account: null });
    show();
    const seen = cyrillic(view!.container);
    view!.unmount();
    signInStore.setState({ account: { email: 'a@x.test', name: null } });
    localStorage.removeItem(CONSENT_KEY);
    show();
    seen.push(...cyrillic(view!.container));
    await click(button('Got it, turn on'));
    select('a\nb');
    seen.push(...cyrillic(view!.container));
    answers.push(answer({ dangers: ['deletes_files'], masked: 1 }));
    await ask('q');
    await click(button('Explain▸'));
    seen.push(...cyrillic(view!.container));
    select('');
    await click($('[data-ai-fix]'));
    seen.push(...cyrillic(view!.container));
    expect(seen).toEqual([]);
    expect(aiCalls()[0].lang).toBe('en');
  });
});
