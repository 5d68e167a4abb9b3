// The page's live terminal sessions by id and what ends or feeds each, so a write or a close by
// id (broadcast, a tab closing) goes to its kind's commands without reading the id and without
// the terminal. A terminal's session notes here the source that opened it.
import { api } from '../api/api';

/** The by-id half of a session source. */
export interface SessionEnds {
  write(sessionId: string, data: string): Promise<unknown>;
  close(sessionId: string): Promise<unknown>;
}

/** A source beside the program's own kinds that knows its session ids by their look. */
export interface SessionOwner {
  source: SessionEnds;
  owns(sessionId: string): boolean;
}

const owners = new Set<SessionOwner>();

/** Adds an owner of session ids; returns the function that takes it away again. */
export function addSessionOwner(owner: SessionOwner): () => void {
  owners.add(owner);
  return () => void owners.delete(owner);
}

// The source that opened each live session of this page; an entry goes when the session ends or
// closes.
const opened = new Map<string, SessionEnds>();

/** Notes the source of a session whose open was answered. */
export function sessionOpened(sessionId: string, source: SessionEnds): void {
  opened.set(sessionId, source);
}

/** Forgets a session that ended. */
export function sessionEnded(sessionId: string): void {
  opened.delete(sessionId);
}

function ownerOf(sessionId: string): SessionEnds | null {
  for (const o of owners) if (o.owns(sessionId)) return o.source;
  return opened.get(sessionId) ?? null;
}

/** Writes to a session by its id, whatever its kind (broadcast reaches panes of other kinds). */
export function writeSession(sessionId: string, data: string): Promise<unknown> {
  return (ownerOf(sessionId) ?? api).write(sessionId, data);
}

/** Closes a session by its id, whatever its kind; the answer is not awaited by tab owners. */
export function closeSession(sessionId: string): Promise<unknown> {
  const owner = ownerOf(sessionId);
  sessionEnded(sessionId);
  return (owner ?? api).close(sessionId);
}
