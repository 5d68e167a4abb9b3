// Where a terminal pane's session comes from. Each kind of tab (SSH, local shell, telnet,
// serial) plugs in a source here as it is built; so far SSH hosts have one, and the echo test
// source exists only in the test build of the program and connects to no host.
import { api } from '../api/api';
import { channel, invoke } from '../api/ipc';
import type { HostRow } from '../stores/main';
import type { Tab } from '../stores/tabs';
import { sshSource } from './sshSource';

export interface SessionCallbacks {
  /** Output of the session, in order. */
  onData(data: Uint8Array | string): void;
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
  /** Tells the sender the page has taken in `bytes` more bytes of output (flow control). */
  ack?(sessionId: string, bytes: number): Promise<unknown>;
  /** The line written when a session ended; `reconnecting` when it is opened again by itself. */
  closedLine?(exitStatus: number | null, reconnecting: boolean): string | null;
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

// ---- The echo test source ---------------------------------------------------------------------

/** The pseudo host of echo test tabs. No saved host has this id. */
export const ECHO_TEST_HOST_ID = 'test:echo';
export const ECHO_SESSION_PREFIX = 'echo-';

export const ECHO_TEST_HOST: HostRow = {
  id: ECHO_TEST_HOST_ID,
  name: 'echo (test)',
  hostname: '',
  port: 0,
  username: '',
  group_id: null,
  color: '#8f96b8',
  auth_type: 'password',
  key_path: null,
  has_secret: false,
  created_at: 0,
  jump_host_id: null,
  kind: 'test',
  serial: null,
  agent_forward: false,
};

/**
 * Sends what is typed back as output, through the test build's `test_echo_*` commands and a
 * real channel. The program proper has no such commands, so there a tab of it fails to open.
 */
export const echoTestSource: SessionSource = {
  reconnects: false,
  open({ cols, rows }, callbacks) {
    return invoke<string>('test_echo_open', {
      cols,
      rows,
      onData: channel((m) => callbacks.onData(m)),
      onEvent: channel((m: { type?: string; exit_status?: number | null }) => {
        if (m?.type === 'closed') callbacks.onClosed({ exitStatus: m.exit_status ?? null });
      }),
    });
  },
  write: (sessionId, data) => invoke('test_echo_write', { sessionId, data }),
  resize: (sessionId, cols, rows) => invoke('test_echo_resize', { sessionId, cols, rows }),
  close: (sessionId) => invoke('test_echo_close', { sessionId }),
  ack: (sessionId, bytes) => invoke('test_echo_ack', { sessionId, bytes }),
};

// ---- Lookup -----------------------------------------------------------------------------------

/** The source that opens this tab's sessions, or null while its kind has none yet. */
export function sourceForTab(tab: Pick<Tab, 'hostId'>, host: Pick<HostRow, 'id' | 'kind'> | undefined): SessionSource | null {
  if (tab.hostId === ECHO_TEST_HOST_ID) return echoTestSource;
  if (host?.id === tab.hostId && host.kind === 'ssh') return sshSource;
  return null;
}

const isEcho = (sessionId: string) => sessionId.startsWith(ECHO_SESSION_PREFIX);

/** Writes to a session by its id, whatever its kind (broadcast reaches panes of other kinds). */
export function writeSession(sessionId: string, data: string): Promise<unknown> {
  return isEcho(sessionId) ? echoTestSource.write(sessionId, data) : api.write(sessionId, data);
}

/** Closes a session by its id, whatever its kind; the answer is not awaited by tab owners. */
export function closeSession(sessionId: string): Promise<unknown> {
  return isEcho(sessionId) ? echoTestSource.close(sessionId) : api.close(sessionId);
}
