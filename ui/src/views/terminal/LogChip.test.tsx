// The chip of a recorded session in every kind of status bar: when it is there, what it says,
// and that it opens the logs of the tab's host.
import { act } from 'react';
import { afterEach, beforeAll, describe, expect, it } from 'vitest';
import type { HostRow } from '../../api/records';
import { initLanguage } from '../../i18n/tr';
import { dialogStore } from '../../stores/dialogs';
import type { Tab } from '../../stores/tabs';
import { hostRow } from '../../test/hosts';
import { fire, mouse, render, type Rendered } from '../../test/render';
import { resetStores } from '../../test/stores';
import { LocalBar } from './LocalBar';
import { SerialBar } from './SerialBar';
import { SshBar, sshBarShown } from './SshBar';
import { TelnetBar } from './TelnetBar';

beforeAll(() => initLanguage('uk'));

let view: Rendered | null = null;
afterEach(() => {
  view?.unmount();
  view = null;
});

const BARS: Record<string, [HostRow, (tab: Tab, host: HostRow) => React.ReactNode]> = {
  ssh: [hostRow('h-ssh'), (tab, host) => <SshBar tab={tab} host={host} />],
  telnet: [hostRow('h-tel', { kind: 'telnet', port: 23 }), (tab, host) => <TelnetBar tab={tab} host={host} />],
  serial: [hostRow('h-ser', { kind: 'serial', hostname: '/dev/ttyUSB0' }), (tab, host) => <SerialBar tab={tab} host={host} />],
  local: [hostRow('local:bash', { name: 'bash', kind: 'local' }), (tab, host) => <LocalBar tab={tab} host={host} />],
};
const tabOf = (host: HostRow, fields: Partial<Tab>): Tab => ({ id: 't', hostId: host.id, status: 'connected', attempt: 0, sftpOpen: false, sessionId: 's', ...fields });

describe('the recording chip', () => {
  const cases: [string, boolean, Partial<Tab>, boolean][] = [];
  for (const kind of Object.keys(BARS)) {
    cases.push([kind, true, {}, true], [kind, false, {}, false], [kind, true, { status: 'connecting' }, false], [kind, true, { status: 'closed' }, false]);
  }
  cases.push(['ssh', true, { filesOnly: true }, false]);

  it.each(cases)('%s tab, logs on: %s, %j: chip %s', (kind, logsEnabled, fields, shown) => {
    const [host, bar] = BARS[kind];
    const tab = tabOf(host, fields);
    resetStores({ hosts: [host], logsEnabled });
    view = render(<>{bar(tab, host)}</>);
    const chip = view.container.querySelector<HTMLElement>('[data-log-chip]');
    expect(chip && [chip.textContent, chip.title]).toEqual(shown ? ['Запис', 'Сесія записується в журнал (лише на цьому ПК) — відкрити журнали'] : null);
  });

  it.each(Object.keys(BARS))('opens the logs of the %s tab’s host', (kind) => {
    const [host, bar] = BARS[kind];
    resetStores({ hosts: [host], logsEnabled: true, paletteOpen: true });
    view = render(<>{bar(tabOf(host, {}), host)}</>);
    fire(view.container.querySelector('[data-log-chip]')!, mouse('click'));
    expect([dialogStore.getState().logs, dialogStore.getState().paletteOpen]).toEqual([{ open: true, hostId: host.id }, false]);
  });

  it('gives a plain SSH tab a bar, and a files-only tab none', () => {
    const [host] = BARS.ssh;
    expect([{}, { filesOnly: true }].map((fields) => sshBarShown(tabOf(host, fields), host))).toEqual([true, false]);
  });

  it('goes when logging is turned off', () => {
    const [host, bar] = BARS.ssh;
    resetStores({ hosts: [host], logsEnabled: true });
    view = render(<>{bar(tabOf(host, {}), host)}</>);
    act(() => resetStores({ hosts: [host], logsEnabled: false }));
    expect(view.container.querySelector('[data-log-chip]')).toBeNull();
  });
});
