import { act } from 'react';
import { afterEach, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { __receiveForTest } from '../../api/ipc';
import { initLanguage } from '../../i18n/tr';
import { lockStore } from '../../stores/lock';
import { dialogActions, dialogStore } from '../../stores/dialogs';
import { resetStores, seedStores } from '../../test/stores';
import { fakeBackEnd } from '../../test/bridge';
import { render, type Rendered } from '../../test/render';
import { tabStore } from '../../stores/tabStore';
import { CLOSE_REQUESTED, TitleStrip } from './WindowControls';
import { WINDOW_STATE } from './windowState';

let view: Rendered;
let calls: string[];
let running: { tunnel_id: string }[];
const settle = () => act(() => new Promise((r) => setTimeout(r, 0)));
const press = (el: Element, init: MouseEventInit) =>
  act(() => void el.dispatchEvent(new MouseEvent('mousedown', { bubbles: true, ...init })));
const button = (label: string) => view.container.querySelector<HTMLButtonElement>(`button[aria-label="${label}"]`)!;

beforeAll(() => initLanguage('uk'));
beforeEach(() => {
  running = [];
  calls = fakeBackEnd({
    window_start_drag: () => null,
    window_toggle_maximize: () => null,
    window_close: () => null,
    window_minimize: () => null,
    tunnel_status: () => running,
  });
  resetStores();
  lockStore.setState({ known: true, status: null, locked: false });
  view = render(<TitleStrip />);
});
afterEach(() => view.unmount());

describe('window chrome', () => {
  it('moves on a primary press of the bare strip, toggles on a double press, ignores others', async () => {
    const strip = view.container.querySelector('.title-strip')!;
    press(strip, { button: 0, detail: 1 });
    press(strip, { button: 0, detail: 2 });
    press(strip, { button: 0, detail: 3 });
    press(strip, { button: 1, detail: 1 });
    press(strip, { button: 2, detail: 2 });
    press(button('Згорнути'), { button: 0, detail: 1 });
    await settle();
    expect(calls).toEqual(['window_start_drag', 'window_toggle_maximize', 'window_start_drag']);
  });

  it('follows the window state the shell reports', async () => {
    expect(button('Розгорнути')).not.toBeNull();
    act(() => __receiveForTest([['e', WINDOW_STATE, { maximized: true }]]));
    expect(button('Відновити розмір').title).toBe('Відновити розмір');
    act(() => __receiveForTest([['e', WINDOW_STATE, { maximized: false }]]));
    expect(button('Розгорнути')).not.toBeNull();
  });

  it('asks before closing with running tunnels, never while locked', async () => {
    await act(async () => button('Закрити Zarn').click());
    await settle();
    expect(calls).toEqual(['tunnel_status', 'window_close']);
    // Counted from the back end at the click, not from the last poll.
    seedStores({ tunnelStatus: { stale: {} } });
    running = [{ tunnel_id: 'a' }, { tunnel_id: 'b' }];
    await act(async () => button('Закрити Zarn').click());
    await settle();
    const prompt = dialogStore.getState().prompts[0] as { message: string; resolve: (v: boolean) => void };
    expect(prompt.message).toBe('Відкриті тунелі (2) буде закрито.');
    expect(calls).toEqual(['tunnel_status', 'window_close', 'tunnel_status']);
    await act(async () => {
      prompt.resolve(true);
      dialogActions.resolvePrompt();
    });
    await settle();
    expect(calls.filter((c) => c === 'window_close')).toHaveLength(2);
    lockStore.setState({ locked: true });
    await act(async () => button('Закрити Zarn').click());
    await settle();
    expect(dialogStore.getState().prompts).toEqual([]);
    expect(calls.slice(-1)).toEqual(['window_close']);
    expect(calls.filter((c) => c === 'window_close')).toHaveLength(3);
  });

  it.each([
    ['live sessions', [], 'Відкриті підключення (2) буде закрито.'],
    ['live sessions and tunnels', [{ tunnel_id: 'a' }], 'Відкриті підключення (2) і тунелі (1) буде закрито.'],
  ])('asks once before closing with %s, counting the tabs still connected or connecting', async (_, tunnels, message) => {
    running = tunnels;
    const tab = (id: string, status: 'connected' | 'connecting' | 'closed') => ({ id, hostId: 'h', status, attempt: 0, sftpOpen: false });
    tabStore.setState({ tabs: [tab('a', 'connected'), tab('b', 'connecting'), tab('c', 'closed')] });
    // The window system's close and the button, one after the other: still one question.
    act(() => __receiveForTest([['e', CLOSE_REQUESTED, {}]]));
    await act(async () => button('Закрити Zarn').click());
    await settle();
    const prompts = dialogStore.getState().prompts as unknown as { message: string; resolve: (v: boolean) => void }[];
    expect(prompts.map((p) => p.message)).toEqual([message]);
    await act(async () => {
      prompts[0].resolve(false);
      dialogActions.resolvePrompt();
    });
    await settle();
    expect(calls).not.toContain('window_close');
    act(() => __receiveForTest([['e', CLOSE_REQUESTED, {}]]));
    await settle();
    await act(async () => {
      (dialogStore.getState().prompts[0] as unknown as { resolve: (v: boolean) => void }).resolve(true);
      dialogActions.resolvePrompt();
    });
    await settle();
    expect(calls.filter((c) => c === 'window_close')).toHaveLength(1);
  });
});
