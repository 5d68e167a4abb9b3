import { Terminal } from '@xterm/xterm';
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { initLanguage } from '../i18n/tr';
import { bindAttentionTarget } from '../stores/attention';
import { settingsStore } from '../stores/settings';
import { tabActions, tabStore } from '../stores/tabStore';
import type { Tab } from '../stores/tabs';
import { hostRow } from '../test/hosts';
import { resetStores } from '../test/stores';
import { formatDuration, notifyCommand, runNotice, runNoticeWanted, shortenText } from './commandNotice';
import { looksLikeQuestion, parseShellMark, CommandTracker, samePrompt, type RunEvent } from './commandTracker';

const PROMPT = 'me@web-01:~/p1$ ';

beforeAll(() => initLanguage('uk'));

function setup(cols = 40) {
  const term = new Terminal({ cols, rows: 6, allowProposedApi: true });
  const events: RunEvent[] = [];
  const tracker = new CommandTracker(term, (e) => events.push(e));
  // The widget parses on its own timer: let it run.
  const write = async (text: string) => {
    const parsed = new Promise<void>((r) => term.write(text, r));
    await vi.advanceTimersByTimeAsync(0);
    await parsed;
  };
  return { term, events, tracker, write };
}

// The shell shows its prompt, the user types a command and Enter, the shell echoes it.
async function typed(t: ReturnType<typeof setup>, command: string, prompt = PROMPT) {
  await t.write(prompt);
  t.tracker.start(command, prompt);
  await t.write(`${command}\r\n`);
}

describe('CommandTracker', () => {
  beforeEach(() => {
    vi.useFakeTimers();
  });
  afterEach(() => {
    vi.useRealTimers();
  });

  it('takes the exit code from the shell-integration mark', async () => {
    const t = setup();
    await typed(t, 'make');
    await vi.advanceTimersByTimeAsync(5000);
    await t.write(`cc -o app\r\n\x1b]133;D;2\x07${PROMPT}`);
    expect(t.events).toEqual([{ type: 'done', command: 'make', ms: 5000, code: 2, interactive: false }]);
    expect(t.tracker.running).toBeNull();
  });

  it('without shell integration finishes when the prompt comes back and stays quiet', async () => {
    const t = setup();
    await typed(t, 'sleep 3');
    await vi.advanceTimersByTimeAsync(3000);
    await t.write(PROMPT);
    await vi.advanceTimersByTimeAsync(349);
    expect(t.events).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(t.events).toEqual([{ type: 'done', command: 'sleep 3', ms: 3350, code: null, interactive: false }]);
    expect(runNotice(t.events[0], 'web-01').body).toBe('За 3 с');
  });

  it('a prompt that differs only in its digits is the same prompt', async () => {
    const t = setup();
    await typed(t, 'cd ../p2');
    await t.write('me@web-01:~/p2$ ');
    await vi.advanceTimersByTimeAsync(350);
    expect(t.events.map((e) => e.command)).toEqual(['cd ../p2']);
    // Enter again at the next prompt, while the first run has not been seen to end: a new run.
    await typed(t, 'ls', 'me@web-01:~/p2$ ');
    t.tracker.start('pwd', 'me@web-01:~/p3$ ');
    expect(t.tracker.running).toBe('pwd');
  });

  it('a line typed inside the running program does not start a run', async () => {
    const t = setup();
    await typed(t, 'python3');
    await t.write('>>> ');
    t.tracker.start('1+1', '>>> ');
    expect(t.tracker.running).toBe('python3');
  });

  it('reports what the shell really ran after its own completion', async () => {
    const t = setup();
    await t.write(`${PROMPT}git sta`);
    t.tracker.start('git sta', PROMPT);
    // The shell completes the word as Enter goes through.
    await t.write('tus\r\n');
    await t.write(`On branch main\r\n${PROMPT}`);
    await vi.advanceTimersByTimeAsync(350);
    expect(t.events.map((e) => e.command)).toEqual(['git status']);
  });

  it('reads back a command that wrapped over several rows', async () => {
    const t = setup(20);
    const long = 'echo aaaaaaaaaaaaaaaaaaaaaaaa';
    await typed(t, long);
    await t.write(PROMPT);
    await vi.advanceTimersByTimeAsync(350);
    expect(t.events.map((e) => e.command)).toEqual([long]);
  });

  it('a question left unanswered for 8 s sends one waiting event', async () => {
    const t = setup();
    await typed(t, 'apt upgrade');
    await t.write('Do you want to continue? [Y/n] ');
    await vi.advanceTimersByTimeAsync(7999);
    expect(t.events).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(t.events).toEqual([{ type: 'waiting', command: 'apt upgrade', ms: 8000, question: 'Do you want to continue? [Y/n]' }]);
    await t.write('\r\nDo you want to continue? [Y/n] ');
    await vi.advanceTimersByTimeAsync(20_000);
    expect(t.events).toHaveLength(1);
  });

  it('output that is no question sends no waiting event', async () => {
    const t = setup();
    await typed(t, 'tail -f log');
    await t.write('line one\r\nline two\r\n');
    await vi.advanceTimersByTimeAsync(20_000);
    expect(t.events).toEqual([]);
  });

  it('a program on the alternate screen is interactive and gives no notice', async () => {
    const t = setup();
    await typed(t, 'vim notes');
    await t.write('\x1b[?1049h\x1b[Hediting');
    await vi.advanceTimersByTimeAsync(60_000);
    await t.write(`\x1b[?1049l${PROMPT}`);
    await vi.advanceTimersByTimeAsync(350);
    expect(t.events).toEqual([{ type: 'done', command: 'vim notes', ms: 60_350, code: null, interactive: true }]);
    expect(runNoticeWanted(t.events[0], { notifyDone: true, notifyAfter: 30 })).toBe(false);
  });

  it('reset forgets the run and dispose stops listening', async () => {
    const t = setup();
    await typed(t, 'sleep 9');
    t.tracker.reset();
    await t.write(`\x1b]133;D;0\x07${PROMPT}`);
    await vi.advanceTimersByTimeAsync(350);
    t.tracker.start('ls', PROMPT);
    t.tracker.dispose();
    await t.write(`\r\n\x1b]133;D;0\x07${PROMPT}`);
    expect(t.events).toEqual([]);
    expect(t.tracker.running).toBeNull();
  });

  it('leaves the mark to the widget’s other handlers', async () => {
    const t = setup();
    const seen: string[] = [];
    // Registered before the tracker's: the tracker must not consume the sequence.
    const term = new Terminal({ cols: 40, rows: 6, allowProposedApi: true });
    term.parser.registerOscHandler(133, (p) => {
      seen.push(p);
      return true;
    });
    const tracker = new CommandTracker(term, (e) => t.events.push(e));
    tracker.start('true', '$ ');
    await new Promise<void>((r) => {
      term.write('\x1b]133;D;0\x07', r);
      void vi.advanceTimersByTimeAsync(0);
    });
    expect(seen).toEqual(['D;0']);
    expect(t.events.map((e) => e.type === 'done' && e.code)).toEqual([0]);
  });
});

