import { describe, expect, it } from 'vitest';
import { __receiveForTest } from '../api/ipc';
import { fakeBackEnd } from '../test/bridge';
import { closeSession, echoTestSource, sourceForTab, writeSession } from './sources';
import { sshSource } from './sshSource';

const channelId = (v: unknown) => Number(String(v).replace('__CHANNEL__:', ''));

describe('session sources', () => {
  it('SSH hosts and the echo test tab have sources; the other kinds none yet', () => {
    const host = (kind: string) => ({ id: 'a0c1e7d2-host', kind });
    expect(sourceForTab({ hostId: 'test:echo' }, undefined)).toBe(echoTestSource);
    expect(sourceForTab({ hostId: 'a0c1e7d2-host' }, host('ssh'))).toBe(sshSource);
    // a host not known (yet) opens nothing
    expect(sourceForTab({ hostId: 'a0c1e7d2-host' }, undefined)).toBeNull();
    for (const kind of ['telnet', 'serial']) expect(sourceForTab({ hostId: 'a0c1e7d2-host' }, host(kind))).toBeNull();
    expect(sourceForTab({ hostId: 'local:bash' }, { id: 'local:bash', kind: 'local' })).toBeNull();
  });

  it('writes and closes go to the commands of the session id’s kind', async () => {
    const calls = fakeBackEnd({
      test_echo_write: () => null,
      test_echo_close: () => null,
      local_write: () => null,
      ssh_close: () => null,
    });
    await writeSession('echo-3', 'ls');
    await writeSession('local-1', 'ls');
    await closeSession('echo-3');
    await closeSession('3f2a');
    expect(calls).toEqual(['test_echo_write', 'local_write', 'test_echo_close', 'ssh_close']);
  });

  it('the echo source hands output bytes on and reports the end of its session', async () => {
    let open: Record<string, unknown> = {};
    fakeBackEnd({ test_echo_open: (args) => ((open = args), 'echo-9') });
    const data: unknown[] = [];
    const closed: unknown[] = [];
    const id = await echoTestSource.open(
      { tab: { id: 't', hostId: 'test:echo', status: 'connecting', attempt: 0, sftpOpen: false }, cols: 80, rows: 24 },
      { onData: (d) => data.push(d), onClosed: (info) => closed.push(info), print: () => undefined },
    );
    expect([id, open.cols, open.rows]).toEqual(['echo-9', 80, 24]);
    __receiveForTest([
      ['c', channelId(open.onData), 0, btoa('hi'), true],
      ['c', channelId(open.onEvent), 0, { type: 'closed', exit_status: 0 }],
    ]);
    expect(data).toEqual([new Uint8Array([104, 105])]);
    expect(closed).toEqual([{ exitStatus: 0 }]);
  });
});
