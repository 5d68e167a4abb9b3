// Follows the command the user ran in a terminal until it finishes or stops to ask something:
// by the shell's own end-of-command mark when it sends one, else by the prompt coming back.
import type { IBuffer, IDisposable, IMarker, Terminal } from '@xterm/xterm';

export const QUIET_MS = 350;
export const WAITING_MS = 8000;

export type RunEvent =
  | { type: 'done'; command: string; ms: number; code: number | null; interactive: boolean }
  | { type: 'waiting'; command: string; ms: number; question: string };

/** What the tracker needs of the widget. */
export type RunWidget = Pick<Terminal, 'buffer' | 'parser' | 'registerMarker' | 'onWriteParsed'>;

interface Run {
  command: string;
  prompt: string;
  started: number;
  marker: IMarker | undefined;
  /** The program switched to the alternate screen: an interactive one. */
  alt: boolean;
  /** A "waiting" event was already sent. */
  asked: boolean;
}

function promptKey(text: string): string {
  return text.replace(/\d+/g, '0').replace(/\s+/g, ' ').trim();
}

/** Whether two prompts are the same one; a counter or a folder number in them may change. */
export function samePrompt(a: string, b: string): boolean {
  const key = promptKey(a);
  return key !== '' && key === promptKey(b);
}

const QUESTION_END = /(?:[?:]|\[[^\]\r\n]{1,20}\]|\([^)\r\n]{1,30}\))$/;

/** Whether the text before the cursor reads as a program asking the user something. */
export function looksLikeQuestion(text: string): boolean {
  const t = text.trimEnd();
  return t.length >= 3 && QUESTION_END.test(t);
}

/** A shell-integration mark: its letter, and for the end of a command its exit code. */
export function parseShellMark(payload: string): { letter: 'A' | 'B' | 'C' | 'D'; code: number | null } | null {
  const letter = payload[0];
  if (letter !== 'A' && letter !== 'B' && letter !== 'C' && letter !== 'D') return null;
  if (payload.length > 1 && payload[1] !== ';') return null;
  // Shells may add named fields after the code.
  const field = payload.slice(2).split(';')[0];
  const code = letter === 'D' && /^-?\d+$/.test(field) ? Number(field) : null;
  return { letter, code };
}

/** The logical line (wrapped rows joined) that row y belongs to. */
function logicalLineAt(buffer: IBuffer, y: number): string {
  let start = y;
  while (start > 0 && buffer.getLine(start)?.isWrapped) start--;
  let end = y;
  while (buffer.getLine(end + 1)?.isWrapped) end++;
  let text = '';
  for (let row = start; row <= end; row++) text += buffer.getLine(row)?.translateToString(row === end) ?? '';
  return text;
}

export class CommandTracker {
  private run: Run | null = null;
  private quietTimer: ReturnType<typeof setTimeout> | null = null;
  private waitingTimer: ReturnType<typeof setTimeout> | null = null;
  private readonly subs: IDisposable[];
  private disposed = false;

  constructor(
    private readonly widget: RunWidget,
    private readonly emit: (event: RunEvent) => void,
  ) {
    this.subs = [
      widget.onWriteParsed(() => this.output()),
      widget.buffer.onBufferChange((buffer) => {
        if (buffer.type === 'alternate' && this.run) this.run.alt = true;
      }),
      // Other handlers of the mark (the widget's own) still see it.
      widget.parser.registerOscHandler(133, (payload) => {
        const mark = parseShellMark(payload);
        if (mark?.letter === 'D' && this.run) this.finish(mark.code);
        return false;
      }),
    ];
  }

  /** The command that is running, or null. */
  get running(): string | null {
    return this.run?.command ?? null;
  }

  /** The user ran `command` at `prompt` (the text before it on its line). */
  start(command: string, prompt: string): void {
    if (this.disposed) return;
    if (this.run) {
      // Another prompt: a line typed inside the running program.
      if (!samePrompt(prompt, this.run.prompt)) return;
      this.drop();
    }
    this.run = { command, prompt, started: Date.now(), marker: this.widget.registerMarker(0), alt: false, asked: false };
  }

  /** Forgets the run without a word (the tab's session changed). */
  reset(): void {
    this.drop();
  }

  dispose(): void {
    if (this.disposed) return;
    this.disposed = true;
    this.drop();
    this.subs.forEach((s) => s.dispose());
  }

  private output(): void {
    if (!this.run) return;
    if (this.quietTimer !== null) clearTimeout(this.quietTimer);
    this.quietTimer = setTimeout(() => this.quiet(), QUIET_MS);
    if (this.run.asked) return;
    if (this.waitingTimer !== null) clearTimeout(this.waitingTimer);
    this.waitingTimer = setTimeout(() => this.waiting(), WAITING_MS);
  }

  private quiet(): void {
    this.quietTimer = null;
    const run = this.run;
    if (!run) return;
    const text = this.textBeforeCursor(run);
    if (text !== null && samePrompt(text, run.prompt)) this.finish(null);
  }

  private waiting(): void {
    this.waitingTimer = null;
    const run = this.run;
    if (!run || run.asked) return;
    const text = this.textBeforeCursor(run);
    if (text === null || samePrompt(text, run.prompt) || !looksLikeQuestion(text)) return;
    run.asked = true;
    this.emit({ type: 'waiting', command: run.command, ms: Date.now() - run.started, question: text.trim() });
  }

  // What the cursor's line holds before the cursor, when the cursor sits on the normal screen
  // below the run's line with nothing after it; else null.
  private textBeforeCursor(run: Run): string | null {
    const buffer = this.widget.buffer.active;
    if (buffer.type !== 'normal') return null;
    const row = buffer.baseY + buffer.cursorY;
    if (row <= this.runLine(run)) return null;
    const line = buffer.getLine(row);
    if (!line || line.translateToString(true, buffer.cursorX).trim() !== '') return null;
    let text = line.translateToString(false, 0, buffer.cursorX);
    // A prompt longer than the terminal is wide starts on the rows above.
    for (let y = row; y > 0 && buffer.getLine(y)?.isWrapped; y--) text = (buffer.getLine(y - 1)?.translateToString(false) ?? '') + text;
    return text;
  }

  private runLine(run: Run): number {
    return run.marker && !run.marker.isDisposed ? run.marker.line : -1;
  }

  // What the shell really ran (after its own completion), read back from the run's line.
  private commandRead(run: Run): string {
    const y = this.runLine(run);
    if (y < 0) return run.command;
    const text = logicalLineAt(this.widget.buffer.normal, y);
    const prompt = run.prompt.trimEnd();
    if (!text.startsWith(prompt)) return run.command;
    const rest = text.slice(prompt.length).trim();
    return rest.length >= run.command.length ? rest : run.command;
  }

  private finish(code: number | null): void {
    const run = this.run;
    if (!run) return;
    const command = this.commandRead(run);
    this.drop();
    if (command.trim() === '') return;
    this.emit({ type: 'done', command, ms: Date.now() - run.started, code, interactive: run.alt });
  }

  private drop(): void {
    if (this.quietTimer !== null) clearTimeout(this.quietTimer);
    if (this.waitingTimer !== null) clearTimeout(this.waitingTimer);
    this.quietTimer = null;
    this.waitingTimer = null;
    this.run?.marker?.dispose();
    this.run = null;
  }
}
