// Which family of commands a session belongs to, and a terminal's output channel: the
// hand-written pieces the generated access object (api.ts) builds on. A session's source
// names its family; an id alone gives it by its prefix.
import { channel } from './ipc';

export const isSerialSession = (id: string) => id.startsWith('serial-');
export const isLocalSession = (id: string) => id.startsWith('local-');
export const isTelnetSession = (id: string) => id.startsWith('telnet-');

// Terminal output arrives as bytes; older senders used arrays of byte values.
function toBytes(message: unknown): Uint8Array {
  if (message instanceof Uint8Array) return message;
  if (message instanceof ArrayBuffer) return new Uint8Array(message);
  if (Array.isArray(message)) return Uint8Array.from(message as number[]);
  return new Uint8Array();
}

/**
 * Where a terminal's output goes: each chunk of bytes with the means to acknowledge it once
 * taken in (the back end stops reading the session while too much is unacknowledged), and the
 * stream's failure.
 */
export interface OutputSink {
  data(bytes: Uint8Array, ack: (n: number, ms?: number) => void): void;
  failed(why: string): void;
}

export function outputChannel(sink: OutputSink) {
  return channel((m, from) => sink.data(toBytes(m), (n, ms) => from.ack(n, ms)), { onFail: (why) => sink.failed(why) });
}

export type SessionFamily = 'serial' | 'local' | 'telnet' | 'ssh';

export function family(id: string): SessionFamily {
  if (isSerialSession(id)) return 'serial';
  if (isLocalSession(id)) return 'local';
  if (isTelnetSession(id)) return 'telnet';
  return 'ssh';
}