describe('the pieces of the tracker', () => {
  it.each([
    ['D;2', { letter: 'D', code: 2 }],
    ['D;-1', { letter: 'D', code: -1 }],
    ['D;0;aid=7', { letter: 'D', code: 0 }],
    ['D', { letter: 'D', code: null }],
    ['D;', { letter: 'D', code: null }],
    ['D;x1', { letter: 'D', code: null }],
    ['D;1.5', { letter: 'D', code: null }],
    ['A', { letter: 'A', code: null }],
    ['C;1', { letter: 'C', code: null }],
    ['E;1', null],
    ['DD', null],
    ['', null],
  ])('the mark %j', (payload, mark) => {
    expect(parseShellMark(payload)).toEqual(mark);
  });

  it.each([
    ['~/p1$ ', '~/p22$', true],
    ['a  b $', 'a b $ ', true],
    ['12:01 $', '09:45 $', true],
    ['~/a$', '~/b$', false],
    ['', '', false],
    ['  ', ' ', false],
  ])('prompts %j and %j same: %s', (a, b, same) => {
    expect(samePrompt(a, b)).toBe(same);
  });

  it.each([
    ['Continue? ', true],
    ['Password:', true],
    ['Proceed [Y/n]', true],
    ['Overwrite (yes/no)', true],
    ['ok?', true],
    ['a?', false],
    ['Choose [' + 'x'.repeat(21) + ']', false],
    ['Pick (' + 'x'.repeat(31) + ')', false],
    ['[]', false],
    ['Building 42%', false],
  ])('question %j: %s', (text, yes) => {
    expect(looksLikeQuestion(text)).toBe(yes);
  });
});

