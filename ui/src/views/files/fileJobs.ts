// What the file manager asks of the back end beyond a listing: copying a selection into the
// other pane's folder as one transfer per entry, deleting on a server and making a folder there.
// The transfers report to the store, so they go on after the view is closed.
import { api } from '../../api/api';
import { asAppError, errorText } from '../../api/errors';
import type { SftpEntry } from '../../api/records';
import { tr } from '../../i18n/tr';
import { dialogActions } from '../../stores/dialogs';
import { fileManagerActions } from '../../stores/fileManager';
import { clashingNames, clashQuestion, formatSize, isFileName, lastComponent, LOCAL, shownName, type PaneSource } from './fileManager';

interface TransferProgress {
  done: number;
  total: number;
}

export function listFolder(source: PaneSource, path: string): Promise<SftpEntry[]> {
  return source === LOCAL ? api.localFsList(path) : api.sftpList(source, path);
}

// The command that copies `entry` from `from` into `folder` of `to`.
function transferCall(from: PaneSource, entry: SftpEntry, to: PaneSource, folder: string, id: string): Promise<unknown> {
  const onProgress = (m: TransferProgress) => fileManagerActions.progress(id, m.done, m.total);
  if (from === LOCAL) return api.sftpUpload(to, entry.path, folder, id, onProgress);
  if (to === LOCAL) return api.sftpDownloadTo(from, entry.path, folder, id, onProgress);
  return api.sftpCopy(from, entry.path, to, folder, id, onProgress);
}

/** A download's files that ended at another size than the server listed them with. */
interface SizeNote {
  path: string;
  listed: number;
  written: number;
}

const SHOWN_NOTES = 3;

/** What a download's answer says of sizes, for its row; undefined when it says nothing. */
export function sizeNote(answer: unknown): string | undefined {
  const sizes = (answer as { sizes?: unknown } | null)?.sizes;
  if (!Array.isArray(sizes) || sizes.length === 0) return undefined;
  const more = Number((answer as { more?: unknown }).more) || 0;
  const lines = (sizes as SizeNote[]).map((n) => {
    const name = shownName(lastComponent(String(n.path)));
    return n.written < n.listed
      ? tr('«{0}» коротший, ніж у списку: {1} з {2}', name, formatSize(n.written), formatSize(n.listed))
      : tr('«{0}» довший, ніж у списку: {1} замість {2}', name, formatSize(n.written), formatSize(n.listed));
  });
  const rest = lines.length - SHOWN_NOTES + more;
  const shown = lines.slice(0, SHOWN_NOTES).join('; ');
  return rest > 0 ? tr('{0} та ще {1}', shown, rest) : shown;
}

// One transfer with its row; settles once the row has its end state, never rejects.
function transfer(from: PaneSource, entry: SftpEntry, to: PaneSource, folder: string): Promise<void> {
  const id = crypto.randomUUID();
  fileManagerActions.addTransfer(id, entry.name, entry.size);
  return transferCall(from, entry, to, folder, id).then(
    (answer) => fileManagerActions.finishTransfer(id, 'done', undefined, sizeNote(answer)),
    (e) => {
      if (asAppError(e).kind === 'cancelled') return fileManagerActions.finishTransfer(id, 'cancelled');
      const text = errorText(e);
      fileManagerActions.finishTransfer(id, 'error', text);
      dialogActions.toast(`${shownName(entry.name)}: ${text}`, 'error');
    },
  );
}

/**
 * Copies `entries` of the pane showing `from` into `folder` of the pane showing `to`: asks first
 * when names there would be replaced, then starts every transfer at once. `onEnded` runs once
 * all of them have ended (not when nothing was started).
 */
export async function copyEntries(
  from: PaneSource,
  entries: readonly SftpEntry[],
  to: PaneSource,
  folder: string | null,
  onEnded: () => void,
): Promise<void> {
  // A name that is no file name would be written under another one: never copied.
  const items = entries.filter((e) => e.kind !== 'other' && isFileName(e.name));
  if (items.length === 0 || folder === null) return;
  if (from === LOCAL && to === LOCAL) {
    dialogActions.toast(tr('Копіювати між теками ПК — у файловому менеджері системи'), 'error');
    return;
  }
  let existing: SftpEntry[] = [];
  try {
    existing = await listFolder(to, folder);
  } catch {
    // Not knowing what is there is no reason to refuse the copy; the transfer reports its own failure.
  }
  const clashes = clashingNames(items, existing, from, to);
  if (clashes.length > 0) {
    const question = clashQuestion(shownName(folder), clashes.map(shownName));
    if (!(await dialogActions.ask('confirm', { ...question, confirmLabel: tr('Замінити'), danger: true }))) return;
  }
  await Promise.all(items.map((entry) => transfer(from, entry, to, folder)));
  onEnded();
}

/** Asks, then deletes `entries` on the server one after another; the failures go into one toast.
 * Answers whether anything was attempted (the folder is then listed again). */
export async function deleteEntries(sessionId: string, entries: readonly SftpEntry[]): Promise<boolean> {
  if (entries.length === 0) return false;
  const yes = await dialogActions.ask('confirm', {
    title: entries.length === 1 ? tr('Видалити «{0}»?', shownName(entries[0].name)) : tr('Видалити вибране ({0})?', entries.length),
    message: tr('На сервері буде видалено і все, що всередині тек. Скасувати це не можна.'),
    confirmLabel: tr('Видалити'),
    danger: true,
    focusCancel: true,
  });
  if (!yes) return false;
  const failures: string[] = [];
  for (const entry of entries) {
    try {
      await api.sftpDelete(sessionId, entry.path);
    } catch (e) {
      failures.push(`${shownName(entry.name)}: ${errorText(e)}`);
    }
  }
  if (failures.length > 0) dialogActions.toast(failures.join('\n'), 'error');
  return true;
}

/** Asks for a name and makes the folder in `dir` on the server. Answers whether it tried. */
export async function makeFolder(sessionId: string, dir: string): Promise<boolean> {
  const name = (await dialogActions.ask('input', { title: tr('Нова тека'), label: tr('Назва'), confirmLabel: tr('Створити') }))?.trim() ?? '';
  if (name === '') return false;
  try {
    await api.sftpMkdir(sessionId, dir, name);
  } catch (e) {
    dialogActions.toast(errorText(e), 'error');
  }
  return true;
}

/** Asks the back end to stop a running transfer; its call then ends "cancelled". */
export function cancelTransfer(id: string): void {
  api.sftpCancel(id).catch((e) => dialogActions.toast(errorText(e), 'error'));
}
