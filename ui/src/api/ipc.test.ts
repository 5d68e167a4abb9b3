import { beforeEach, describe, expect, it } from 'vitest';
import { __openChannels, __receiveForTest as receive, channel, decodeBase64, invoke, listen } from './ipc';

let posted: Record<string, unknown>[] = [];

beforeEach(() => {
  posted = [];
  (window as { webkit?: unknown }).webkit = {
    messageHandlers: { zarn: { postMessage: (m: string) => posted.push(JSON.parse(m)) } },
  };
});

describe('invoke', () => {
  it('resolves and rejects by the answer of its own call id', async () => {
    const a = invoke('auth_status');
    const b = invoke('sftp_cancel', { transferId: 't' });
    expect(posted.map((p) => p.cmd)).toEqual(['auth_status', 'sftp_cancel']);
    expect(posted[0].args).toEqual({});
    receive([
      ['r', posted[1].id, false, { kind: 'invalid', message: 'x' }],
      ['r', posted[0].id, true, { configured: false, account: null }],
    ]);
    await expect(a).resolves.toEqual({ configured: false, account: null });
    await expect(b).rejects.toEqual({ kind: 'invalid', message: 'x' });
  });

  it('hands a binary answer on as bytes, and a text answer that looks like base64 as text', async () => {
    const bin = invoke('font_data', { id: '0a1b2c3d' });
    const text = invoke('fonts_list');
    receive([
      ['r', posted[0].id, true, 'd09GMgAB', true],
      ['r', posted[1].id, true, 'd09GMgAB'],
    ]);
    await expect(bin).resolves.toEqual(new Uint8Array([0x77, 0x4f, 0x46, 0x32, 0x00, 0x01]));
    await expect(text).resolves.toBe('d09GMgAB');
  });

  it('rejects at once when the page has no bridge', async () => {
    delete (window as { webkit?: unknown }).webkit;
    await expect(invoke('auth_status')).rejects.toMatch(/not reachable/);
  });
});

describe('channels', () => {
  it('hand messages on in sequence order, bytes decoded, and close after the end marker', () => {
    const seen: unknown[] = [];
    const ch = channel((m) => seen.push(m));
    expect(JSON.stringify({ onData: ch })).toBe(`{"onData":"__CHANNEL__:${ch.id}"}`);
    const before = __openChannels();
    receive([
      ['c', ch.id, 2, 'third', false],
      ['c', ch.id, 0, 'first', false],
      ['x', ch.id, 4],
    ]);
    expect(seen).toEqual(['first']);
    receive([
      ['c', ch.id, 3, 'AAEC/w==', true],
      ['c', ch.id, 1, 'second', false],
    ]);
    expect(seen.slice(0, 3)).toEqual(['first', 'second', 'third']);
    expect(Array.from(seen[3] as Uint8Array)).toEqual([0, 1, 2, 255]);
    expect(__openChannels()).toBe(before - 1);
  });

  it('acknowledge output to the bridge itself, not through a command', () => {
    const ch = channel(() => undefined);
    ch.ack(65536);
    ch.ack(0);
    expect(posted).toEqual([{ ack: ch.id, n: 65536 }]);
  });

  it('an acknowledgement carries the time the page itself spent on the bytes, where it is known', () => {
    const ch = channel(() => undefined);
    // Each case: the time given, what is posted of it.
    const cases: [number | undefined, object][] = [
      [1.23456, { ack: ch.id, n: 10, ms: 1.235 }],
      [0, { ack: ch.id, n: 10, ms: 0 }],
      [undefined, { ack: ch.id, n: 10 }],
      [-1, { ack: ch.id, n: 10 }],
      [Number.NaN, { ack: ch.id, n: 10 }],
    ];
    for (const [ms] of cases) ch.ack(10, ms);
    expect(posted).toEqual(cases.map(([, p]) => p));
  });

  it('a message the page cannot take fails the stream at both ends, once', () => {
    const failures: string[] = [];
    const seen: unknown[] = [];
    const ch = channel(
      (m) => {
        if (m === 'boom') throw new Error('write data discarded, use flow control to avoid losing data');
        seen.push(m);
      },
      { onFail: (why) => failures.push(why) },
    );
    const before = __openChannels();
    receive([
      ['c', ch.id, 0, 'one', false],
      ['c', ch.id, 1, 'boom', false],
      ['c', ch.id, 2, 'after', false],
    ]);
    expect(seen).toEqual(['one']);
    expect(failures).toEqual(['write data discarded, use flow control to avoid losing data']);
    expect(posted).toEqual([{ fail: ch.id, why: 'write data discarded, use flow control to avoid losing data' }]);
    expect(__openChannels()).toBe(before - 1);
    ch.ack(10);
    expect(posted.length).toBe(1);
  });

  it('a stream the back end gave up on is reported to its owner', () => {
    const failures: string[] = [];
    const seen: unknown[] = [];
    const ch = channel((m) => seen.push(m), { onFail: (why) => failures.push(why) });
    receive([
      ['c', ch.id, 0, 'one', false],
      ['f', ch.id, 1, 'Вікно не встигає показувати вивід'],
      ['c', ch.id, 1, 'late', false],
    ]);
    expect(seen).toEqual(['one']);
    expect(failures).toEqual(['Вікно не встигає показувати вивід']);
    expect(posted).toEqual([]);
  });

  it('decodes base64 of every length', () => {
    expect(Array.from(decodeBase64(''))).toEqual([]);
    expect(Array.from(decodeBase64('YQ=='))).toEqual([97]);
    expect(Array.from(decodeBase64('YWI='))).toEqual([97, 98]);
    expect(Array.from(decodeBase64('YWJj'))).toEqual([97, 98, 99]);
  });
});

describe('events', () => {
  it('reach their listeners until they stop listening', () => {
    const got: unknown[] = [];
    const stop = listen('zarn://hosts-changed', (p) => got.push(p));
    receive([['e', 'zarn://hosts-changed', null], ['e', 'zarn://audit-pending', 1]]);
    stop();
    receive([['e', 'zarn://hosts-changed', 2]]);
    expect(got).toEqual([null]);
  });
});
