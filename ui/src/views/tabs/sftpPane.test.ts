import { describe, expect, it } from 'vitest';
import type { Tab } from '../../stores/tabs';
import { dividerShare, openingShare, panelAlone, panelBeside, shortcutTogglesPanel, showsSftpButton, TERMINAL_SHARE } from './sftpPane';

describe('dividerShare', () => {
  it.each([
    [580, 0, 1000, 0.58],
    [100, 0, 1000, 0.25],
    [250, 0, 1000, 0.25],
    [950, 0, 1000, 0.8],
    [500, 200, 600, 0.5],
    [-50, 0, 1000, 0.25],
    [400, 0, 0, TERMINAL_SHARE.first],
  ])('the divider at %d in a pane from %d, %d wide: %d', (x, left, width, share) => {
    expect(dividerShare(x, left, width)).toBeCloseTo(share, 10);
  });
});

describe('openingShare', () => {
  it.each([
    ['a wide pane keeps the first share', 1600, 0.58],
    ['the default window leaves the panel 440 px', 1012, 1 - 444 / 1012],
    ['the smallest window', 632, 1 - 444 / 632],
    ['a split pane leaves the terminal its smallest share', 316, 0.25],
    ['a pane not laid out yet', 0, TERMINAL_SHARE.first],
  ])('%s', (_, width, share) => {
    expect(openingShare(width)).toBeCloseTo(share, 10);
  });
});

const tab = (fields: Partial<Tab> = {}): Tab => ({
  id: 't', hostId: 'h', status: 'connected', attempt: 0, sftpOpen: false, sessionId: 's', ...fields,
});
const ssh = { kind: 'ssh' };

describe('where the file panel goes', () => {
  it.each<[string, Tab, { kind: string } | undefined, { beside: boolean; alone: boolean; button: boolean; shortcut: boolean }]>([
    ['an SSH terminal', tab(), ssh, { beside: false, alone: false, button: true, shortcut: true }],
    ['with the panel open', tab({ sftpOpen: true }), ssh, { beside: true, alone: false, button: false, shortcut: true }],
    ['open but without a session', tab({ sftpOpen: true, status: 'closed', sessionId: undefined }), ssh, { beside: false, alone: false, button: false, shortcut: false }],
    ['still connecting', tab({ status: 'connecting', sessionId: undefined }), ssh, { beside: false, alone: false, button: false, shortcut: false }],
    ['a container tab', tab({ container: { engine: 'docker', name: 'db' } }), ssh, { beside: false, alone: false, button: false, shortcut: true }],
    ['a files-only tab', tab({ filesOnly: true, sftpOpen: true }), ssh, { beside: false, alone: true, button: false, shortcut: false }],
    ['a files-only tab not yet connected', tab({ filesOnly: true, sftpOpen: true, status: 'connecting', sessionId: undefined }), ssh, { beside: false, alone: false, button: false, shortcut: false }],
    ['a telnet terminal', tab({ sftpOpen: true }), { kind: 'telnet' }, { beside: false, alone: false, button: false, shortcut: false }],
    ['a local shell', tab(), { kind: 'local' }, { beside: false, alone: false, button: false, shortcut: false }],
    ['a tab whose host is gone', tab({ sftpOpen: true }), undefined, { beside: false, alone: false, button: false, shortcut: false }],
  ])('%s', (_, t, host, want) => {
    expect({ beside: panelBeside(t, host), alone: panelAlone(t), button: showsSftpButton(t, host), shortcut: shortcutTogglesPanel(t, host) }).toEqual(want);
  });
});
