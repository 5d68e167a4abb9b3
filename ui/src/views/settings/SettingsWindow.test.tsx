// The settings window on the fake bridge: its openers, the sections it offers and their order,
// the switches writing the preferences at once, and a fresh start at every opening.
import { act } from 'react';
import { afterEach, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { initLanguage } from '../../i18n/tr';
import { settingsStore } from '../../stores/settings';
import { signInStore } from '../../stores/signin';
import { fakeBackEnd } from '../../test/bridge';
import { hostRow } from '../../test/hosts';
import { render, type Rendered } from '../../test/render';
import { resetStores } from '../../test/stores';
import { installAppShortcuts } from '../main/shortcuts';
import { notifyAfterLabel, SettingsWindowHost } from './SettingsWindow';

beforeAll(() => initLanguage('uk'));

let view: Rendered | null = null;
let stopKeys = () => {};
const q = <T extends Element = HTMLElement>(sel: string) => document.querySelector<T>(sel);
// The entries' titles, without their icons.
const nav = () => [...document.querySelectorAll('.settings-nav-item')].map((b) => [...b.childNodes].filter((n) => n.nodeType === Node.TEXT_NODE).map((n) => n.textContent).join(''));
const shown = () => q('.settings-content')?.getAttribute('data-section');
const click = (el: Element | null | undefined) => act(() => void (el as HTMLElement).click());
const entry = (title: string) => [...document.querySelectorAll('.settings-nav-item')].find((b) => b.textContent?.includes(title));
const row = (label: string) => [...document.querySelectorAll<HTMLButtonElement>('.setting-switch')].find((b) => b.textContent?.startsWith(label));

beforeEach(() => {
  resetStores({ localHosts: [hostRow('local:bash', { name: 'bash', kind: 'local' }), hostRow('local:zsh', { name: 'zsh', kind: 'local' })] });
  settingsStore.getState().set({ copyOnSelect: true, notifyDone: true, notifyAfter: 30, localShell: null });
  settingsStore.getState().setOpen(false);
  // Every section's own reads answer nothing much; the window is what is tried here.
  fakeBackEnd({
    lock_status: () => ({ enabled: false, kind: null, auto_minutes: 0, owner_email: null, wait_seconds: 0, locked: false }),
    logs_status: () => ({ enabled: true, days: 30, count: 0, bytes: 0 }),
    keys_list: () => [],
    known_hosts_list: () => [],
    host_cas_list: () => [],
    agent_status: () => ({ running: false }),
    editors_list: () => [{ id: 'system', name: 'Програма за замовчуванням' }],
    vault_status: () => ({ enabled: false, unlocked: false, last_sync: null, pending: 0 }),
  });
  stopKeys = installAppShortcuts();
  view = render(<SettingsWindowHost />);
});
afterEach(() => {
  stopKeys();
  view?.unmount();
  act(() => settingsStore.getState().setOpen(false));
});

describe('the settings window', () => {
  it('opens with Ctrl+, on the appearance section; the list has no service sections', () => {
    act(() => void window.dispatchEvent(new KeyboardEvent('keydown', { key: ',', code: 'Comma', ctrlKey: true, cancelable: true })));
    expect(q('[data-settings-window]')).not.toBeNull();
    expect(nav()).toEqual(['Вигляд', 'Термінал', 'Підключення', 'Безпека', 'Про програму']);
    expect(shown()).toBe('appearance');
    // Pressed again, it stays on the section shown.
    click(entry('Термінал'));
    act(() => void window.dispatchEvent(new KeyboardEvent('keydown', { key: ',', code: 'Comma', ctrlKey: true, cancelable: true })));
    expect(shown()).toBe('terminal');
  });

  it('signed in, the list starts with "Команди"; signing out there empties the content', () => {
    act(() => signInStore.setState({ account: { email: 'me@x.test', name: null } }));
    act(() => settingsStore.getState().setOpen(true));
    expect(nav()).toEqual(['Команди', 'Вигляд', 'Термінал', 'Підключення', 'Безпека', 'Про програму']);
    expect(shown()).toBe('appearance');
    click(entry('Команди'));
    expect(shown()).toBe('teams');
    expect(q('.teams-settings')).not.toBeNull();
    act(() => signInStore.setState({ account: null }));
    expect(nav()).not.toContain('Команди');
    expect(q('.settings-content')!.textContent).toBe('');
  });

  it('in a build that signs in, the list starts with the account page: the guest card, then the account card', () => {
    act(() => signInStore.setState({ configured: true, account: null, guest: true }));
    act(() => settingsStore.getState().setOpen(true));
    expect(nav()[0]).toBe('Акаунт і синхронізація');
    click(entry('Акаунт і синхронізація'));
    expect(q('[data-guest-card]')).not.toBeNull();
    act(() => signInStore.setState({ account: { email: 'me@x.test', name: null }, guest: false }));
    expect(nav().slice(0, 2)).toEqual(['Акаунт і синхронізація', 'Команди']);
    expect(q('[data-account-card]')!.textContent).toContain('me@x.test');
    act(() => signInStore.setState({ configured: false, account: null }));
    expect(nav()).not.toContain('Акаунт і синхронізація');
  });

  it('writes a switch at once, shows the long-command choice only while its switch is on, and folds help', () => {
    act(() => settingsStore.getState().setOpen(true));
    click(entry('Термінал'));
    click(row('Копіювати при виділенні'));
    expect(settingsStore.getState().copyOnSelect).toBe(false);
    expect(row('Копіювати при виділенні')?.getAttribute('aria-checked')).toBe('false');
    expect(q('select[aria-label="Довга команда — від"]')).not.toBeNull();
    click(row('Сповіщати про завершення довгих команд'));
    expect(q('select[aria-label="Довга команда — від"]')).toBeNull();
    // Two shells: the local terminal's shell is chosen here; the first one is shown at first.
    expect(q<HTMLSelectElement>('select[aria-label="Оболонка локального терміналу"]')?.value).toBe('bash');
    const info = q('button[title="Докладніше: Сповіщати, коли AI-агент чекає на вас"]');
    expect(document.querySelectorAll('.setting-help')).toHaveLength(0);
    click(info);
    expect(q('.setting-help')?.textContent).toContain('Claude Code просить дозволу');
  });

  it('shows the certificate authorities once under "Підключення", after the trusted servers', () => {
    act(() => settingsStore.getState().setOpen(true));
    click(entry('Підключення'));
    const heads = [...document.querySelectorAll('.settings-content h3')].map((h) => h.textContent);
    expect(heads.filter((h) => h === 'Центри сертифікації (CA)')).toHaveLength(1);
    expect(heads.indexOf('Довірені сервери')).toBeLessThan(heads.indexOf('Центри сертифікації (CA)'));
  });

  it('closes with "Готово" and opens again at the first section', () => {
    act(() => settingsStore.getState().setOpen(true));
    click(entry('Безпека'));
    expect(shown()).toBe('security');
    click([...document.querySelectorAll('.z-dialog button')].find((b) => b.textContent === 'Готово'));
    expect(q('[data-settings-window]')).toBeNull();
    act(() => settingsStore.getState().setOpen(true));
    expect(shown()).toBe('appearance');
  });
});

describe('notifyAfterLabel', () => {
  it.each([
    [10, '10 с'],
    [30, '30 с'],
    [60, '1 хв'],
    [300, '5 хв'],
  ])('%i s', (s, text) => expect(notifyAfterLabel(s)).toBe(text));
});
