// A tab's session without the widget: opens it through the tab's source, pours its output into
// the screen and acknowledges what the screen has parsed (the back end stops reading the
// session while too much is unacknowledged), follows its events, reopens a lost session and
// reports a stream that broke. Knows no DOM: the screen is an interface, so it is tested
// without a canvas.
import type { OutputSink } from '../api/api';
import { asAppError, errorText } from '../api/errors';
import { tr } from '../i18n/tr';
import { followSession } from '../hosts/reach';
import { catalogueStore } from '../stores/catalogue';
import { sessionEnded, sessionOpened, writeSession } from '../stores/liveSessions';
import { tabActions, tabStore } from '../stores/tabStore';
import type { Tab } from '../stores/tabs';
import { settingsStore } from '../stores/settings';
import { ReconnectSchedule } from './reconnect';
import { ConnectStop, type SessionSource } from './sources';
import { errorLine, infoLine, resetModesSequence } from './statusLines';
import { WriteChain } from './writeChain';

/** Parsed output is acknowledged in steps of this many bytes, and whenever the screen caught up. */
export const ACK_STEP = 64 * 1024;
const TYPE_ON_CONNECT_MS = 1500;

/** Every write to every session goes through one chain per session id. */
export const sessionWrites = new WriteChain(writeSession);

/** What the session needs of the widget. */
export interface SessionScreen {
  /** Writes into the widget; `parsed` runs once the widget has parsed these bytes. */
  write(data: Uint8Array | string, parsed?: () => void): void;
  /** Milliseconds the widget has spent parsing, in all, where it counts them. */
  parseMs?(): number;
  cols(): number;
  rows(): number;
  alternate(): boolean;
  fit(): void;
  focus(): void;
}

export interface SessionHooks {
  /** The reconnect wait ends at this time (ms since the epoch), or there is none. */
  countdown(until: number | null): void;
  /** Local data changed (a session log was written). */
  localChanged(): void;
}

export class TerminalSession {
  private sessionIdValue: string | null = null;
  private generation = 0;
  private disposed = false;
  private readonly reconnect = new ReconnectSchedule();
  private receivedBytes = 0;
  private parsedBytes = 0;
  private unacked = 0;
  private ackedMs = 0;

  constructor(
    readonly tabId: string,
    readonly source: SessionSource,
    private readonly screen: SessionScreen,
    private readonly hooks: SessionHooks,
  ) {}

  get sessionId(): string | null {
    return this.sessionIdValue;
  }
  get received(): number {
    return this.receivedBytes;
  }
  get parsed(): number {
    return this.parsedBytes;
  }

  private tab(): Tab | undefined {
    return tabStore.getState().tabs.find((t) => t.id === this.tabId);
  }

  /** Opens the tab's session; runs once at first and again at every change of the tab's attempt. */
  async connect(): Promise<void> {
    const tab = this.tab();
    const { source, screen } = this;
    if (!tab || this.disposed) return;
    const gen = ++this.generation;
    this.reconnect.stop();
    this.hooks.countdown(null);
    this.forgetSession();
    this.unacked = 0;
    screen.write(resetModesSequence(screen.alternate()));
    if (tab.status !== 'connecting') tabActions.updateTab(this.tabId, { status: 'connecting' });
    screen.fit();
    const first = tab.attempt === 0;
    const current = () => !this.disposed && gen === this.generation;
    // The end of a session that closed before its open was answered is applied after it.
    let opened = false;
    const closedEarly: { info: { exitStatus: number | null } | null } = { info: null };
    const output: OutputSink = {
      data: (bytes, ack) => current() && this.output(bytes, ack),
      failed: (why) => current() && this.deliveryFailed(why),
    };
    try {
      const sessionId = await source.open(
        { tab, cols: screen.cols(), rows: screen.rows(), abandoned: () => !current() },
        {
          output,
          onClosed: (info) => {
            if (!current()) return;
            if (opened) this.sessionClosed(info.exitStatus);
            else closedEarly.info = info;
          },
          print: (text) => current() && screen.write(text),
        },
      );
      if (!current()) {
        void source.close(sessionId).catch(() => undefined);
        return;
      }
      opened = true;
      this.sessionIdValue = sessionId;
      sessionOpened(sessionId, source);
      this.reconnect.succeeded();
      tabActions.updateTab(this.tabId, { status: 'connected', sessionId, message: undefined });
      followSession(tab.hostId, false);
      void source.resize(sessionId, screen.cols(), screen.rows()).catch(() => undefined);
      if (first) this.typeOnConnect(gen);
      if (tabStore.getState().activeTabId === this.tabId) screen.focus();
      if (closedEarly.info) this.sessionClosed(closedEarly.info.exitStatus);
    } catch (e) {
      if (!current()) return;
      if (e instanceof ConnectStop) {
        this.stopped(e);
        return;
      }
      const err = asAppError(e);
      if (this.tab()?.reconnecting && err.kind === 'connection' && source.reconnects) {
        screen.write(infoLine(errorText(err)));
        this.scheduleReconnect();
        return;
      }
      const text = errorText(err);
      screen.write(errorLine(text));
      tabActions.updateTab(this.tabId, { status: 'error', message: text, reconnecting: undefined });
    }
  }

