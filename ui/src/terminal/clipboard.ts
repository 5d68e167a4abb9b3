// Clipboard text for the terminals: through the shell's clipboard commands when the program has
// them, otherwise through the page's own clipboard interface.
import { invoke } from '../api/ipc';

const WRITE = 'plugin:clipboard-manager|write_text';
const READ = 'plugin:clipboard-manager|read_text';

const missing = (cmd: string, e: unknown) => e === `Command ${cmd} not found`;

/** Writes text to the system clipboard; rejects when neither way works. */
export async function writeClipboardText(text: string): Promise<void> {
  try {
    await invoke(WRITE, { text });
    return;
  } catch (e) {
    if (!missing(WRITE, e)) throw e;
  }
  await navigator.clipboard.writeText(text);
}

/** The clipboard's text; empty or null when it holds none. Rejects when it cannot be read. */
export async function readClipboardText(): Promise<string | null> {
  try {
    const text = await invoke<unknown>(READ, {});
    return typeof text === 'string' ? text : null;
  } catch (e) {
    if (!missing(READ, e)) throw e;
  }
  return navigator.clipboard.readText();
}
