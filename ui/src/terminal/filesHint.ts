// Whether an SSH account looks like one that may only transfer files: what the server prints
// first, or that it prints nothing at all after the shell was asked for.

/** Phrases of servers and shells that allow file transfers only, over the first output. */
export const FILES_ONLY_PATTERNS: readonly RegExp[] = [
  /sftp\s+connections?\s+only/i,
  /\b(only|just)\s+(s?ftp|scp)\b/i,
  /\bs?ftp[\s-]+only\b/i,
  /\b(rssh|scponly)\b/i,
  /account is currently not available/i,
  /interactive (shell|login)s? (is|are) (disabled|not allowed|not permitted)/i,
];

/** How much of the first output is looked at. */
export const FILES_HINT_CHARS = 4096;
/** A terminal that stays silent this long after connecting likely has no shell behind it. */
export const FILES_HINT_SILENCE_MS = 6000;

export function looksFilesOnly(text: string): boolean {
  const head = text.slice(0, FILES_HINT_CHARS);
  return FILES_ONLY_PATTERNS.some((re) => re.test(head));
}

export interface FilesHintTarget {
  /** `bySilence` when nothing came at all, rather than words that say so. */
  show(bySilence: boolean): void;
  hide(): void;
}

/** Follows one session's output; `connected` starts the wait for silence. */
export class FilesHintWatch {
  private text = '';
  private heard = false;
  private bySilence = false;
  private matched = false;
  private timer: ReturnType<typeof setTimeout> | null = null;
  private readonly decoder = new TextDecoder();

  constructor(private readonly target: FilesHintTarget) {}

  connected(): void {
    this.stop();
    if (this.heard) return;
    this.timer = setTimeout(() => {
      this.timer = null;
      if (this.heard) return;
      this.bySilence = true;
      this.target.show(true);
    }, FILES_HINT_SILENCE_MS);
  }

  output(bytes: Uint8Array): void {
    this.heard = true;
    this.stop();
    if (this.bySilence) {
      this.bySilence = false;
      this.target.hide();
    }
    if (this.matched || this.text.length >= FILES_HINT_CHARS) return;
    this.text += this.decoder.decode(bytes, { stream: true });
    if (looksFilesOnly(this.text)) {
      this.matched = true;
      this.target.show(false);
    }
  }

  stop(): void {
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
  }
}
