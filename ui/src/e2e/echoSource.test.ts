import { describe, expect, it } from 'vitest';
import { __receiveForTest } from '../api/ipc';
import { closeSession, writeSession } from '../stores/liveSessions';
import { sourceForTab } from '../terminal/sources';
import { fakeBackEnd } from '../test/bridge';
import { addEchoSource, echoTestSource } from './echoSource';

const channelId = (v: unknown) => Number(String(v).replace('__CHANNEL__:', ''));

describe('the echo test source', () => {
  it('opens echo tabs and takes their writes and closes once added', async () => {
    expect(sourceForTab({ hostId: 'test:echo' }, undefined)).toBeNull();
    const remove = addEchoSource();
    try {
      expect(sourceForTab({ hostId: 'test:echo' }, undefined)).toBe(echoTestSource);
      const calls = fakeBackEnd({ test_echo_write: () => null, test_echo_close: () => null });
      await writeSession('echo-3', 'ls');
      await closeSession('echo-3');
      expect(calls).toEqual(['test_echo_write', 'test_echo_close']);
    } finally {
      remove();
    }
  });

  it('hands output bytes on with their acknowledgement and reports the end of its session', async () => {
    let open: Record<string, unknown> = {};
    const posted: unknown[] = [];
    fakeBackEnd({ test_echo_open: (args) => ((open = args), 'echo-9') }, posted);
    const data: Uint8Array[] = [];
    const closed: unknown[] = [];
    const id = await echoTestSource.open(
      { tab: { id: 't', hostId: 'test:echo', status: 'connecting', attempt: 0, sftpOpen: false }, cols: 80, rows: 24 },
      {
        output: { data: (d, ack) => (data.push(d), ack(d.byteLength)), failed: () => undefined },
        onClosed: (info) => closed.push(info),
        print: () => undefined,
      },
    );
    expect([id, open.cols, open.rows]).toEqual(['echo-9', 80, 24]);
    __receiveForTest([
      ['c', channelId(open.onData), 0, btoa('hi'), true],
      ['c', channelId(open.onEvent), 0, { type: 'closed', exit_status: 0 }],
    ]);
    expect(data).toEqual([new Uint8Array([104, 105])]);
    expect(posted).toEqual([{ ack: channelId(open.onData), n: 2 }]);
    expect(closed).toEqual([{ exitStatus: 0 }]);
  });
});
