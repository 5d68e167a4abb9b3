// Whether the text before the cursor is a program asking for a login password (sudo, a nested
// ssh, a device's login), and the watcher that asks so shortly after output stops.
import { createStore } from 'zustand/vanilla';

/** New-password dialogs and secrets that are not a login password. */
const NOT_A_LOGIN = /\b(new|retype|repeat|re-enter|confirm|verify|again)\b|новий|повтор|passphrase|vault|token|pin\b/i;
/** Text typed after a shell prompt. */
const TYPED_AFTER_PROMPT = /[$#%]\s+\S/;
const PROMPTS = [
  /\[sudo\] password for [^:\s]+:\s*$/i,
  /\bpassword for .+:\s*$/i,
  /'s password:\s*$/i,
  /(^|[\s\])>#])(current )?(unix |ldap )?password:\s*$/i,
  /(^|\s)пароль( для [^:]+)?:\s*$/i,
  /(^|\s)passwort( für [^:]+)?:\s*$/i,
  /(^|\s)wachtwoord( voor [^:]+)?:\s*$/i,
  /(^|\s)mot de passe( de [^:]+)?\s*:\s*$/i,
];

export const PROMPT_QUIET_MS = 120;
const PROMPT_TAIL = 200;

/** The test of the cursor line's text before the cursor. */
export function isPasswordPrompt(beforeCursor: string): boolean {
  const text = beforeCursor.replace(/\s+$/, ' ').slice(-PROMPT_TAIL);
  if (text.trim().length < 5) return false;
  if (NOT_A_LOGIN.test(text) || TYPED_AFTER_PROMPT.test(text)) return false;
  return PROMPTS.some((p) => p.test(text));
}

/** The cursor's cell on the screen (rows from the top of the view). */
export interface PromptCell {
  row: number;
  col: number;
}

/** What the watcher reads of the widget's active buffer. */
export interface BufferLike {
  type: 'normal' | 'alternate';
  baseY: number;
  viewportY: number;
  cursorX: number;
  cursorY: number;
  getLine(y: number): { translateToString(trimRight?: boolean, start?: number, end?: number): string } | undefined;
}

/** The text before the cursor and its cell, on the normal screen scrolled to the bottom only. */
export function cursorPrompt(buffer: BufferLike): { text: string; cell: PromptCell } | null {
  if (buffer.type !== 'normal' || buffer.viewportY !== buffer.baseY) return null;
  const line = buffer.getLine(buffer.baseY + buffer.cursorY);
  if (!line) return null;
  return { text: line.translateToString(false, 0, buffer.cursorX), cell: { row: buffer.cursorY, col: buffer.cursorX } };
}

export interface PromptWatchDeps {
  /** A live SSH or telnet session is in the tab. */
  live(): boolean;
  buffer(): BufferLike;
}

/** Shows a cell while the output ends at a password prompt; typing hides it. */
export class PasswordPromptWatcher {
  readonly cell = createStore<{ at: PromptCell | null }>()(() => ({ at: null }));
  private timer: ReturnType<typeof setTimeout> | undefined;

  constructor(private readonly deps: PromptWatchDeps) {}

  /** Every write of output (re)starts the quiet wait. */
  output(): void {
    clearTimeout(this.timer);
    this.timer = setTimeout(() => this.check(), PROMPT_QUIET_MS);
  }

  /** Typed data hides the chip, except the widget's own reports and the arrow keys (ESC [). */
  input(data: string): void {
    if (!data.startsWith('\x1b[')) this.hide();
  }

  hide(): void {
    if (this.cell.getState().at !== null) this.cell.setState({ at: null });
  }

  dispose(): void {
    clearTimeout(this.timer);
    this.hide();
  }

  private check(): void {
    const found = this.deps.live() ? cursorPrompt(this.deps.buffer()) : null;
    if (found && isPasswordPrompt(found.text)) this.cell.setState({ at: found.cell });
    else this.hide();
  }
}
