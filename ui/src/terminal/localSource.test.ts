import { beforeAll, describe, expect, it } from 'vitest';
import { __receiveForTest } from '../api/ipc';
import { initLanguage } from '../i18n/tr';
import { fakeBackEnd } from '../test/bridge';
import type { Tab } from '../stores/tabs';
import { localSource } from './localSource';
import { sourceForTab } from './sources';
import { infoLine } from './statusLines';

beforeAll(() => initLanguage('uk'));

describe('the local shell source', () => {
  it('opens local tabs, never reconnects, and names the exit status only when it says something', () => {
    expect(sourceForTab({ hostId: 'local:bash' }, { id: 'local:bash', kind: 'local' })).toBe(localSource);
    expect(localSource.reconnects).toBe(false);
    expect(localSource.closedLine!(0, false)).toBe(infoLine('Термінал завершено'));
    expect(localSource.closedLine!(null, false)).toBe(infoLine('Термінал завершено'));
    expect(localSource.closedLine!(1, false)).toBe(infoLine('Термінал завершено (код 1)'));
  });

  it('starts the shell named after the prefix and reports its end', async () => {
    let args: Record<string, unknown> = {};
    fakeBackEnd({
      local_open: (a) => {
        args = a;
        return 'local-1';
      },
    });
    const closed: (number | null)[] = [];
    const id = await localSource.open({ tab: { hostId: 'local:zsh' } as Tab, cols: 90, rows: 30 }, {
      output: { data: () => undefined, failed: () => undefined },
      onClosed: (i) => closed.push(i.exitStatus),
      print: () => undefined,
    });
    expect(id).toBe('local-1');
    expect([args.shellId, args.cols, args.rows]).toEqual(['zsh', 90, 30]);
    expect(typeof args.onEvent).toBe('string');
    const channelId = Number(String(args.onEvent).split(':')[1]);
    __receiveForTest([['c', channelId, 0, { type: 'closed', exit_status: 3 }]]);
    __receiveForTest([['c', channelId, 1, { type: 'closed', exit_status: null }]]);
    expect(closed).toEqual([3, null]);
  });
});
