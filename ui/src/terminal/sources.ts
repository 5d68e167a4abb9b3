// Where a terminal pane's session comes from. Each kind of tab (SSH, local shell, telnet,
// serial) plugs in a source here. A source that is not the program's own (the test build's echo source) is added
// through `addSource`. The sessions they open are noted by id in `stores/liveSessions.ts`.
import type { OutputSink } from '../api/api';
import type { HostRow } from '../api/records';
import { addSessionOwner } from '../stores/liveSessions';
import type { Tab } from '../stores/tabs';
import { localSource } from './localSource';
import { sshSource } from './sshSource';
import { serialSource } from './serialSource';
import { telnetSource } from './telnetSource';

export interface SessionCallbacks {
  /** Output of the session, in order, and the end of its stream when it broke. */
  output: OutputSink;
  /** The session ended; `exitStatus` when the program on the other side reported one. */
  onClosed(info: { exitStatus: number | null }): void;
  /** Writes the view's own text into the widget: status lines, a server's banner. */
  print(text: string): void;
}

export interface OpenRequest {
  tab: Tab;
  cols: number;
  rows: number;
  /** True once nobody waits for this open any more (the tab closed or connects anew). */
  abandoned?(): boolean;
}

export interface SessionSource {
  /** Whether a session that drops without an exit status is opened again by itself. */
  readonly reconnects: boolean;
  /** Opens a session and answers its id; rejects with the back end's error. */
  open(request: OpenRequest, callbacks: SessionCallbacks): Promise<string>;
  write(sessionId: string, data: string): Promise<unknown>;
  resize(sessionId: string, cols: number, rows: number): Promise<unknown>;
  close(sessionId: string): Promise<unknown>;
  /** The line written when a session ended; `reconnecting` when it is opened again by itself. */
  closedLine?(exitStatus: number | null, reconnecting: boolean, tab?: Tab): string | null;
}

/**
 * An open that ended with a text of the source's own rather than an error of the back end;
 * `after` runs once the text is shown. An empty text ends it without a word.
 */
export class ConnectStop {
  constructor(
    readonly text: string,
    readonly after?: () => Promise<unknown>,
  ) {}
}

/** A source beside the program's own kinds: which tabs it opens and which session ids it owns. */
export interface ExtraSource {
  source: SessionSource;
  opens(tab: Pick<Tab, 'hostId'>): boolean;
  owns(sessionId: string): boolean;
}

const extras = new Set<ExtraSource>();

/** Adds a source; returns the function that takes it away again. */
export function addSource(extra: ExtraSource): () => void {
  extras.add(extra);
  const dropOwner = addSessionOwner(extra);
  return () => {
    extras.delete(extra);
    dropOwner();
  };
}

/** The source that opens this tab's sessions, or null while its kind has none yet. */
export function sourceForTab(tab: Pick<Tab, 'hostId'>, host: Pick<HostRow, 'id' | 'kind'> | undefined): SessionSource | null {
  for (const e of extras) if (e.opens(tab)) return e.source;
  if (host?.id === tab.hostId && host.kind === 'ssh') return sshSource;
  if (host?.id === tab.hostId && host.kind === 'telnet') return telnetSource;
  if (host?.id === tab.hostId && host.kind === 'local') return localSource;
  if (host?.id === tab.hostId && host.kind === 'serial') return serialSource;
  return null;
}
