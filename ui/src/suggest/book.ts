// The history a tab suggests from: the server's shell history and the lines accepted in this
// tab, merged with the tab's own lines first.
import type { BookEntry, HistoryEntry } from './types';

/** How many lines the tab keeps of its own. */
export const SESSION_LINES_MAX = 500;

export class SuggestionBook {
  private server: readonly HistoryEntry[] = [];
  private session: string[] = [];
  private cache: readonly BookEntry[] | null = null;

  setServer(entries: readonly HistoryEntry[]): void {
    this.server = entries;
    this.cache = null;
  }

  clearServer(): void {
    this.setServer([]);
  }

  /** Puts a line at the front of the tab's own list, dropping an older copy and the oldest line
   * beyond the limit. */
  learn(command: string): void {
    const at = this.session.indexOf(command);
    if (at >= 0) this.session.splice(at, 1);
    this.session.unshift(command);
    if (this.session.length > SESSION_LINES_MAX) this.session.length = SESSION_LINES_MAX;
    this.cache = null;
  }

  merged(): readonly BookEntry[] {
    if (this.cache) return this.cache;
    const known = new Map<string, HistoryEntry>();
    for (const entry of this.server) if (!known.has(entry.cmd)) known.set(entry.cmd, entry);
    const own = new Set(this.session);
    const merged: BookEntry[] = this.session.map((cmd) => {
      const server = known.get(cmd);
      return { cmd, count: (server?.count ?? 0) + 1, ts: server?.ts ?? null, fresh: true };
    });
    for (const entry of this.server) {
      if (!own.has(entry.cmd)) merged.push({ cmd: entry.cmd, count: entry.count, ts: entry.ts, fresh: false });
    }
    this.cache = merged;
    return merged;
  }
}
