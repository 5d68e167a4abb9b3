import { afterEach, describe, expect, it, vi } from 'vitest';
import { tr } from '../../i18n/tr';
import { CommandPalette } from './CommandPalette';
import { filterEntries, hostDetail, moveHighlight, paletteEntries, type PaletteActions, type PaletteHost, type PaletteSource } from './palette';
import { fire, key, mouse, render, type Rendered } from '../../test/render';
import { dialogStore } from '../../stores/dialogs';
import { seedStores } from '../../test/stores';

const ssh = (h: Partial<PaletteHost> & { id: string; name: string; hostname: string }): PaletteHost => ({
  port: 22,
  username: 'root',
  kind: 'ssh',
  ...h,
});

const SOURCE: PaletteSource = {
  hosts: [
    ssh({ id: 'h1', name: 'web-1', username: 'deploy', hostname: '10.0.0.5', group_id: 'g1', tags: ['prod', 'web'], prod: true }),
    ssh({ id: 'h2', name: 'db', username: 'postgres', hostname: 'db.internal', port: 2200, tags: ['prod'], jump_host_id: 'h1' }),
    ssh({ id: 'h3', name: 'router', username: '', hostname: '192.168.1.1', port: 23, kind: 'telnet' }),
    ssh({ id: 'h4', name: 'switch', username: '', hostname: '10.1.1.2', port: 2323, kind: 'telnet', tags: ['lab'] }),
    ssh({ id: 'h5', name: 'console', username: '', hostname: '/dev/ttyUSB0', port: 0, kind: 'serial', serial: { baud: 115200, data_bits: 8, parity: 'even', stop_bits: 1 } }),
    ssh({ id: 'h6', name: 'devbox', hostname: 'localhost', port: 2222 }),
  ],
  groups: [{ id: 'g1', name: 'Продакшн' }],
  localHosts: [
    ssh({ id: 'local:bash', name: 'bash', username: '', hostname: '', port: 0, kind: 'local' }),
    ssh({ id: 'local:pwsh', name: 'PowerShell', username: '', hostname: '', port: 0, kind: 'local' }),
  ],
  workspaces: [{ id: 'w1', name: 'Щоранку', tabs: [{}, {}] }],
};

const ACTION_KEYS = ['new-host', 'multi-exec', 'files', 'logs', 'notes', 'variables', 'import', 'keys'].map((k) => `action:${k}`);
const ALL = ['host:h1', 'host:h2', 'host:h3', 'host:h4', 'host:h5', 'host:h6', 'shell:local:bash', 'shell:local:pwsh', 'workspace:w1', ...ACTION_KEYS];

describe('palette matching', () => {
  const entries = paletteEntries(SOURCE);

  it.each([
    ['', ALL, 'an empty field shows every entry in order'],
    ['#prod', ['host:h1', 'host:h2'], 'a tag after "#" finds the hosts carrying it'],
    ['#WEB', ['host:h1'], 'case is ignored'],
    ['#lab', ['host:h4'], 'a telnet host is found by its tag too'],
    ['local', ['host:h6', 'shell:local:bash', 'shell:local:pwsh'], 'local shells, and a host only when its texts contain it'],
    ['deploy@10.0', ['host:h1'], 'user@host name'],
    ['продакшн', ['host:h1'], "the host's group name, Cyrillic lower-cased"],
    ['h5', ['host:h5'], 'the host id'],
    ['b-1', ['host:h1'], 'any substring'],
    ['wb1', [], 'no fuzzy matching'],
    ['workspace', ['workspace:w1'], 'workspaces by their fixed text'],
    ['sftp', ['action:files'], 'actions by their fixed text'],
    ['session logs', ['action:logs'], 'the session logs by their words'],
    ['known hosts', ['action:keys'], 'the keys and trusted servers'],
    ['multi exec', ['action:multi-exec'], 'a command on several hosts'],
    ['tailscale', ['action:import'], 'the host import by its words'],
  ])('%j', (query, expected) => {
    expect(filterEntries(entries, query).map((e) => e.key)).toEqual(expected);
  });

  it.each([
    ['h1', 'deploy@10.0.0.5'],
    ['h2', 'postgres@db.internal:2200 ↳ web-1'],
    ['h3', 'telnet 192.168.1.1'],
    ['h4', 'telnet 10.1.1.2:2323'],
    ['h5', '/dev/ttyUSB0 · 115200 8E1'],
  ])('detail of %s is %j', (id, detail) => {
    const host = SOURCE.hosts.find((h) => h.id === id)!;
    const jump = host.jump_host_id ? SOURCE.hosts.find((h) => h.id === host.jump_host_id)!.name : null;
    expect(hostDetail(host, jump)).toBe(detail);
  });

  it('moves stop at the ends; Alt moves jump between groups', () => {
    const visible = filterEntries(entries, '');
    const at = (k: string) => visible.findIndex((e) => e.key === k);
    expect(moveHighlight(visible, 0, 'prev')).toBe(0);
    expect(moveHighlight(visible, visible.length - 1, 'next')).toBe(visible.length - 1);
    expect(moveHighlight(visible, at('host:h3'), 'next-group')).toBe(at('shell:local:bash'));
    expect(moveHighlight(visible, at('shell:local:pwsh'), 'prev-group')).toBe(at('host:h1'));
    expect(moveHighlight(visible, at('host:h2'), 'prev-group')).toBe(at('host:h2'));
    expect(moveHighlight(visible, at('workspace:w1'), 'last')).toBe(visible.length - 1);
  });
});

