import { act } from 'react';
import { createRoot } from 'react-dom/client';
import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import { App, screenFor } from './App';
import { initLanguage } from './i18n/tr';
import { lockStore } from './stores/lock';
import { signInStore } from './stores/signin';
import { fakeBackEnd } from './test/bridge';

beforeAll(() => {
  initLanguage('uk');
  (globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;
});

// The catalogue's lists of a back end with nothing saved.
const EMPTY_LISTS = ['list_hosts', 'list_groups', 'list_snippets', 'list_tunnels', 'list_notes', 'list_variables', 'local_shells'];
const emptyLists = () => Object.fromEntries(EMPTY_LISTS.map((c) => [c, () => []]));

describe('screenFor', () => {
  it('waits for both answers and puts the lock above everything', () => {
    const s = (o: object) => ({ ready: true, configured: false, account: null, guest: false, ...o });
    const cases: [object, object, string][] = [
      [{ ready: false }, { known: true, locked: false }, 'blank'],
      [{}, { known: false, locked: false }, 'blank'],
      [{}, { known: true, locked: false }, 'main'],
      [{ guest: true }, { known: true, locked: false }, 'main'],
      [{ configured: true }, { known: true, locked: false }, 'login'],
      [{ configured: true }, { known: true, locked: true }, 'lock'],
      [{ configured: true, account: { email: 'a', name: 'A' } }, { known: true, locked: true }, 'main-locked'],
      [{ configured: false }, { known: true, locked: true }, 'main-locked'],
    ];
    for (const [sign, lock, screen] of cases)
      expect(screenFor(s(sign), lock as { known: boolean; locked: boolean })).toBe(screen);
  });
});

describe('App', () => {
  it('draws nothing until sign-in and lock status are known, then the main layout', async () => {
    let answerAuth: () => void = () => {};
    const authAnswered = new Promise<void>((r) => (answerAuth = r));
    fakeBackEnd({
      auth_status: async () => {
        await authAnswered;
        return { configured: false, account: null };
      },
      ...emptyLists(),
    });
    signInStore.setState({ ready: false });
    lockStore.setState({ known: false, status: null, locked: false });
    const host = document.createElement('div');
    const root = createRoot(host);
    await act(async () => root.render(<App />));
    expect(lockStore.getState().known).toBe(true);
    expect(host.innerHTML).toBe('');
    answerAuth();
    await act(async () => {
      await authAnswered;
      await new Promise((r) => setTimeout(r, 0));
    });
    // lock_status is unknown to this back end: the failure counts as known and not locked.
    expect(lockStore.getState()).toEqual({ known: true, status: null, locked: false });
    expect(signInStore.getState().ready).toBe(true);
    expect(host.querySelector('.main-layout')).not.toBeNull();
    expect(host.textContent).toContain('Готовий до підключення');
    expect(host.querySelector('.login-screen')).toBeNull();
    await act(async () => root.unmount());
  });
});

describe('App before its fonts', () => {
  it('asks for its first data at once but draws nothing until the fonts have settled', async () => {
    const calls = fakeBackEnd({
      auth_status: () => ({ configured: false, account: null }),
      lock_status: () => ({ enabled: false, kind: null, auto_minutes: 0, owner_email: null, wait_seconds: 0, locked: false }),
      ...emptyLists(),
    });
    signInStore.setState({ ready: false });
    lockStore.setState({ known: false, status: null, locked: false });
    let fontsLoaded: () => void = () => {};
    const fontsReady = new Promise<void>((r) => (fontsLoaded = r));
    const host = document.createElement('div');
    const root = createRoot(host);
    await act(async () => root.render(<App fontsReady={fontsReady} />));
    await act(async () => new Promise((r) => setTimeout(r, 0)));
    expect(calls).toEqual(expect.arrayContaining(['lock_status', 'auth_status', 'list_hosts']));
    expect(signInStore.getState().ready && lockStore.getState().known).toBe(true);
    expect(host.innerHTML).toBe('');
    await act(async () => {
      fontsLoaded();
      await fontsReady;
    });
    expect(host.querySelector('.main-layout')).not.toBeNull();
    await act(async () => root.unmount());
  });
});

// The screen a user meets at each start, and the sign-in from the login screen, on the page's
// fake clock. Each start loads the modules afresh, as a start of the program loads the page,
// which takes seconds on a busy machine: the cases get more than the default 5 s.
describe('sign-in views', { timeout: 30_000 }, () => {
  const ACCOUNT = { email: 'anna@example.com', name: 'Anna' };
  const LOCKED = { enabled: true, kind: 'pin', auto_minutes: 0, owner_email: null, wait_seconds: 0, locked: true };
  type Responders = Record<string, (args: Record<string, unknown>) => unknown>;
  let unmount: () => Promise<void> = async () => undefined;

  afterEach(async () => {
    await unmount();
    unmount = async () => undefined;
    vi.useRealTimers();
    localStorage.clear();
  });

  async function start(responders: Responders) {
    vi.useFakeTimers();
    vi.resetModules();
    const [app, bridge, i18n, signin] = await Promise.all([import('./App'), import('./test/bridge'), import('./i18n/tr'), import('./stores/signin')]);
    i18n.initLanguage('uk');
    const calls: [string, number][] = [];
    const t0 = Date.now();
    const all: Responders = { ...emptyLists(), ...responders };
    bridge.fakeBackEnd(
      Object.fromEntries(
        Object.entries(all).map(([cmd, fn]) => [
          cmd,
          (args: Record<string, unknown>) => {
            calls.push([cmd, Date.now() - t0]);
            return fn(args);
          },
        ]),
      ),
    );
    const host = document.createElement('div');
    document.body.appendChild(host);
    const root = createRoot(host);
    await act(async () => root.render(<app.App />));
    await settle();
    unmount = async () => {
      await act(async () => root.unmount());
      host.remove();
    };
    const screens = () =>
      (['.login-screen', '.lock-screen', '.main-layout'] as const).filter((c) => host.querySelector(c)).map((c) => c.slice(1));
    const click = async (label: string) => {
      const button = [...host.querySelectorAll('button')].find((b) => b.textContent === label);
      expect(button, label).toBeDefined();
      await act(async () => button!.click());
      await settle();
    };
    return { host, calls, screens, click, store: signin.signInStore, mode: () => signin.signInMode(signin.signInStore.getState()) };
  }

  const settle = () => act(() => vi.advanceTimersByTimeAsync(0));
  // One frame of the fake clock and then some: the background jobs start after the first.
  const FRAME_MS = 20;
  const status = (configured: boolean, account: typeof ACCOUNT | null = null) => () => ({ configured, account });
  const fail = (kind: string, message?: string) => () => {
    throw { kind, message };
  };

  it('shows the login screen only to a configured build with nobody signed in and no guest flag', async () => {
    const cases: [string, Responders, string | null, string[], string | null][] = [
      ['not configured', { auth_status: status(false) }, null, ['main-layout'], null],
      ['not configured, stray guest value', { auth_status: status(false) }, 'yes', ['main-layout'], null],
      ['status unreadable', { auth_status: fail('auth', 'Сховище паролів недоступне') }, null, ['main-layout'], null],
      ['configured, nobody', { auth_status: status(true) }, null, ['login-screen'], null],
      ['configured, guest', { auth_status: status(true) }, '1', ['main-layout'], 'guest'],
      ['configured, other stored value', { auth_status: status(true) }, 'true', ['login-screen'], null],
      ['configured, signed in', { auth_status: status(true, ACCOUNT), auth_ping: () => true }, null, ['main-layout'], 'google'],
      ['locked, configured, nobody', { auth_status: status(true), lock_status: () => LOCKED }, null, ['lock-screen'], null],
      ['locked, guest', { auth_status: status(true), lock_status: () => LOCKED }, '1', ['lock-screen', 'main-layout'], 'guest'],
    ];
    for (const [name, responders, stored, screens, mode] of cases) {
      if (stored !== null) localStorage.setItem('zarn-guest', stored);
      const page = await start(responders);
      expect([name, page.screens(), page.mode()]).toEqual([name, screens, mode]);
      // Nothing the clock brings changes the choice.
      await act(() => vi.advanceTimersByTimeAsync(21_600_000));
      expect([name, page.screens()]).toEqual([name, screens]);
      await unmount();
      localStorage.clear();
    }
  });

  it('continuing without signing in is remembered for the next start', async () => {
    const first = await start({ auth_status: status(true) });
    expect(first.screens()).toEqual(['login-screen']);
    await first.click('Продовжити без входу');
    expect(localStorage.getItem('zarn-guest')).toBe('1');
    expect(first.screens()).toEqual(['main-layout']);
    await unmount();
    const next = await start({ auth_status: status(true) });
    expect([next.screens(), next.mode()]).toEqual([['main-layout'], 'guest']);
  });

  it("the footer opens the maker's page, and is left out where the build names none", async () => {
    const about = globalThis as { __zarnAbout?: unknown };
    for (const [site, label] of [['https://zarn.invalid/about', 'zarn.invalid'], ['', null]] as const) {
      about.__zarnAbout = { version: '0.2.8', site };
      const page = await start({ auth_status: status(true), open_hubra: () => null });
      expect(page.host.querySelector('.login-footer')?.textContent ?? null).toBe(label);
      if (label !== null) await page.click(label);
      expect(page.calls.filter(([c]) => c === 'open_hubra')).toHaveLength(label === null ? 0 : 1);
      await unmount();
    }
    delete about.__zarnAbout;
  });

  it('a cancelled or declined sign-in goes back to idle without a word; a failure shows in the box', async () => {
    let end: (outcome: { ok: unknown } | { error: unknown }) => void = () => undefined;
    const page = await start({
      auth_status: status(true),
      auth_login: () =>
        new Promise((resolve, reject) => {
          end = (o) => ('ok' in o ? resolve(o.ok) : reject(o.error));
        }),
      auth_cancel: () => {
        end({ error: { kind: 'cancelled' } });
        return null;
      },
      auth_ping: () => true,
    });
    const busy = () => page.host.querySelector('.login-busy')?.textContent ?? null;
    const box = () => page.host.querySelector('.login-error')?.textContent ?? null;
    const answer = async (o: Parameters<typeof end>[0]) => {
      await act(async () => end(o));
      await settle();
    };
    const idle = () => [...page.host.querySelectorAll('button')].map((b) => b.textContent).filter((t) => t !== '').slice(-2);

    // Cancelled from the screen, declined in the browser, failed on the service's side.
    const endings: [string, () => Promise<void>, string | null][] = [
      ['Скасувати', () => page.click('Скасувати'), null],
      ['declined', () => answer({ error: { kind: 'cancelled' } }), null],
      ['failed', () => answer({ error: { kind: 'auth', message: 'Сервер відповів: HTTP 500' } }), 'Сервер відповів: HTTP 500'],
    ];
    for (const [name, finish, error] of endings) {
      await page.click('Увійти через Google');
      expect([name, busy(), box()]).toEqual([name, 'Завершіть вхід у браузері…Скасувати', null]);
      await finish();
      expect([name, busy(), box(), idle(), page.screens()]).toEqual([name, null, error, ['Увійти через Google', 'Продовжити без входу'], ['login-screen']]);
    }
    expect(page.calls.filter(([c]) => c === 'auth_cancel')).toHaveLength(1);

    // The next attempt clears the box; success opens the main window signed in.
    localStorage.setItem('zarn-guest', '0');
    await page.click('Увійти через Google');
    expect(box()).toBeNull();
    await answer({ ok: ACCOUNT });
    expect([page.screens(), page.store.getState().account, page.mode(), localStorage.getItem('zarn-guest')]).toEqual([['main-layout'], ACCOUNT, 'google', null]);
  });

  it('starts the background jobs only after the first frame with the first data', async () => {
    const jobs = ['host_certs', 'secret_reminders', 'team_access_check', 'tunnel_status'];
    const page = await start({ auth_status: status(false), ...Object.fromEntries(jobs.map((c) => [c, fail('connection', 'offline')])) });
    const sent = () => page.calls.map(([c]) => c);
    expect(page.screens()).toEqual(['main-layout']);
    expect(sent()).toEqual(expect.arrayContaining(['auth_status', 'list_hosts', 'local_shells']));
    expect(sent().filter((c) => jobs.includes(c))).toEqual([]);
    await act(() => vi.advanceTimersByTimeAsync(FRAME_MS));
    expect(sent().filter((c) => jobs.includes(c)).sort()).toEqual(jobs);
  });

  it('pings after the first frame and every six hours while signed in; a false answer shows the login screen at once', async () => {
    const answers: unknown[] = [true, fail('connection', 'offline'), true];
    const page = await start({
      auth_status: status(true, ACCOUNT),
      auth_ping: () => {
        const a = answers.shift() ?? false;
        return typeof a === 'function' ? a() : a;
      },
    });
    const pings = () => page.calls.filter(([c]) => c === 'auth_ping').map(([, at]) => at);
    expect([pings(), page.screens()]).toEqual([[], ['main-layout']]);
    await act(() => vi.advanceTimersByTimeAsync(FRAME_MS));
    const [first] = pings();
    expect([pings(), first > 0]).toEqual([[first], true]);
    // The clock stands FRAME_MS after the start.
    await act(() => vi.advanceTimersByTimeAsync(first + 21_599_999 - FRAME_MS));
    expect(pings()).toEqual([first]);
    // A failed ping changes nothing; only the service's "no" signs the view out.
    await act(() => vi.advanceTimersByTimeAsync(1));
    expect([pings(), page.screens()]).toEqual([[first, first + 21_600_000], ['main-layout']]);
    await act(() => vi.advanceTimersByTimeAsync(21_600_000));
    expect([pings().length, page.screens()]).toEqual([3, ['main-layout']]);
    await act(() => vi.advanceTimersByTimeAsync(21_600_000));
    expect([pings(), page.screens(), page.store.getState().account]).toEqual([
      [first, first + 21_600_000, first + 43_200_000, first + 64_800_000],
      ['login-screen'],
      null,
    ]);
    // Signed out, the ping stops.
    await act(() => vi.advanceTimersByTimeAsync(43_200_000));
    expect(pings()).toHaveLength(4);
  });
});