describe('the command notice texts', () => {
  it.each([
    [0, '0 с'],
    [499, '0 с'],
    [500, '1 с'],
    [59_499, '59 с'],
    [59_500, '1 хв'],
    [65_000, '1 хв 5 с'],
    [3_599_000, '59 хв 59 с'],
    [3_600_000, '1 год'],
    [3_660_000, '1 год 1 хв'],
    [3_659_000, '1 год'],
    [90_000_000, '25 год'],
  ])('%i ms reads %j', (ms, text) => {
    expect(formatDuration(ms)).toBe(text);
  });

  it('shortens to 60 characters with "…" last and white space collapsed', () => {
    expect(shortenText('  ls \t -la\n /tmp ', 60)).toBe('ls -la /tmp');
    const cut = shortenText('x'.repeat(59) + 'ab', 60);
    expect([...cut]).toHaveLength(60);
    expect(cut.endsWith('x…')).toBe(true);
    expect(shortenText('я'.repeat(60), 60)).toBe('я'.repeat(60));
  });

  it.each<[RunEvent, { title: string; body: string; kind: string }]>([
    [{ type: 'done', command: 'make', ms: 42_000, code: null, interactive: false }, { title: '«make» на web-01 завершено', body: 'За 42 с', kind: 'done' }],
    [{ type: 'done', command: 'make', ms: 42_000, code: 0, interactive: false }, { title: '«make» на web-01 завершено', body: 'Код 0 · 42 с', kind: 'ok' }],
    [{ type: 'done', command: 'make', ms: 125_000, code: 2, interactive: false }, { title: '«make» на web-01 завершено', body: 'Помилка: код 2 · 2 хв 5 с', kind: 'fail' }],
    [{ type: 'waiting', command: 'rm -i  a', ms: 9000, question: 'remove a? ' + 'y'.repeat(100) }, { title: '«rm -i a» на web-01 чекає на відповідь', body: 'remove a? ' + 'y'.repeat(89) + '…', kind: 'waiting' }],
  ])('notice of %j', (event, notice) => {
    expect(runNotice(event, 'web-01')).toEqual(notice);
  });
});

describe('notifyCommand', () => {
  const tab = (id: string, fields: Partial<Tab> = {}): Tab => ({ id, hostId: 'web-01', status: 'connected', attempt: 0, sftpOpen: false, ...fields });
  let focused = true;

  beforeEach(() => {
    resetStores({ hosts: [hostRow('web-01')], tabs: [tab('a'), tab('b')], activeTabId: 'a' });
    settingsStore.getState().set({ notifyDone: true, notifyAfter: 30 });
    vi.spyOn(document, 'hasFocus').mockImplementation(() => focused);
    bindAttentionTarget(() => {
      const s = tabStore.getState();
      return { activeTabId: s.activeTabId, split: s.split, setNotice: (id, notice) => tabActions.updateTab(id, { notice }) };
    });
  });
  afterEach(() => {
    bindAttentionTarget(null);
    vi.restoreAllMocks();
    vi.unstubAllGlobals();
  });

  const done = (ms: number): RunEvent => ({ type: 'done', command: 'make', ms, code: 0, interactive: false });
  const noticeOf = (id: string) => tabStore.getState().tabs.find((t) => t.id === id)?.notice;

  it.each([
    ['a 20 s command, tab out of sight', 20_000, 'b', true, false],
    ['a 40 s command, tab on screen, window focused', 40_000, 'a', true, false],
    ['a 40 s command, tab out of sight', 40_000, 'b', true, true],
  ])('%s: notice %s', (_what, ms, tabId, isFocused, notified) => {
    focused = isFocused;
    notifyCommand(tabId, done(ms));
    expect(noticeOf(tabId) !== undefined).toBe(notified);
  });

  it('a 40 s command of the tab on screen notifies the system when the window has no focus', async () => {
    focused = false;
    const shown: string[] = [];
    vi.stubGlobal(
      'Notification',
      Object.assign(
        function Notification(title: string) {
          shown.push(title);
        },
        { permission: 'granted', requestPermission: async () => 'granted' },
      ),
    );
    notifyCommand('a', done(10_000));
    notifyCommand('a', done(40_000));
    await vi.waitFor(() => expect(shown).toEqual(['«make» на web-01 завершено']));
    expect(noticeOf('a')).toBeUndefined(); // on screen: no badge
  });

  it('stays silent when switched off or when the tab is no longer connected', () => {
    settingsStore.getState().set({ notifyDone: false });
    notifyCommand('b', done(40_000));
    settingsStore.getState().set({ notifyDone: true });
    tabActions.updateTab('b', { status: 'closed' });
    notifyCommand('b', done(40_000));
    expect(noticeOf('b')).toBeUndefined();
  });
});