describe('CommandPalette', () => {
  let view: Rendered | null = null;
  afterEach(() => {
    view?.unmount();
    view = null;
  });

  const actions = (): PaletteActions => ({
    openTab: vi.fn(),
    openWorkspace: vi.fn(),
    newHost: vi.fn(),
    openMultiExec: vi.fn(),
    openFileManager: vi.fn(),
    openLogs: vi.fn(),
    openNotes: vi.fn(() => Promise.reject({ kind: 'storage', message: 'диск повний' })),
    openVariables: vi.fn(),
    openImport: vi.fn(),
    openKeys: vi.fn(),
  });

  function type(input: HTMLInputElement, text: string) {
    const setValue = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!;
    fire(input, (setValue.call(input, text), new Event('input', { bubbles: true })));
  }

  it('"#tag" narrows to the tagged hosts; keys pick, Enter runs and closes', () => {
    const a = actions();
    const onClose = vi.fn();
    view = render(<CommandPalette {...SOURCE} actions={a} onClose={onClose} />);
    const input = view.container.querySelector<HTMLInputElement>('input')!;
    expect(input.placeholder).toBe(tr('Куди підключаємось?'));
    expect(document.activeElement).toBe(input);

    type(input, '#prod');
    const options = () => [...view!.container.querySelectorAll('[role="option"]')];
    expect(options().map((o) => o.querySelector('.zp-name')!.textContent)).toEqual(['web-1', 'db']);
    expect([...view.container.querySelectorAll('.zp-heading')].map((h) => h.textContent)).toEqual([tr('Хости')]);
    expect(options()[0].getAttribute('aria-selected')).toBe('true');

    fire(input, key('ArrowDown'));
    fire(input, key('ArrowDown')); // already last: stays
    expect(options()[1].getAttribute('aria-selected')).toBe('true');
    fire(input, key('Enter'));
    expect(a.openTab).toHaveBeenCalledWith('h2');
    expect(onClose).toHaveBeenCalledTimes(1);

    type(input, 'zzz');
    expect(view.container.querySelector('.zp-empty')!.textContent).toBe(tr('Нічого не знайдено'));

    fire(window, key('Escape'));
    expect(onClose).toHaveBeenCalledTimes(2);
  });

  it('a failing action becomes an error toast', async () => {
    seedStores({ toasts: [] });
    const a = actions();
    view = render(<CommandPalette {...SOURCE} actions={a} onClose={() => {}} />);
    const notes = view.container.querySelector('[data-key="action:notes"]')!;
    fire(notes, mouse('click'));
    await Promise.resolve();
    await Promise.resolve();
    expect(dialogStore.getState().toasts.map((t) => [t.text, t.tone])).toEqual([['диск повний', 'error']]);
  });
});
