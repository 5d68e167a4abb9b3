// The one module that knows the WebKit bridge: invoke a command, open a channel, listen to an
// application-wide event. The back end answers through window.__zarn.q with batches of
// messages, each one of:
//   ["r", callId, ok, value, bin]     the answer of a call (bin: value is base64 bytes)
//   ["c", channelId, seq, value, bin] a channel message (bin: value is base64 bytes)
//   ["x", channelId, seq]             the channel's end marker, after message seq - 1
//   ["f", channelId, seq, why]        the back end could not deliver more on the channel
//   ["e", eventName, payload]         an application-wide event
// Besides calls, the page posts its word on a channel, which the bridge handles itself:
//   {"ack": channelId, "n": bytes, "ms": time}  n more bytes were taken in (flow control of
//                                     output); ms, where known: the page's own time on them
//   {"fail": channelId, "why": text}  a message could not be handled; send nothing more

type Pending = { resolve: (v: unknown) => void; reject: (e: unknown) => void };
type Handler = (message: unknown, from: Channel) => void;

export interface ChannelOptions {
  /** The stream broke: a message could not be handled here, or the back end gave up on it. */
  onFail?(why: string): void;
}

interface BridgeWindow {
  webkit?: { messageHandlers?: { zarn?: { postMessage(m: string): void } } };
  __zarn?: {
    q(batch: unknown[]): void;
    invoke: typeof invoke;
    channel: typeof channel;
  };
}

const pending = new Map<number, Pending>();
const channels = new Map<number, ChannelState>();
const listeners = new Map<string, Set<(payload: unknown) => void>>();
let nextCall = 1;
let nextChannel = 1;

interface ChannelState {
  channel: Channel;
  handler: Handler;
  onFail?: (why: string) => void;
  expected: number;
  early: Map<number, unknown>;
  endAt: number | null;
}

export function decodeBase64(text: string): Uint8Array {
  const native = (Uint8Array as unknown as { fromBase64?: (s: string) => Uint8Array }).fromBase64;
  if (native) return native(text);
  const bin = atob(text);
  const out = new Uint8Array(bin.length);
  for (let i = 0; i < bin.length; i++) out[i] = bin.charCodeAt(i);
  return out;
}

/** A per-call channel: pass it as an argument; its handler gets every message in order. */
export class Channel {
  readonly id: number;
  constructor(handler: Handler, options: ChannelOptions = {}) {
    this.id = nextChannel++;
    channels.set(this.id, { channel: this, handler, onFail: options.onFail, expected: 0, early: new Map(), endAt: null });
  }
  toJSON(): string {
    return `__CHANNEL__:${this.id}`;
  }
  /**
   * Tells the sender `n` more bytes of this channel's output were taken in (flow control), and
   * where known how many milliseconds the page itself spent taking them in.
   */
  ack(n: number, ms?: number): void {
    if (!(n > 0 && channels.has(this.id))) return;
    post(ms !== undefined && Number.isFinite(ms) && ms >= 0 ? { ack: this.id, n, ms: Math.round(ms * 1000) / 1000 } : { ack: this.id, n });
  }
}

/** A channel whose messages the handler takes as `T`, the shape the sender promises (as with `invoke<T>`). */
export function channel<T = unknown>(handler: (message: T, from: Channel) => void, options?: ChannelOptions): Channel {
  return new Channel(handler as Handler, options);
}

function post(message: unknown): boolean {
  const to = bridge().webkit?.messageHandlers?.zarn;
  if (!to) return false;
  to.postMessage(JSON.stringify(message));
  return true;
}

// A message the page could not take ends the stream at both ends: the sender stops, and the
// owner hears why instead of waiting for ever on a gap.
function fail(id: number, why: string, tellSender: boolean) {
  const ch = channels.get(id);
  if (!ch) return;
  channels.delete(id);
  if (tellSender) post({ fail: id, why });
  ch.onFail?.(why);
}

function handle(id: number, ch: ChannelState, value: unknown): boolean {
  try {
    ch.handler(value, ch.channel);
    return true;
  } catch (e) {
    fail(id, String((e as Error)?.message ?? e), true);
    return false;
  }
}

function deliver(id: number, seq: number, value: unknown) {
  const ch = channels.get(id);
  if (!ch) return;
  // Hold a message that overtook an earlier one until the gap is filled.
  if (seq !== ch.expected) {
    ch.early.set(seq, value);
    return;
  }
  if (!handle(id, ch, value)) return;
  ch.expected++;
  while (ch.early.has(ch.expected)) {
    const next = ch.early.get(ch.expected);
    ch.early.delete(ch.expected);
    if (!handle(id, ch, next)) return;
    ch.expected++;
  }
  if (ch.endAt !== null && ch.expected >= ch.endAt) channels.delete(id);
}

function end(id: number, seq: number) {
  const ch = channels.get(id);
  if (!ch) return;
  ch.endAt = seq;
  if (ch.expected >= seq) channels.delete(id);
}

function receive(batch: unknown[]) {
  for (const raw of batch) {
    const m = raw as unknown[];
    switch (m[0]) {
      case 'r': {
        const p = pending.get(m[1] as number);
        if (!p) break;
        pending.delete(m[1] as number);
        if (m[2]) p.resolve(m[4] ? decodeBase64(m[3] as string) : m[3]);
        else p.reject(m[3]);
        break;
      }
      case 'c':
        deliver(m[1] as number, m[2] as number, m[4] ? decodeBase64(m[3] as string) : m[3]);
        break;
      case 'x':
        end(m[1] as number, m[2] as number);
        break;
      case 'f':
        fail(m[1] as number, String(m[3] ?? ''), false);
        break;
      case 'e':
        listeners.get(m[1] as string)?.forEach((cb) => cb(m[2]));
        break;
    }
  }
}

function bridge(): BridgeWindow {
  return window as unknown as BridgeWindow;
}

/** Calls a command; resolves with its value, rejects with its error (object or text). */
export function invoke<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  const post = bridge().webkit?.messageHandlers?.zarn;
  if (!post) return Promise.reject('the back end is not reachable from this page');
  const id = nextCall++;
  return new Promise<T>((resolve, reject) => {
    pending.set(id, { resolve: resolve as (v: unknown) => void, reject });
    post.postMessage(JSON.stringify({ id, cmd, args }));
  });
}

/** Listens to an application-wide event; returns the function that stops listening. */
export function listen(event: string, cb: (payload: unknown) => void): () => void {
  let set = listeners.get(event);
  if (!set) listeners.set(event, (set = new Set()));
  set.add(cb);
  return () => set!.delete(cb);
}

export const HOSTS_CHANGED = 'zarn://hosts-changed';
export const AUDIT_PENDING = 'zarn://audit-pending';

// The back end delivers through q; browser tests drive the page through invoke and channel,
// which this page's own scripts can reach anyway.
bridge().__zarn = { q: receive, invoke, channel };

// For tests: feed a batch as the back end would.
export const __receiveForTest = receive;
export const __openChannels = () => channels.size;
