import { beforeAll, describe, expect, it } from 'vitest';
import { initLanguage } from '../i18n/tr';
import type { Tab } from '../stores/tabs';
import { initialTabState } from '../stores/tabStore';
import { broadcastTargets, isTerminalReport, type BroadcastTarget } from './broadcast';
import type { ConfirmOptions } from './guards';
import { TerminalInput, type InputDeps } from './input';
import { WriteChain } from './writeChain';

beforeAll(() => initLanguage('uk'));

interface Rig {
  input: TerminalInput;
  sent: [string, string][];
  pasted: string[];
  asked: ConfirmOptions[];
  /** The texts handed to the danger check. */
  checked: string[];
  answer(yes: boolean): void;
  focused: number;
  settle(): Promise<void>;
}

// The input path with a session "s1", optional broadcast targets and production hosts; every
// confirm waits until the test answers it.
function rig(config: Omit<Partial<InputDeps>, 'dangers'> & { names?: string[]; line?: string; dangers?: string[] } = {}): Rig {
  const { names, line, dangers, ...over } = config;
  const sent: [string, string][] = [];
  const pasted: string[] = [];
  const asked: ConfirmOptions[] = [];
  const checked: string[] = [];
  const answers: ((v: boolean) => void)[] = [];
  const chain = new WriteChain(async (id, data) => void sent.push([id, data]));
  const r = {
    sent,
    pasted,
    asked,
    checked,
    focused: 0,
    answer: (yes: boolean) => answers.shift()!(yes),
    settle: () => new Promise<void>((res) => setTimeout(res, 0)),
  } as Rig;
  const deps: InputDeps = {
    sessionId: () => 's1',
    targets: () => [],
    guardedNames: () => names ?? [],
    bracketedPaste: () => false,
    commandLine: () => line ?? '',
    dangers: async (text) => (checked.push(text), dangers ?? []),
    confirm: (o) => {
      asked.push(o);
      return new Promise((res) => answers.push(res));
    },
    write: (id, data) => chain.write(id, data),
    pasteIntoWidget: (text) => {
      pasted.push(text);
      // the widget feeds pasted text back through its data event
      r.input.handle(text.replace(/\r?\n/g, '\r'));
    },
    focus: () => void r.focused++,
    ...over,
  };
  r.input = new TerminalInput(deps);
  return r;
}

describe('guarded paste into a production host', () => {
  it('two lines and two empty lines ask with the line count and "Вставити й виконати"; yes pastes', async () => {
    const r = rig({ names: ['web-01'], dangers: ['deletes_files'] });
    const done = r.input.paste('uptime\nrm -rf /tmp/cache\n\n\n');
    await r.settle();
    expect(r.asked).toHaveLength(1);
    expect(r.asked[0].message.startsWith('Рядків: 2\n\nuptime\nrm -rf /tmp/cache\n\n• Видаляє файли — перевірте шлях')).toBe(true);
    expect(r.asked[0].confirmLabel).toBe('Вставити й виконати');
    expect(r.pasted).toEqual([]);
    r.answer(true);
    expect(await done).toBe(true);
    await r.settle();
    expect(r.pasted).toEqual(['uptime\nrm -rf /tmp/cache\n\n\n']);
    // pasted line ends are no typed Enter: no second question
    expect(r.asked).toHaveLength(1);
    expect(r.sent).toEqual([['s1', 'uptime\rrm -rf /tmp/cache\r\r\r']]);
  });

  it('a refusal pastes nothing and gives the focus back', async () => {
    const r = rig({ names: ['web-01'] });
    const done = r.input.paste('a\nb');
    await r.settle();
    r.answer(false);
    expect(await done).toBe(false);
    expect([r.pasted, r.sent, r.focused]).toEqual([[], [], 1]);
  });

  it('one line asks nothing; a host that is not production asks nothing', async () => {
    const prod = rig({ names: ['web-01'] });
    await prod.input.paste('ls -la');
    const plain = rig();
    await plain.input.paste('a\nb\n');
    expect([prod.asked, plain.asked]).toEqual([[], []]);
    expect([prod.pasted, plain.pasted]).toEqual([['ls -la'], ['a\nb\n']]);
  });
});