  /** The source ended the open with its own text: an error line and the tab's message. */
  private stopped(stop: ConnectStop): void {
    if (stop.text === '') return;
    this.screen.write(errorLine(stop.text));
    tabActions.updateTab(this.tabId, { status: 'error', message: stop.text, reconnecting: undefined });
    if (stop.after) void stop.after().catch(() => undefined);
  }

  private typeOnConnect(gen: number): void {
    const text = this.tab()?.typeOnConnect;
    if (!text) return;
    setTimeout(() => {
      if (this.disposed || gen !== this.generation || !this.sessionIdValue) return;
      void sessionWrites.write(this.sessionIdValue, text);
      tabActions.updateTab(this.tabId, { typeOnConnect: undefined });
    }, TYPE_ON_CONNECT_MS);
  }

  private output(data: Uint8Array, ack: (n: number, ms?: number) => void): void {
    const n = data.byteLength;
    this.receivedBytes += n;
    const gen = this.generation;
    this.screen.write(data, () => {
      this.parsedBytes += n;
      if (gen !== this.generation) return;
      this.unacked += n;
      // In steps while output streams, and the rest as soon as the screen has caught up, so
      // a quiet session owes the sender nothing.
      if (this.unacked >= ACK_STEP || this.parsedBytes === this.receivedBytes) {
        // With the widget's own time on them: the sender sizes its marks from that rate.
        const spent = this.screen.parseMs?.();
        if (spent === undefined) ack(this.unacked);
        else ack(this.unacked, spent - this.ackedMs);
        if (spent !== undefined) this.ackedMs = spent;
        this.unacked = 0;
      }
    });
  }

  /** The output could not be shown: said in the tab, and the session ends rather than stall. */
  private deliveryFailed(why: string): void {
    const sessionId = this.sessionIdValue;
    this.generation++;
    this.forgetSession();
    this.reconnect.stop();
    const text = tr('Вивід не вдалося показати — сесію закрито');
    this.screen.write(resetModesSequence(this.screen.alternate()));
    this.screen.write(errorLine(text));
    if (why) this.screen.write(errorLine(tr(why)));
    tabActions.updateTab(this.tabId, { status: 'error', sessionId: undefined, message: text, reconnecting: undefined });
    if (sessionId) void this.source.close(sessionId).catch(() => undefined);
  }

  private forgetSession(): void {
    if (this.sessionIdValue) sessionEnded(this.sessionIdValue);
    this.sessionIdValue = null;
  }

  private sessionClosed(exitStatus: number | null): void {
    this.forgetSession();
    const hostId = this.tab()?.hostId;
    if (hostId !== undefined && exitStatus === null) followSession(hostId, true);
    // The list of session logs gains this one.
    if (catalogueStore.getState().logsEnabled) this.hooks.localChanged();
    this.screen.write(resetModesSequence(this.screen.alternate()));
    const again = exitStatus === null && settingsStore.getState().autoReconnect && this.source.reconnects;
    const line = this.source.closedLine?.(exitStatus, again, this.tab());
    if (line) this.screen.write(line);
    if (again) this.scheduleReconnect();
    else tabActions.updateTab(this.tabId, { status: 'closed', sessionId: undefined });
  }

  private scheduleReconnect(): void {
    const { attempt, seconds } = this.reconnect.schedule(() => {
      const tab = this.tab();
      this.hooks.countdown(null);
      if (tab) tabActions.updateTab(this.tabId, { attempt: tab.attempt + 1 });
    });
    this.screen.write(infoLine(tr('Перепідключення через {0} с (спроба {1})…', seconds, attempt)));
    tabActions.updateTab(this.tabId, {
      status: 'closed',
      sessionId: undefined,
      message: tr("Зв'язок втрачено — перепідключаюсь…"),
      reconnecting: true,
    });
    this.hooks.countdown(Date.now() + seconds * 1000);
  }

  /** "Скасувати" of the closed bar: no more waiting, the tab stays closed. */
  cancelReconnect(): void {
    this.reconnect.cancel();
    this.hooks.countdown(null);
    tabActions.updateTab(this.tabId, { message: undefined, reconnecting: undefined });
  }

  /** "Перепідключити" / "Відкрити знову": opens at once. */
  reopen(): void {
    this.reconnect.stop();
    this.hooks.countdown(null);
    const tab = this.tab();
    if (tab) tabActions.updateTab(this.tabId, { attempt: tab.attempt + 1 });
  }

  dispose(): void {
    if (this.disposed) return;
    this.disposed = true;
    this.generation++;
    this.reconnect.cancel();
  }
}
