// A terminal tab against the fake bridge, for the tests of each kind of tab: the calls the tab
// made, the event channels of its opens, events sent on them, and the widget's text.
import { __receiveForTest } from '../api/ipc';
import { tabActions } from '../stores/tabStore';
import { TerminalController } from '../terminal/controller';
import { fakeBackEnd, type Responder } from './bridge';

export interface TabBackEnd {
  calls: { cmd: string; args: Record<string, unknown> }[];
  /** The event channels of the open calls, in order. */
  events: number[];
}

/** Answers `openCommand` with `open` and the session commands of `family` with null. */
export function tabBackEnd(openCommand: string, family: string, open: Responder, more: Record<string, Responder> = {}): TabBackEnd {
  const be: TabBackEnd = { calls: [], events: [] };
  const responders: Record<string, Responder> = {
    [openCommand]: (args) => {
      be.events.push(Number(String(args.onEvent).replace('__CHANNEL__:', '')));
      return open(args);
    },
    [`${family}_write`]: () => null,
    [`${family}_resize`]: () => null,
    [`${family}_close`]: () => null,
    ...more,
  };
  fakeBackEnd(
    Object.fromEntries(
      Object.entries(responders).map(([cmd, r]) => [cmd, (args: Record<string, unknown>) => (be.calls.push({ cmd, args }), r(args))]),
    ),
  );
  return be;
}

const seq = new Map<number, number>();
export function resetEvents(): void {
  seq.clear();
}
export function sendEvent(channel: number, event: unknown): void {
  const n = seq.get(channel) ?? 0;
  seq.set(channel, n + 1);
  __receiveForTest([['c', channel, n, event]]);
}

export const settle = async () => {
  for (let i = 0; i < 20; i++) await Promise.resolve();
};

/** Opens a tab for the host and its widget (the caller disposes it). */
export function startTab(hostId: string): TerminalController {
  const id = tabActions.openTab(hostId);
  const el = document.createElement('div');
  document.body.appendChild(el);
  return new TerminalController(id, el);
}

/** The terminal's text once it shows `needle`. */
export async function shows(c: TerminalController, needle: string): Promise<string> {
  for (let i = 0; i < 100; i++) {
    const text = c.probe().text;
    if (text.includes(needle)) return text;
    await new Promise((r) => setTimeout(r, 10));
  }
  throw new Error(`the terminal never showed ${needle}: ${JSON.stringify(c.probe().text)}`);
}
