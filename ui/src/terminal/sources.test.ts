import { describe, expect, it } from 'vitest';
import { closeSession, sessionOpened, writeSession } from '../stores/liveSessions';
import { fakeBackEnd } from '../test/bridge';
import { addSource, sourceForTab, type SessionSource } from './sources';
import { localSource } from './localSource';
import { serialSource } from './serialSource';
import { sshSource } from './sshSource';
import { telnetSource } from './telnetSource';

const other: SessionSource = {
  reconnects: false,
  open: async () => 'x-1',
  write: async () => 'x-write',
  resize: async () => null,
  close: async () => 'x-close',
};

describe('session sources', () => {
  it('every kind of host has its source', () => {
    const host = (kind: string) => ({ id: 'a0c1e7d2-host', kind });
    expect(sourceForTab({ hostId: 'a0c1e7d2-host' }, host('ssh'))).toBe(sshSource);
    // a host not known (yet) opens nothing
    expect(sourceForTab({ hostId: 'a0c1e7d2-host' }, undefined)).toBeNull();
    expect(sourceForTab({ hostId: 'a0c1e7d2-host' }, host('telnet'))).toBe(telnetSource);
    expect(sourceForTab({ hostId: 'a0c1e7d2-host' }, host('serial'))).toBe(serialSource);
    expect(sourceForTab({ hostId: 'local:bash' }, { id: 'local:bash', kind: 'local' })).toBe(localSource);
    expect(sourceForTab({ hostId: 'x:1' }, undefined)).toBeNull();
  });

  it('an added source opens its tabs and owns its session ids until it is taken away', async () => {
    const remove = addSource({ source: other, opens: (t) => t.hostId === 'x:1', owns: (id) => id.startsWith('x-') });
    expect(sourceForTab({ hostId: 'x:1' }, undefined)).toBe(other);
    await expect(writeSession('x-1', 'ls')).resolves.toBe('x-write');
    await expect(closeSession('x-1')).resolves.toBe('x-close');
    remove();
    expect(sourceForTab({ hostId: 'x:1' }, undefined)).toBeNull();
  });

  it('a session goes to the commands of the source that opened it until it is closed', async () => {
    const cases: [SessionSource, string, string][] = [
      [telnetSource, 'telnet_write', 'telnet_close'],
      [localSource, 'local_write', 'local_close'],
      [serialSource, 'serial_write', 'serial_close'],
      [sshSource, 'ssh_write', 'ssh_close'],
    ];
    for (const [source, write, close] of cases) {
      const calls = fakeBackEnd({ [write]: () => null, [close]: () => null, ssh_write: () => null });
      // An id that does not spell its kind: the source says it.
      sessionOpened('5e1d', source);
      await writeSession('5e1d', 'ls');
      await closeSession('5e1d');
      await writeSession('5e1d', 'ls');
      expect(calls).toEqual([write, close, 'ssh_write']);
    }
  });

  it('writes and closes go to the commands of the session id’s kind', async () => {
    const calls = fakeBackEnd({ local_write: () => null, ssh_write: () => null, ssh_close: () => null });
    await writeSession('local-1', 'ls');
    await writeSession('3f2a', 'ls');
    await closeSession('3f2a');
    expect(calls).toEqual(['local_write', 'ssh_write', 'ssh_close']);
  });
});
