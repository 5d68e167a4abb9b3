// Clipboard text for the terminals: through the shell's clipboard commands when the program has
// them, otherwise through the page's own clipboard interface.
import { isUnknownCommand } from '../api/errors';
import { invoke } from '../api/ipc';

const WRITE = 'plugin:clipboard-manager|write_text';
const READ = 'plugin:clipboard-manager|read_text';

// A program without the commands says so once; later calls go straight to the page's clipboard.
const absent = new Set<string>();

async function viaShell<T>(cmd: string, args: Record<string, unknown>): Promise<{ value: T } | null> {
  if (absent.has(cmd)) return null;
  try {
    return { value: await invoke<T>(cmd, args) };
  } catch (e) {
    if (!isUnknownCommand(e, cmd)) throw e;
    absent.add(cmd);
    return null;
  }
}

/** Writes text to the system clipboard; rejects when neither way works. */
export async function writeClipboardText(text: string): Promise<void> {
  if (await viaShell(WRITE, { text })) return;
  await navigator.clipboard.writeText(text);
}

/** The clipboard's text; empty or null when it holds none. Rejects when it cannot be read. */
export async function readClipboardText(): Promise<string | null> {
  const shell = await viaShell<unknown>(READ, {});
  if (shell) return typeof shell.value === 'string' ? shell.value : null;
  return navigator.clipboard.readText();
}

/** For tests: forget which commands were missing. */
export function __resetClipboardForTest(): void {
  absent.clear();
}
