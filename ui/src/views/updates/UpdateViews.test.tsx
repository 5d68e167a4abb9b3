// The update notice, the tab bar's button, the dialog and the settings' updates group, drawn
// from the updates store.
import { act } from 'react';
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { initLanguage } from '../../i18n/tr';
import { catalogueStore } from '../../stores/catalogue';
import { lockStore } from '../../stores/lock';
import { settingsStore } from '../../stores/settings';
import { signInStore } from '../../stores/signin';
import { tabActions } from '../../stores/tabStore';
import { fakeBackEnd } from '../../test/bridge';
import { fire, mouse, render, type Rendered } from '../../test/render';
import { resetStores } from '../../test/stores';
import { clock } from '../../timers/clock';
import { checkForUpdates, updatesStore, type UpdateInfo, type UpdatesState } from '../../updates/updatesStore';
import { UpdatesSection } from '../settings/UpdatesSection';
import { TOAST_AFTER_LEAVE_MS, TOAST_SHOWN_MS, UpdateButton, UpdateDialogHost, UpdateToast } from './UpdateViews';

beforeAll(() => initLanguage('uk'));

const RELEASE: UpdateInfo = { version: '0.3.0', current: '0.2.8', notes: 'Рядок 1\nРядок 2', date: null };
const INITIAL = { available: null, checking: false, checkedAt: null, error: null, dialog: false, progress: null, toast: null };
const FEED = 'https://updates.example/updates/latest.json';

let view: Rendered | null = null;
let check: () => unknown;
const show = (ui: React.ReactNode) => (view = render(ui));
const text = () => document.body.textContent ?? '';
const button = (label: string) => [...document.querySelectorAll('button')].find((b) => b.textContent === label);
const patch = (p: Partial<UpdatesState>) => act(() => updatesStore.setState(p));
const advance = (ms: number) => act(() => vi.advanceTimersByTimeAsync(ms));
const about = (updates: string) => ((globalThis as { __zarnAbout?: unknown }).__zarnAbout = { version: '0.2.8', site: '', updates });

beforeEach(() => {
  vi.useFakeTimers();
  resetStores();
  about(FEED);
  updatesStore.setState(INITIAL);
  settingsStore.getState().set({ autoUpdate: null, updateToastShown: null });
  signInStore.setState({ ready: true, configured: false, account: null, guest: false });
  lockStore.setState({ known: true, status: null, locked: false });
  check = () => RELEASE;
  fakeBackEnd({ update_check: () => check() });
});
afterEach(() => {
  view?.unmount();
  view = null;
  delete (globalThis as { __zarnAbout?: unknown }).__zarnAbout;
  vi.useRealTimers();
});

describe('the update notice', () => {
  it('shows once, clears itself after 3 s, and stays while the pointer is on it', async () => {
    show(<UpdateToast />);
    patch({ toast: '0.3.0' });
    expect(text()).toContain('Є Zarn 0.3.0');
    expect(settingsStore.getState().updateToastShown).toBe('0.3.0');
    await advance(TOAST_SHOWN_MS);
    expect(updatesStore.getState().toast).toBeNull();

    patch({ toast: '0.3.0' });
    const toast = document.querySelector('.up-toast')!;
    fire(toast, new MouseEvent('mouseover', { bubbles: true }));
    await advance(TOAST_SHOWN_MS * 3);
    expect(text()).toContain('Є Zarn 0.3.0');
    fire(toast, new MouseEvent('mouseout', { bubbles: true }));
    await advance(TOAST_AFTER_LEAVE_MS - 1);
    expect(text()).toContain('Є Zarn 0.3.0');
    await advance(1);
    expect(text()).not.toContain('Є Zarn');
  });

  it('waits for the unlock, and gives way to the dialog', async () => {
    act(() => lockStore.setState({ locked: true }));
    show(<UpdateToast />);
    patch({ toast: '0.3.0' });
    expect(text()).not.toContain('Є Zarn');
    await advance(TOAST_SHOWN_MS * 2);
    act(() => lockStore.setState({ locked: false }));
    expect(text()).toContain('Є Zarn 0.3.0');
    fire(button('Оновити…')!, mouse('click'));
    expect(updatesStore.getState()).toMatchObject({ dialog: true, toast: null });
    patch({ toast: '0.3.1' });
    expect(updatesStore.getState().toast).toBeNull();
    expect(settingsStore.getState().updateToastShown).toBe('0.3.1');
  });
});

