// What the terminals do with the escape sequences programs on the other side send: clipboard
// writes (never reads), the working directory, and the directory in a window title.
import { tr } from '../i18n/tr';

/** Longest OSC 52 data accepted, in Base64 characters. */
export const OSC52_MAX_DATA = 1_400_000;

export type Osc52 = { kind: 'copy'; text: string } | { kind: 'read' } | { kind: 'invalid' };

const SELECTION_RE = /^[cpqs0-7]*$/;
const BASE64_RE = /^[A-Za-z0-9+/]*={0,2}$/;

function decodeBase64(data: string): Uint8Array | null {
  // Padding may only stand at the very end, and what is left must form whole groups of bits.
  if (!BASE64_RE.test(data) || data.length % 4 === 1) return null;
  try {
    const bin = atob(data);
    const out = new Uint8Array(bin.length);
    for (let i = 0; i < bin.length; i++) out[i] = bin.charCodeAt(i);
    return out;
  } catch {
    return null;
  }
}

/** The payload of an OSC 52 sequence (what follows "52;"). */
export function parseOsc52(payload: string): Osc52 {
  const cut = payload.indexOf(';');
  if (cut < 0) return { kind: 'invalid' };
  const selection = payload.slice(0, cut);
  const data = payload.slice(cut + 1);
  if (!SELECTION_RE.test(selection)) return { kind: 'invalid' };
  // A read request is never answered: the other side may set the clipboard, not read it.
  if (data === '?') return { kind: 'read' };
  if (data.length > OSC52_MAX_DATA) return { kind: 'invalid' };
  const bytes = decodeBase64(data);
  if (!bytes) return { kind: 'invalid' };
  try {
    return { kind: 'copy', text: new TextDecoder('utf-8', { fatal: true }).decode(bytes) };
  } catch {
    return { kind: 'invalid' };
  }
}

export interface Osc52Deps {
  enabled: () => boolean;
  writeClipboard: (text: string) => Promise<void>;
  /** Shows a note (already translated). */
  toast: (text: string) => void;
}

/** Handles one OSC 52 payload; answers whether a text was copied. The sequence is consumed either way. */
export async function handleOsc52(payload: string, deps: Osc52Deps): Promise<boolean> {
  if (!deps.enabled()) return false;
  const parsed = parseOsc52(payload);
  if (parsed.kind !== 'copy' || parsed.text === '') return false;
  try {
    await deps.writeClipboard(parsed.text);
  } catch {
    // a failing clipboard write stays silent
  }
  deps.toast(tr('Скопійовано в буфер програмою на сервері'));
  return true;
}

/** The directory of an OSC 7 payload ("file://" [host] "/path"), percent-decoded; else null. */
export function parseOsc7(payload: string): string | null {
  const m = /^file:\/\/[^/]*(\/.*)$/.exec(payload);
  if (!m) return null;
  try {
    return decodeURIComponent(m[1]);
  } catch {
    return null;
  }
}

/** The directory a title "user@host: /path" (or "~…") names; else null. */
export function cwdFromTitle(title: string): string | null {
  const m = /^[^\s@:]+@[^\s:]+:\s*([/~].*)$/.exec(title);
  if (!m) return null;
  const path = m[1].trim();
  return path === '' ? null : path;
}
