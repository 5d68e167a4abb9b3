// The loopback addresses an agent tab's output mentions ("http://localhost:5173/"): the ports a
// program on the server serves there, which the tab offers to open on this computer. Pure: text
// in, ports out, and the rules of the tab's list of them.
import type { TabPort } from '../stores/tabs';

/** The host a port is opened for on the server: "127.0.0.1" and "::1" as written, else "localhost". */
export type PortHost = 'localhost' | '127.0.0.1' | '::1';

export interface DetectedPort {
  host: PortHost;
  port: number;
}

/** Longest unfinished word carried over to the next chunk. */
export const PORT_TAIL_MAX = 256;
/** Entries the tab keeps, and of those not hidden the chips it shows. */
export const KEPT_PORTS = 6;
export const SHOWN_PORTS = 3;

// CSI, OSC and the string sequences (an unterminated one runs to the end of the text), the
// two-character escapes, the 8-bit CSI and a lone ESC.
// eslint-disable-next-line no-control-regex
const ESCAPES = /\x1b\[[0-?]*[ -/]*[@-~]|\x1b\][^\x07\x1b]*(?:\x07|\x1b\\)?|\x1b[PX^_][^\x1b]*(?:\x1b\\)?|\x1b[ -/]*[0-~]|\x9b[0-?]*[ -/]*[@-~]|\x1b/g;

// The character before the match is taken, not looked behind at: it may be no word character,
// dot or hyphen, so "my-localhost:80" and "10.0.0.0:80" are no match.
const ADDRESS = /(^|[^\w.-])(?:https?:\/\/)?(localhost|127\.0\.0\.1|0\.0\.0\.0|\[::1?\]):(\d{2,5})(?!\d)/gi;

export function stripEscapes(text: string): string {
  return text.replace(ESCAPES, '');
}

function hostOf(written: string): PortHost {
  const lower = written.toLowerCase();
  if (lower === '127.0.0.1') return '127.0.0.1';
  if (lower === '[::1]') return '::1';
  return 'localhost';
}

/** One tab's detector: each port is reported once for the life of the tab. */
export class PortDetector {
  private tail = '';
  private readonly seen = new Set<number>();

  /** A new session's output does not continue the old one's last word. */
  restart(): void {
    this.tail = '';
  }

  /** The ports first mentioned in this piece of output, in order. */
  feed(text: string): DetectedPort[] {
    const all = this.tail + text;
    const cut = Math.max(all.lastIndexOf('\n'), all.lastIndexOf('\r'), all.lastIndexOf(' '), all.lastIndexOf('\t'));
    // An address may be split between chunks: the last word waits for the rest.
    this.tail = all.slice(cut + 1).slice(-PORT_TAIL_MAX);
    if (cut < 0) return [];
    const found: DetectedPort[] = [];
    for (const m of stripEscapes(all.slice(0, cut + 1)).matchAll(ADDRESS)) {
      const port = Number(m[3]);
      if (port < 1 || port > 65535 || port === 22 || this.seen.has(port)) continue;
      this.seen.add(port);
      found.push({ host: hostOf(m[2]), port });
    }
    return found;
  }
}

/** The tab's list with the new ports appended, only the last few kept. */
export function withFoundPorts(ports: readonly TabPort[] | undefined, found: readonly DetectedPort[]): TabPort[] {
  return [...(ports ?? []), ...found.map((p) => ({ host: p.host, port: p.port }))].slice(-KEPT_PORTS);
}

/** The entries shown as chips: the last ones not closed. */
export function shownPorts(ports: readonly TabPort[] | undefined): TabPort[] {
  return (ports ?? []).filter((p) => !p.hidden).slice(-SHOWN_PORTS);
}

/** The list without its local ports (their forwards ended with the connection), or null when none was open. */
export function withoutForwards(ports: readonly TabPort[] | undefined): TabPort[] | null {
  if (!ports?.some((p) => p.local !== undefined)) return null;
  return ports.map(({ local: _local, ...rest }) => rest);
}

/** The list with one entry changed; the others stay as they are. */
export function withPort(ports: readonly TabPort[] | undefined, port: number, patch: Partial<TabPort>): TabPort[] {
  return (ports ?? []).map((p) => {
    if (p.port !== port) return p;
    const next = { ...p, ...patch };
    if (next.local === undefined) delete next.local;
    return next;
  });
}
