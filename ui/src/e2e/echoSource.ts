// The echo test source: a tab that sends what is typed back as output, through the test
// build's `test_echo_*` commands and real channels, acknowledged like any terminal's output.
// Only the test build's page adds it; the program proper has no such commands.
import { channel, invoke } from '../api/ipc';
import { addSource, type SessionSource } from '../terminal/sources';

/** The pseudo host of echo test tabs. No saved host has this id. */
export const ECHO_TEST_HOST_ID = 'test:echo';
export const ECHO_SESSION_PREFIX = 'echo-';

export const echoTestSource: SessionSource = {
  reconnects: false,
  open({ cols, rows }, { output, onClosed }) {
    return invoke<string>('test_echo_open', {
      cols,
      rows,
      onData: channel((m, from) => output.data(m as Uint8Array, (n) => from.ack(n)), { onFail: (why) => output.failed(why) }),
      onEvent: channel((m: { type?: string; exit_status?: number | null }) => {
        if (m?.type === 'closed') onClosed({ exitStatus: m.exit_status ?? null });
      }),
    });
  },
  write: (sessionId, data) => invoke('test_echo_write', { sessionId, data }),
  resize: (sessionId, cols, rows) => invoke('test_echo_resize', { sessionId, cols, rows }),
  close: (sessionId) => invoke('test_echo_close', { sessionId }),
};

export function addEchoSource(): () => void {
  return addSource({
    source: echoTestSource,
    opens: (tab) => tab.hostId === ECHO_TEST_HOST_ID,
    owns: (sessionId) => sessionId.startsWith(ECHO_SESSION_PREFIX),
  });
}
