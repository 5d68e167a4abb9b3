// What happens to the data a terminal widget produces (typing, pastes and its own reports) on
// its way to the session and to the other split panes, with the guards of production hosts.
// The widget and the back end are reached only through the deps, so the rules are tested alone.
import { isTerminalReport, type BroadcastTarget } from './broadcast';
import { prodCommandQuestion, prodPasteQuestion, pasteNeedsConfirm, type ConfirmOptions } from './guards';

export interface InputDeps {
  /** The session of this tab, none while connecting or closed. */
  sessionId(): string | null;
  /** The broadcast targets at this moment. */
  targets(): BroadcastTarget[];
  /** Names of the production hosts among this tab's host and its targets' hosts. */
  guardedNames(): string[];
  bracketedPaste(): boolean;
  /** The logical line under the cursor, trimmed. */
  commandLine(): string;
  /** `command_dangers`; a failure counts as none. */
  dangers(text: string): Promise<string[]>;
  confirm(options: ConfirmOptions): Promise<boolean>;
  /** Chained per session id; never rejects. */
  write(sessionId: string, data: string): Promise<void>;
  /** Hands text to the widget's own paste, which brackets it and feeds it back through `handle`. */
  pasteIntoWidget(text: string): void;
  focus(): void;
  /** The tab's command-line reader sees everything that is sent. */
  onSent?(data: string): void;
}

// The keys on which a shell runs its line: Enter, Ctrl+J and Ctrl+O.
const LINE_ENDS = '\r\n\x0f';

const endsLine = (data: string) => [...data].some((c) => LINE_ENDS.includes(c));

/** What typed data adds to the line: its text, each line end as a line break, escapes and other controls left out. */
function typedText(data: string): string {
  let out = '';
  for (let i = 0; i < data.length; i++) {
    const c = data[i];
    const code = c.charCodeAt(0);
    if (c === '\x1b') {
      if (data[i + 1] === '[') {
        i += 2;
        while (i < data.length && (data.charCodeAt(i) < 0x40 || data.charCodeAt(i) > 0x7e)) i++;
      } else {
        i += data[i + 1] === 'O' ? 2 : 1;
      }
    } else if (LINE_ENDS.includes(c)) {
      out += '\n';
    } else if (code >= 0x20 && code !== 0x7f) {
      out += c;
    }
  }
  return out;
}

interface Held {
  data: string;
  fromPaste: boolean;
}

export class TerminalInput {
  private confirming = false;
  private held: Held[] = [];
  private pasting = false;

  constructor(private readonly deps: InputDeps) {}

  /** Whether a production confirmation holds the input back. */
  get holding(): boolean {
    return this.confirming;
  }

  /** The widget's data event. */
  handle(data: string, fromPaste = this.pasting): void {
    const sessionId = this.deps.sessionId();
    if (!sessionId) return;
    if (this.confirming) {
      this.held.push({ data, fromPaste });
      return;
    }
    // Whatever screen is up: inside tmux, screen or an agent the shell's line is still on it.
    if (!fromPaste && endsLine(data)) {
      const names = this.deps.guardedNames();
      const line = names.length > 0 ? `${this.deps.commandLine()}${typedText(data)}`.trim() : '';
      if (line !== '') {
        this.confirming = true;
        void this.confirmEnter(names, line, data);
        return;
      }
    }
    this.send(sessionId, data);
  }

  /** Guarded paste: multi-line text into a production host asks first. */
  async paste(text: string): Promise<boolean> {
    const names = this.deps.guardedNames();
    if (pasteNeedsConfirm(names, text)) {
      const bracketed = this.deps.bracketedPaste();
      const dangers = await this.deps.dangers(text);
      const ok = await this.deps.confirm(prodPasteQuestion(names, text, dangers, bracketed));
      if (!ok) {
        this.deps.focus();
        return false;
      }
    }
    this.pasting = true;
    try {
      this.deps.pasteIntoWidget(text);
    } finally {
      this.pasting = false;
    }
    this.deps.focus();
    return true;
  }

  private send(sessionId: string, data: string): void {
    this.deps.onSent?.(data);
    void this.deps.write(sessionId, data);
    // Reports answer what this terminal was asked; the other panes never asked.
    if (isTerminalReport(data)) return;
    for (const t of this.deps.targets()) if (t.sessionId !== sessionId) void this.deps.write(t.sessionId, data);
  }

  private async confirmEnter(names: string[], line: string, data: string): Promise<void> {
    let ok = false;
    try {
      const dangers = await this.deps.dangers(line);
      ok = dangers.length === 0 || (await this.deps.confirm(prodCommandQuestion(names, line, dangers)));
    } finally {
      this.confirming = false;
      const held = this.held;
      this.held = [];
      if (ok) {
        const sessionId = this.deps.sessionId();
        if (sessionId) this.send(sessionId, data);
        for (const h of held) this.handle(h.data, h.fromPaste);
      }
      this.deps.focus();
    }
  }
}