describe('Enter on a production host', () => {
  it('a dangerous line asks; what is typed meanwhile follows the Enter once confirmed', async () => {
    const r = rig({ names: ['db'], line: 'rm -rf /var/lib/x', dangers: ['deletes_files'] });
    r.input.handle('\r');
    r.input.handle('l');
    r.input.handle('s');
    await r.settle();
    expect(r.asked.map((q) => q.title)).toEqual(['Виконати на робочому сервері «db»?']);
    expect(r.sent).toEqual([]);
    r.answer(true);
    await r.settle();
    expect(r.sent.map(([, d]) => d)).toEqual(['\r', 'l', 's']);
    expect(r.focused).toBe(1);
  });

  it('a refusal drops the Enter and what was typed meanwhile', async () => {
    const r = rig({ names: ['db'], line: 'reboot', dangers: ['power_off'] });
    r.input.handle('\r');
    r.input.handle('x');
    await r.settle();
    r.answer(false);
    await r.settle();
    r.input.handle('y');
    await r.settle();
    expect(r.sent).toEqual([['s1', 'y']]);
  });

  it('a harmless line goes as soon as the check answers, without a dialog', async () => {
    const r = rig({ names: ['db'], line: 'uptime' });
    r.input.handle('\r');
    r.input.handle('z');
    expect(r.input.holding).toBe(true);
    await r.settle();
    expect(r.asked).toEqual([]);
    expect(r.sent.map(([, d]) => d)).toEqual(['\r', 'z']);
  });

  // Every key that makes a shell run its line: the line is checked and waits for the answer.
  it.each([
    ['Enter', '\r', 'rm -rf /srv'],
    ['Ctrl+J', '\n', 'rm -rf /srv'],
    ['Ctrl+O', '\x0f', 'rm -rf /srv'],
    ['the rest of a line typed with its Enter', ' /srv\r', 'rm -rf /srv'],
    ['two lines typed at once', ' /srv\rreboot\r', 'rm -rf /srv\nreboot'],
  ])('%s on a dangerous line asks; a refusal sends nothing', async (_, key, checked) => {
    const r = rig({ names: ['db'], line: key.length > 1 ? 'rm -rf' : 'rm -rf /srv', dangers: ['deletes_files'] });
    r.input.handle(key);
    await r.settle();
    expect(r.checked).toEqual([checked]);
    expect(r.asked.map((q) => q.title)).toEqual(['Виконати на робочому сервері «db»?']);
    expect(r.asked[0].message.startsWith(`${checked}\n\n`)).toBe(true);
    r.answer(false);
    await r.settle();
    expect(r.sent).toEqual([]);
  });

  it('once confirmed, the key that was held goes as it was typed', async () => {
    const r = rig({ names: ['db'], line: 'reboot', dangers: ['power_off'] });
    r.input.handle('\x0f');
    await r.settle();
    r.answer(true);
    await r.settle();
    expect(r.sent).toEqual([['s1', '\x0f']]);
  });

  it.each([
    ['an empty line', { line: '' }],
    ['no production host', { names: [], line: 'rm -rf /' }],
  ])('%s sends Enter at once', async (_, over) => {
    const r = rig({ names: ['db'], dangers: ['deletes_files'], ...over });
    r.input.handle('\r');
    await r.settle();
    expect([r.asked, r.sent]).toEqual([[], [['s1', '\r']]]);
  });

  it('without a session typed data is dropped', async () => {
    const r = rig({ sessionId: () => null });
    r.input.handle('ls\r');
    await r.settle();
    expect(r.sent).toEqual([]);
  });
});

describe('broadcast', () => {
  it.each([
    ['\x1b[<0;12;5M', true],
    ['\x1b[<64;1;1m', true],
    ['\x1b[M !!', true],
    ['\x1b[I', true],
    ['\x1b[O', true],
    ['\x1b[24;80R', true],
    ['ls -la\r', false],
    ['\x1b[A', false],
    ['\x1b[1;5C', false],
    ['\x1bOA', false],
    ['\x1b[200~echo\x1b[201~', false],
    ['\x1b[<0;12;5Mx', false],
  ])('%j is a report: %s', (data, report) => {
    expect(isTerminalReport(data)).toBe(report);
  });

  it('typing reaches the other connected panes; mouse, focus and cursor reports stay in their own', async () => {
    const targets: BroadcastTarget[] = [
      { tabId: 't2', sessionId: 's2', hostId: 'h2' },
      { tabId: 't3', sessionId: 's3', hostId: 'h3' },
    ];
    const r = rig({ targets: () => targets });
    for (const d of ['l', '\x1b[<0;3;4M', '\x1b[I', '\x1b[5;1R', 's']) r.input.handle(d);
    await r.settle();
    const by = (id: string) => r.sent.filter(([s]) => s === id).map(([, d]) => d);
    expect(by('s1')).toEqual(['l', '\x1b[<0;3;4M', '\x1b[I', '\x1b[5;1R', 's']);
    expect(by('s2')).toEqual(['l', 's']);
    expect(by('s3')).toEqual(['l', 's']);
  });

  const tab = (id: string, status: Tab['status'], sessionId?: string): Tab => ({
    id, hostId: `h-${id}`, status, attempt: 0, sftpOpen: false, ...(sessionId ? { sessionId } : {}),
  });
  const state = (over: object) => ({
    ...initialTabState(),
    tabs: [tab('a', 'connected', 'sa'), tab('b', 'connected', 'sb'), tab('c', 'closed'), tab('d', 'connected', 'sd')],
    split: ['a', 'b', 'c'],
    activeTabId: 'a',
    broadcast: true,
    ...over,
  });

  it.each([
    ['the active tab of a split, broadcast on', 'a', {}, ['sb']],
    ['broadcast off', 'a', { broadcast: false }, []],
    ['a tab that is not active', 'b', {}, []],
    ['the split not on screen', 'd', { activeTabId: 'd' }, []],
    ['a split of one', 'a', { split: ['a'] }, []],
  ])('targets for %s', (_, tabId, over, sessions) => {
    expect(broadcastTargets(state(over), tabId).map((t) => t.sessionId)).toEqual(sessions);
  });
});
