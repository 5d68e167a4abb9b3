// The two-pane file manager's rules without the page: folder paths and their breadcrumb, the
// texts of sizes, times and progress, the selection, the name clashes of a copy and which
// servers the panes may show.
import type { HostRow, SftpEntry } from '../../api/records';
import { tr } from '../../i18n/tr';
import type { TransferState } from '../../stores/fileManager';
import type { Tab } from '../../stores/tabs';

/** What a pane shows: this computer, or the SSH session of a connected tab. */
export type PaneSource = typeof LOCAL | string;
export const LOCAL = 'local';

/** A server the panes may show: the first connected SSH tab of each host. */
export interface Server {
  sessionId: string;
  hostId: string;
  name: string;
}

// On Linux "/" is the only separator, for local and remote paths alike ("\" may be in a name).

/** The folder above `path`, or null at the top. */
export function parentFolder(path: string): string | null {
  const trimmed = path.replace(/\/+$/, '');
  if (trimmed === '') return null;
  const at = trimmed.lastIndexOf('/');
  return at <= 0 ? '/' : trimmed.slice(0, at);
}

/** The last component of a path; "/" for the root. */
export function lastComponent(path: string): string {
  const trimmed = path.replace(/\/+$/, '');
  return trimmed === '' ? path : trimmed.slice(trimmed.lastIndexOf('/') + 1);
}

export interface Crumb {
  path: string;
  name: string;
}

/** The folders from the top down to `path`; the top is named by its whole text. */
export function breadcrumb(path: string): Crumb[] {
  const chain: Crumb[] = [];
  for (let at: string | null = path; at !== null; at = parentFolder(at)) chain.unshift({ path: at, name: lastComponent(at) });
  if (chain.length > 0) chain[0] = { ...chain[0], name: chain[0].path };
  return chain;
}

// Sizes read as everywhere in the window: "1023 Б", "1,5 КБ", "10 МБ".
export { formatSize } from '../../resources/format';

const two = (n: number) => String(n).padStart(2, '0');

/** "07.03.25 09:05" in local time; blank when the source gave no time. */
export function formatTime(mtime: number | null): string {
  if (!mtime) return '';
  const d = new Date(mtime * 1000);
  return `${two(d.getDate())}.${two(d.getMonth() + 1)}.${two(d.getFullYear() % 100)} ${two(d.getHours())}:${two(d.getMinutes())}`;
}

/** Whole percent of a transfer; without a total, 100 once it has ended and 0 before. */
export function percent(done: number, total: number, state: TransferState): number {
  if (total <= 0) return state === 'running' ? 0 : 100;
  return Math.min(100, Math.max(0, Math.round((done * 100) / total)));
}

export interface Selection {
  paths: ReadonlySet<string>;
  anchor: string | null;
}

export const NO_SELECTION: Selection = { paths: new Set(), anchor: null };

/** The selection after a click on `path`: alone; toggled with Ctrl; the range from the anchor with
 * Shift (added to what is selected with Ctrl as well). */
export function clickSelection(
  sel: Selection,
  entries: readonly SftpEntry[],
  path: string,
  keys: { ctrl: boolean; shift: boolean },
): Selection {
  const from = sel.anchor === null ? -1 : entries.findIndex((e) => e.path === sel.anchor);
  const to = entries.findIndex((e) => e.path === path);
  if (keys.shift && from >= 0 && to >= 0) {
    const range = entries.slice(Math.min(from, to), Math.max(from, to) + 1).map((e) => e.path);
    return { paths: new Set(keys.ctrl ? [...sel.paths, ...range] : range), anchor: sel.anchor };
  }
  if (keys.ctrl) {
    const paths = new Set(sel.paths);
    if (!paths.delete(path)) paths.add(path);
    return { paths, anchor: path };
  }
  return { paths: new Set([path]), anchor: path };
}

export function selectAll(entries: readonly SftpEntry[], sel: Selection): Selection {
  return { paths: new Set(entries.map((e) => e.path)), anchor: sel.anchor ?? entries[0]?.path ?? null };
}

/** The selected entries in listing order. */
export function selectedEntries(entries: readonly SftpEntry[], sel: Selection): SftpEntry[] {
  return entries.filter((e) => sel.paths.has(e.path));
}

/** Whether Enter or a double click opens the entry: folders, and links on a server (a local link
 * to a folder is listed as a folder already). */
export function opens(entry: SftpEntry, source: PaneSource): boolean {
  return entry.kind === 'dir' || (entry.kind === 'symlink' && source !== LOCAL);
}