describe('the update button and dialog', () => {
  it('the tab bar offers a known release and opens the dialog', () => {
    show(<><UpdateButton /><UpdateDialogHost /></>);
    expect(text()).toBe('');
    patch({ available: RELEASE });
    fire(button('Оновлення 0.3.0')!, mouse('click'));
    expect(text()).toContain('Доступна версія 0.3.0 (у вас 0.2.8)');
    expect(document.querySelector('.up-notes')?.textContent).toBe('Рядок 1\nРядок 2');
  });

  it('warns of what the restart closes, then shows the progress and cannot be closed', () => {
    act(() => {
      tabActions.updateTab(tabActions.openTab('h1'), { status: 'connected' });
      tabActions.updateTab(tabActions.openTab('h2'), { status: 'connecting' });
      tabActions.updateTab(tabActions.openTab('h3'), { status: 'closed' });
    });
    show(<UpdateDialogHost />);
    patch({ available: RELEASE, dialog: true });
    expect(text()).toContain('Zarn перезапуститься: відкриті підключення (2) буде закрито.');
    act(() => catalogueStore.setState({ tunnelStatus: { t1: { tunnel_id: 't1' } } }));
    expect(text()).toContain('відкриті підключення (2) і тунелі (1) буде закрито.');

    const cases: [Partial<UpdatesState>, string, string][] = [
      [{ progress: { kind: 'downloading', downloaded: 25, total: 100 } }, 'Завантаження… 25%', '25'],
      [{ progress: { kind: 'downloading', downloaded: 250, total: 100 } }, 'Завантаження… 100%', '100'],
      [{ progress: { kind: 'downloading', downloaded: 5, total: null } }, 'Завантаження…', '30'],
      [{ progress: { kind: 'downloading', downloaded: 5, total: 0 } }, 'Завантаження…', '30'],
      [{ progress: { kind: 'installing' } }, 'Встановлення… Zarn зараз перезапуститься', '100'],
    ];
    for (const [state, line, bar] of cases) {
      patch(state);
      expect(document.querySelector('.up-progress-line')?.textContent).toBe(line);
      expect(document.querySelector('[role="progressbar"]')?.getAttribute('aria-valuenow')).toBe(bar);
    }
    expect(text()).not.toContain('перезапуститься: відкриті');
    expect(button('Пізніше')?.disabled).toBe(true);
    expect(button('Оновити й перезапустити')?.disabled).toBe(true);
    fire(document.querySelector('.z-dialog-head button')!, mouse('click'));
    expect(updatesStore.getState().dialog).toBe(true);
    patch({ progress: null, available: null, error: 'x' });
    expect(text()).toBe('');
  });
});

describe('the updates group of the settings', () => {
  it('reads the status in order and never calls a failed check up to date', async () => {
    show(<UpdatesSection />);
    expect(text()).toContain('Ще не перевіряли');
    check = () => Promise.reject({ kind: 'connection', message: 'Не вдалося перевірити оновлення: no route' });
    await act(() => checkForUpdates(false, () => clock.now()));
    expect(text()).toContain('Ще не перевіряли');
    fire(button('Перевірити оновлення')!, mouse('click'));
    await advance(0);
    expect(text()).toContain('Не вдалося перевірити оновлення: no route');
    check = () => null;
    fire(button('Перевірити оновлення')!, mouse('click'));
    await advance(0);
    expect(text()).toMatch(/У вас найновіша версія \(перевірено о \d\d:\d\d\)/);
    check = () => RELEASE;
    fire(button('Перевірити оновлення')!, mouse('click'));
    await advance(0);
    expect(text()).toContain('Доступна версія 0.3.0');
    fire(button('Оновити…')!, mouse('click'));
    expect(updatesStore.getState().dialog).toBe(true);
  });

  it('names the feed in the switch, which writes the preference; without a feed there is no switch', () => {
    show(<UpdatesSection />);
    const row = () => [...document.querySelectorAll('button')].find((b) => b.textContent?.includes('Перевіряти оновлення автоматично'));
    expect(row()?.textContent).toContain('Це запит до updates.example: сервер бачить');
    expect(row()?.getAttribute('aria-checked') ?? row()?.getAttribute('aria-pressed')).toBe('false');
    fire(row()!, mouse('click'));
    expect(settingsStore.getState().autoUpdate).toBe(true);
    view!.unmount();
    about('');
    show(<UpdatesSection />);
    expect(row()).toBeUndefined();
    expect(button('Перевірити оновлення')).toBeDefined();
  });

  it('without a feed says it cannot check, even after a check that found nothing', async () => {
    about('');
    check = () => null;
    show(<UpdatesSection />);
    await act(() => checkForUpdates(true, () => clock.now()));
    expect(text()).toContain('Ця збірка не може перевіряти оновлення: у ній не вказано, звідки їх брати');
    expect(text()).not.toContain('найновіша');
    expect(button('Перевірити оновлення')!.disabled).toBe(true);
  });
});
