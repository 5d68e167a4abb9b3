// The shapes shared by the command-line suggestion engine: what it is fed (the server's history,
// snippets, command names, folder listings), what a typed line parses into, and the rows it offers.

/** One `session_history` entry. */
export interface HistoryEntry {
  cmd: string;
  count: number;
  ts: number | null;
}

/** An entry of the merged history: this tab's own lines first (`fresh`), then the server's. */
export interface BookEntry extends HistoryEntry {
  fresh: boolean;
}

export interface SnippetLike {
  id: string;
  name: string;
  command: string;
}

export type SuggestionKind = 'history' | 'snippet' | 'cmd' | 'dir' | 'file' | 'link' | 'spec';

export interface Suggestion {
  kind: SuggestionKind;
  /** What the row shows. */
  text: string;
  /** Positions of the matched characters in `text`. */
  hits: number[];
  /** The whole command line the row stands for. */
  line: string;
  note: string;
  score: number;
  count?: number;
  ts?: number | null;
  fresh?: boolean;
  snippet?: SnippetLike;
}

export interface FileEntry {
  name: string;
  kind: 'dir' | 'file' | 'link';
}

/** A word of the line being typed. */
export interface Word {
  /** As typed, quotes and backslashes included. */
  raw: string;
  /** With quotes removed and escapes resolved. */
  value: string;
  /** Where `raw` starts in the input. */
  start: number;
  /** A quote was opened in it. */
  quoted: boolean;
  /** It ends inside an open quote. */
  unterminated: boolean;
}

export interface ParsedLine {
  /** The unfinished last word, or an empty word at the end of the input. */
  current: Word;
  /** The command after wrappers and assignments, none when the current word stands in its place. */
  command: string | null;
  /** The values of the complete words after the command. */
  args: string[];
  /** The current word is the command's own place. */
  commandPosition: boolean;
}

/** The folder listing the current word calls for. */
export interface ListingRequest {
  /** The typed folder part, up to and with its last "/", as typed. */
  folderRaw: string;
  /** The folder part without backslash escapes. */
  folder: string;
  /** The typed base name without backslash escapes. */
  base: string;
  /** What the folder is relative to. */
  root: 'absolute' | 'home' | 'cwd';
  /** Only folders (and links) are offered. */
  foldersOnly: boolean;
}

/** A listing at hand for the folder a request resolved to. */
export interface Listing {
  request: ListingRequest;
  entries: readonly FileEntry[];
}

export interface CandidateSources {
  /** The merged history, newest first. */
  book: readonly BookEntry[];
  snippets: readonly SnippetLike[];
  commands: readonly string[];
  listing: Listing | null;
}
