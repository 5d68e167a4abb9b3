// A tab's session without a widget: acknowledgements of parsed output in steps and at idle, a
// stream that breaks, and what a replaced session may no longer do.
import { beforeAll, beforeEach, describe, expect, it } from 'vitest';
import type { OutputSink } from '../api/api';
import { initLanguage } from '../i18n/tr';
import { tabActions, tabStore } from '../stores/tabStore';
import { resetStores } from '../test/stores';
import { settingsStore } from '../stores/settings';
import { ACK_STEP, TerminalSession, type SessionScreen } from './session';
import type { SessionCallbacks, SessionSource } from './sources';

beforeAll(() => initLanguage('uk'));

/** A screen that parses only when told to, like a widget that is behind. */
class FakeScreen implements SessionScreen {
  text = '';
  parseMs?: () => number;
  waiting: (() => void)[] = [];
  write(data: Uint8Array | string, parsed?: () => void) {
    this.text += typeof data === 'string' ? data : new TextDecoder().decode(data);
    if (parsed) this.waiting.push(parsed);
  }
  parse(n = this.waiting.length) {
    this.waiting.splice(0, n).forEach((p) => p());
  }
  cols = () => 80;
  rows = () => 24;
  alternate = () => false;
  fit = () => undefined;
  focus = () => undefined;
}

class FakeSource implements SessionSource {
  reconnects = true;
  opens: SessionCallbacks[] = [];
  closed: string[] = [];
  async open(_r: unknown, callbacks: SessionCallbacks) {
    this.opens.push(callbacks);
    return `s-${this.opens.length}`;
  }
  write = async () => null;
  resize = async () => null;
  close = async (id: string) => void this.closed.push(id);
  closedLine = () => 'closed\r\n';
}

const chunk = (n: number) => new Uint8Array(n).fill(97);

let screen: FakeScreen;
let source: FakeSource;
let session: TerminalSession;
let tabId: string;
let acks: number[];

function output(): OutputSink {
  return source.opens[source.opens.length - 1].output;
}
function send(n: number) {
  output().data(chunk(n), (k) => acks.push(k));
}
const tab = () => tabStore.getState().tabs.find((t) => t.id === tabId)!;

beforeEach(async () => {
  resetStores({ hosts: [] });
  settingsStore.getState().set({ autoReconnect: true });
  tabId = tabActions.openTab('h-any');
  screen = new FakeScreen();
  source = new FakeSource();
  acks = [];
  session = new TerminalSession(tabId, source, screen, { countdown: () => undefined, localChanged: () => undefined });
  await session.connect();
});

describe('TerminalSession', () => {
  it('acknowledges parsed output in steps while it streams and the rest once caught up', () => {
    expect(tab().status).toBe('connected');
    const step = ACK_STEP;
    for (const n of [step / 2, step / 2, step / 2]) send(n);
    screen.parse(1);
    expect(acks).toEqual([]);
    screen.parse(1);
    expect(acks).toEqual([step]);
    screen.parse(1);
    // everything received is parsed: nothing is left owing
    expect(acks).toEqual([step, step / 2]);
    send(10);
    screen.parse();
    expect(acks).toEqual([step, step / 2, 10]);
    expect([session.received, session.parsed]).toEqual([step * 1.5 + 10, step * 1.5 + 10]);
  });

  it('acknowledges with the time the screen spent parsing since the last acknowledgement', () => {
    let spent = 0;
    screen.parseMs = () => spent;
    const ms: (number | undefined)[] = [];
    const sendTimed = (n: number) => output().data(chunk(n), (k, t) => (acks.push(k), ms.push(t)));
    for (const n of [ACK_STEP, ACK_STEP, 5]) sendTimed(n);
    spent = 3;
    screen.parse(1);
    spent = 7.5;
    screen.parse();
    expect(acks).toEqual([ACK_STEP, ACK_STEP, 5]);
    expect(ms).toEqual([3, 4.5, 0]);
  });

  it('acks in bulk: a screen that parses a backlog at once acknowledges it in few reports', () => {
    for (let i = 0; i < 100; i++) send(4096);
    screen.parse();
    expect(acks.reduce((a, b) => a + b, 0)).toBe(100 * 4096);
    expect(acks.length).toBeLessThanOrEqual(Math.ceil((100 * 4096) / ACK_STEP) + 1);
  });

  it('a stream that breaks ends the session with an error line and never stalls the tab', async () => {
    send(100);
    output().failed('write data discarded, use flow control to avoid losing data');
    expect(screen.text).toContain('Вивід не вдалося показати — сесію закрито');
    expect(screen.text).toContain('write data discarded');
    expect(tab().status).toBe('error');
    expect(tab().sessionId).toBeUndefined();
    await Promise.resolve();
    expect(source.closed).toEqual(['s-1']);
    // Late output and the end of the old session change nothing, and nothing reconnects.
    const before = screen.text;
    send(5);
    source.opens[0].onClosed({ exitStatus: null });
    expect(screen.text).toBe(before);
    expect(tab().status).toBe('error');
    expect(tab().reconnecting).toBeUndefined();
    expect(source.opens.length).toBe(1);
  });

  it('parses of a replaced session acknowledge nothing on the new one', async () => {
    send(10);
    source.opens[0].onClosed({ exitStatus: 0 });
    expect(tab().status).toBe('closed');
    tabActions.updateTab(tabId, { attempt: tab().attempt + 1 });
    await session.connect();
    expect(tab().sessionId).toBe('s-2');
    screen.parse();
    // the old stream's bytes are still counted as parsed, but acknowledged to nobody new
    expect(acks).toEqual([]);
    send(7);
    screen.parse();
    expect(acks).toEqual([7]);
  });
});
