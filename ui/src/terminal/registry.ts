// The open terminal widgets by tab id: snippets, notes, the assistant and the shortcuts reach a
// terminal only through its handle here.

export interface TerminalHandle {
  /** Guarded paste of a text into the terminal. */
  paste(text: string): Promise<boolean>;
  /** The selected text, or an empty text. */
  readonly selection: string;
  /** Whether the program in the terminal has bracketed paste on. */
  readonly safePaste: boolean;
  /** Whether this tab or one of its broadcast targets is a production host. */
  readonly guarded: boolean;
  /** The cursor's line and the n lines before it. */
  recentOutput(n: number): string;
  /** The last command's line and its output up to the prompt, as the command-line reader saw them; empty when none. */
  lastRun(): string;
  /** Subscribes to selection changes; answers the unsubscribe function. */
  onSelection(listener: () => void): () => void;
  focus(): void;
  openSearch(): void;
}

export const terminalRegistry = new Map<string, TerminalHandle>();

/** Gives the focus back to the active tab's terminal when nothing else holds it (the element
 * that had it went away with a closed palette or menu). */
export function refocusActiveTerminal(activeTabId: string | null): void {
  const held = document.activeElement;
  if (activeTabId === null || (held && held !== document.body)) return;
  terminalRegistry.get(activeTabId)?.focus();
}