/** Whether `name` names one entry of its folder (the back end's check of a file name): not
 * empty, "." or "..", and without "/" or NUL. */
export function isFileName(name: string): boolean {
  return name !== '' && name !== '.' && name !== '..' && !name.includes('/') && !name.includes('\0');
}

// Control characters (C0, DEL, C1), which a download writes as "_".
// eslint-disable-next-line no-control-regex -- controls are what it finds
const CONTROLS = /[\u0000-\u001f\u007f-\u009f]/g;

/** The name a copy of `entry` from `from` to `to` writes: the last part of its path, with the
 * control characters a download writes as "_". */
export function writtenName(entry: SftpEntry, from: PaneSource, to: PaneSource): string {
  const name = lastComponent(entry.path);
  return to === LOCAL && from !== LOCAL ? name.replace(CONTROLS, '_') : name;
}

// Besides the controls, what turns the text around it or breaks its line.
// eslint-disable-next-line no-control-regex -- controls are what it finds
const SHOWN_ESCAPED = /[\u0000-\u001f\u007f-\u009f\u061c\u200e\u200f\u2028\u2029\u202a-\u202e\u2066-\u2069]/g;
const SHORT_ESCAPES: Record<string, string> = { '\0': '\\0', '\t': '\\t', '\r': '\\r', '\n': '\\n' };

/** A name as the page shows it: control characters and bidirectional marks escaped ("\t",
 * "\u{202e}"), so a name cannot hide or turn round what it says. */
export function shownName(name: string): string {
  return name.replace(SHOWN_ESCAPED, (c) => SHORT_ESCAPES[c] ?? `\\u{${c.codePointAt(0)!.toString(16)}}`);
}

/** The names a copy of `items` would write that the destination folder already holds, in the
 * order of `items`. */
export function clashingNames(items: readonly SftpEntry[], existing: readonly SftpEntry[], from: PaneSource, to: PaneSource): string[] {
  const there = new Set(existing.map((e) => e.name));
  return items.map((e) => writtenName(e, from, to)).filter((n) => there.has(n));
}

const SHOWN_CLASHES = 5;

/** The question before a copy replaces what `folder` already holds. */
export function clashQuestion(folder: string, names: readonly string[]): { title: string; message: string } {
  if (names.length === 1)
    return { title: tr('Замінити «{0}»?', names[0]), message: tr('У теці {0} вже є «{1}». Замінити його копією?', folder, names[0]) };
  const shown = names.slice(0, SHOWN_CLASHES).join(', ');
  const list = names.length > SHOWN_CLASHES ? tr('{0} та ще {1}', shown, names.length - SHOWN_CLASHES) : shown;
  return { title: tr('Замінити наявні?'), message: tr('У теці {0} вже є: {1}. Замінити їх копіями?', folder, list) };
}

/** The session of a tab when it is a connected tab of an SSH host, else null. */
export function sshSessionOf(tab: Tab | undefined, hosts: readonly HostRow[]): string | null {
  if (!tab || tab.status !== 'connected' || !tab.sessionId) return null;
  return hosts.find((h) => h.id === tab.hostId)?.kind === 'ssh' ? tab.sessionId : null;
}

/** One server per SSH host with a connected tab; the first such tab in tab order wins. */
export function serversFromTabs(tabs: readonly Tab[], hosts: readonly HostRow[]): Server[] {
  const servers: Server[] = [];
  for (const tab of tabs) {
    const sessionId = sshSessionOf(tab, hosts);
    if (sessionId === null || servers.some((s) => s.hostId === tab.hostId)) continue;
    servers.push({ sessionId, hostId: tab.hostId, name: hosts.find((h) => h.id === tab.hostId)!.name });
  }
  return servers;
}

/** What the right pane starts with: the asked session's server (another tab of the same host
 * stands for it), else the first server, else this computer. */
export function startingSource(sessionId: string | null, servers: readonly Server[], tabs: readonly Tab[]): PaneSource {
  const hostId = sessionId === null ? undefined : tabs.find((t) => t.sessionId === sessionId)?.hostId;
  return servers.find((s) => s.hostId === hostId)?.sessionId ?? servers[0]?.sessionId ?? LOCAL;
}

/** A pane's source, or this computer once its session has left the servers. */
export function stillShown(source: PaneSource, servers: readonly Server[]): PaneSource {
  return source === LOCAL || servers.some((s) => s.sessionId === source) ? source : LOCAL;
}
