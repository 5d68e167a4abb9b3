import { beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { __receiveForTest } from '../api/ipc';
import { initLanguage } from '../i18n/tr';
import { catalogueStore } from '../stores/catalogue';
import { fakeBackEnd } from '../test/bridge';
import type { Tab } from '../stores/tabs';
import { serialLineText, serialSource } from './serialSource';
import { sourceForTab } from './sources';
import { errorLine, infoLine } from './statusLines';

beforeAll(() => initLanguage('uk'));

const serial = { baud: 115200, data_bits: 7, parity: 'even', stop_bits: 2, flow: 'hardware', enter: 'crlf', local_echo: true };
const host = { id: 'h1', kind: 'serial', hostname: '/dev/ttyUSB0', port: 0, serial };

beforeEach(() => {
  catalogueStore.setState({ hosts: [host] as never });
});

describe('the serial source', () => {
  it('opens serial tabs and names the port when it goes away', () => {
    expect(sourceForTab({ hostId: 'h1' }, { id: 'h1', kind: 'serial' })).toBe(serialSource);
    expect(serialSource.reconnects).toBe(true);
    expect(serialSource.closedLine!(0, false, { hostId: 'h1' } as Tab)).toBe(infoLine('Порт закрито'));
    expect(serialSource.closedLine!(null, true, { hostId: 'h1' } as Tab)).toBe(
      errorLine("Порт /dev/ttyUSB0 недоступний — пристрій від'єднано?"),
    );
  });

  it('opens the host with no size, says so, and reports the end', async () => {
    const calls: string[] = [];
    let args: Record<string, unknown> = {};
    fakeBackEnd({
      serial_open: (a) => {
        args = a;
        return 'serial-1';
      },
      serial_resize: () => {
        calls.push('resize');
        return null;
      },
    });
    const printed: string[] = [];
    const closed: (number | null)[] = [];
    const id = await serialSource.open({ tab: { hostId: 'h1' } as Tab, cols: 80, rows: 24 }, {
      output: { data: () => undefined, failed: () => undefined },
      onClosed: (i) => closed.push(i.exitStatus),
      print: (t) => printed.push(t),
    });
    expect(id).toBe('serial-1');
    expect(args.hostId).toBe('h1');
    expect(printed).toEqual([
      infoLine('Відкриваю /dev/ttyUSB0 (115200 7E2)…'),
      infoLine('Підключено. Якщо пристрій мовчить — натисніть Enter.'),
    ]);
    await serialSource.resize('serial-1', 100, 30);
    expect(calls).toEqual([]);
    const channelId = Number(String(args.onEvent).split(':')[1]);
    __receiveForTest([['c', channelId, 0, { type: 'closed', exit_status: null }]]);
    expect(closed).toEqual([null]);
  });

  it('shows the line settings on the bar', () => {
    expect(serialLineText('/dev/ttyUSB0', serial)).toBe('/dev/ttyUSB0 115200 7E2 RTS/CTS · Enter = CRLF · локальне ехо');
    expect(serialLineText('/dev/ttyS0', null)).toBe('/dev/ttyS0 9600 8N1 · Enter = CR');
    expect(serialLineText('/dev/ttyS0', { flow: 'software' })).toBe('/dev/ttyS0 9600 8N1 XON/XOFF · Enter = CR');
  });
});
