// A stand-in for the WebKit bridge in unit tests: each call is answered by a responder, the
// way the back end would answer it, on a later turn (a responder may return a promise to
// hold its answer back).
import { __receiveForTest } from '../api/ipc';

export type Responder = (args: Record<string, unknown>) => unknown;

/** `reports` collects the page's word on its channels (acks, failures), which are no calls. */
export function fakeBackEnd(responders: Record<string, Responder>, reports: unknown[] = []) {
  const calls: string[] = [];
  (window as unknown as { webkit: unknown }).webkit = {
    messageHandlers: {
      zarn: {
        postMessage(text: string) {
          const message = JSON.parse(text);
          if (!('cmd' in message)) return void reports.push(message);
          const { id, cmd, args } = message;
          calls.push(cmd);
          const respond = responders[cmd];
          queueMicrotask(async () => {
            if (!respond) {
              const unknown = { kind: 'unknown_command', name: cmd, message: `Command ${cmd} not found` };
              return __receiveForTest([['r', id, false, unknown]]);
            }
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
