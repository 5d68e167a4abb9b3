// A stand-in for the WebKit bridge in unit tests: each call is answered by a responder, the
// way the back end would answer it, on a later turn (a responder may return a promise to
// hold its answer back).
import { __receiveForTest } from '../api/ipc';

export type Responder = (args: Record<string, unknown>) => unknown;

export function fakeBackEnd(responders: Record<string, Responder>) {
  const calls: string[] = [];
  (window as unknown as { webkit: unknown }).webkit = {
    messageHandlers: {
      zarn: {
        postMessage(text: string) {
          const { id, cmd, args } = JSON.parse(text);
          calls.push(cmd);
          const respond = responders[cmd];
          queueMicrotask(async () => {
            if (!respond) return __receiveForTest([['r', id, false, `Command ${cmd} not found`]]);
            try {
              __receiveForTest([['r', id, true, await respond(args)]]);
            } catch (e) {
              __receiveForTest([['r', id, false, e]]);
            }
          });
        },
      },
    },
  };
  return calls;
}
