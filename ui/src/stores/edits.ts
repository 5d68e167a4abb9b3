// Remote files open in the user's own editor: one list for the whole page, fed by each edit's
// event channel. The back end watches the local copy and uploads every save; this list only
// shows how that goes and asks when the server's copy changed underneath.
import { useStore } from 'zustand';
import { createStore } from 'zustand/vanilla';
import { api } from '../api/api';
import { errorText } from '../api/errors';
import { tr } from '../i18n/tr';
import { dialogActions } from './dialogs';
import { settingsStore } from './settings';

export type EditState = 'watching' | 'uploading' | 'saved' | 'failed' | 'conflict';

export interface EditEntry {
  /** The edit id the back end answered; reopening the same file answers the same one. */
  id: string;
  sessionId: string;
  name: string;
  remote: string;
  state: EditState;
  /** When the last save reached the server (ms since the epoch). */
  savedAt?: number;
  /** Why the last save failed, as the back end said it. */
  message?: string;
}

export interface EditsState {
  /** Oldest first. */
  edits: EditEntry[];
}

export function initialEditsState(): EditsState {
  return { edits: [] };
}

export const editsStore = createStore<EditsState>()(() => initialEditsState());

export function useEdits<T>(selector: (s: EditsState) => T): T {
  return useStore(editsStore, selector);
}

// Ids whose conflict question is on screen or queued: a second conflict of the same edit
// would only stack the same question behind it.
const asking = new Set<string>();

/** For tests: an empty list and no question in flight. */
export function resetEdits(): void {
  asking.clear();
  editsStore.setState(initialEditsState(), true);
}

const find = (id: string) => editsStore.getState().edits.find((e) => e.id === id);

function patch(id: string, change: Partial<EditEntry>): void {
  editsStore.setState({ edits: editsStore.getState().edits.map((e) => (e.id === id ? { ...e, ...change } : e)) });
}

function drop(id: string): void {
  editsStore.setState({ edits: editsStore.getState().edits.filter((e) => e.id !== id) });
}

type Opened = { id?: unknown; name?: unknown; remote?: unknown; binary?: unknown };

const chosenEditor = () => settingsStore.getState().editor || 'system';

/** Changes the edit `id` by one of its channel's events ({"type": "uploading" | "saved" |
 * "conflict" | "failed" with "message" | "ended" with "unsaved"}); events of an edit not
 * listed are dropped. */
export function applyEditEvent(id: string, event: unknown): void {
  const entry = find(id);
  if (!entry || event === null || typeof event !== 'object') return;
  const e = event as Record<string, unknown>;
  switch (e.type) {
    case 'uploading':
      patch(id, { state: 'uploading' });
      break;
    case 'saved':
      patch(id, { state: 'saved', savedAt: Date.now(), message: undefined });
      dialogActions.toast(tr('Збережено на сервері: {0}', entry.name));
      break;
    case 'failed': {
      const message = typeof e.message === 'string' ? e.message : '';
      patch(id, { state: 'failed', message });
      dialogActions.toast(tr('Не вдалося зберегти «{0}» на сервері: {1}', entry.name, tr(message)), 'error');
      break;
    }
    case 'conflict':
      patch(id, { state: 'conflict' });
      void overwriteEdit(id);
      break;
    case 'ended':
      drop(id);
      if (e.unsaved === true) {
        dialogActions.toast(
          tr('Останні зміни в «{0}» не потрапили на сервер — вони лишились у редакторі. Відкрийте файл знову й збережіть.', entry.name),
          'error',
        );
      }
      break;
  }
}

/** Opens the remote file `path` of the session in the chosen editor and lists the edit. */
export async function openEdit(sessionId: string, path: string): Promise<void> {
  // Events may come before the answer that names their edit; they wait for it, in order.
  let id: string | null = null;
  const early: unknown[] = [];
  const onEvent = (event: unknown) => {
    if (id === null) early.push(event);
    else applyEditEvent(id, event);
  };
  let opened: Opened;
  try {
    opened = (await api.sftpEditOpen(sessionId, path, chosenEditor(), onEvent)) ?? {};
    if (opened.binary === true) {
      // A text editor would mangle it on save; the user decides.
      const yes = await dialogActions.ask('confirm', {
        title: tr('Відкрити двійковий файл?'),
        message: tr('«{0}» не схожий на текст: редактор може зіпсувати його під час збереження.', String(opened.name ?? '')),
        confirmLabel: tr('Відкрити'),
        danger: true,
      });
      if (!yes) return;
      opened = (await api.sftpEditOpen(sessionId, path, chosenEditor(), onEvent, true)) ?? {};
    }
  } catch (e) {
    dialogActions.toast(errorText(e), 'error');
    return;
  }
  const editId = String(opened.id ?? '');
  if (!find(editId)) {
    const name = String(opened.name ?? '');
    const entry: EditEntry = { id: editId, sessionId, name, remote: String(opened.remote ?? path), state: 'watching' };
    editsStore.setState({ edits: [...editsStore.getState().edits, entry] });
    dialogActions.toast(tr('«{0}» відкрито в редакторі — кожне збереження Zarn вивантажить на сервер', name));
  }
  id = editId;
  for (const event of early) applyEditEvent(editId, event);
}

/** The conflict question; on yes, the user's copy replaces the server's. */
export async function overwriteEdit(id: string): Promise<void> {
  const entry = find(id);
  if (!entry || asking.has(id)) return;
  asking.add(id);
  let ok: boolean;
  try {
    ok = await dialogActions.ask('confirm', {
      title: tr('Файл на сервері змінився'),
      message: tr(
        'Після того як ви відкрили «{0}», його змінили на сервері (хтось інший або інша програма). Якщо зберегти вашу версію, ті зміни зникнуть.',
        entry.name,
      ),
      confirmLabel: tr('Перезаписати моєю версією'),
      danger: true,
    });
  } finally {
    asking.delete(id);
  }
  // The edit may have ended while the question stood.
  if (!ok || !find(id)) return;
  try {
    await api.sftpEditSave(id, true);
  } catch (e) {
    dialogActions.toast(errorText(e), 'error');
  }
}

/** Tries the last save again; how it goes arrives as events. */
export function retryEdit(id: string): void {
  void api.sftpEditSave(id, false).catch(() => undefined);
}

/** Brings the local copy up in the editor again. */
export function revealEdit(id: string): void {
  void api.sftpEditReveal(id, chosenEditor()).catch(() => undefined);
}

/** Ends the edit: the back end uploads what is left and answers with "ended". */
export async function finishEdit(id: string): Promise<void> {
  const entry = find(id);
  if (!entry) return;
  if (entry.state === 'conflict') {
    const ok = await dialogActions.ask('confirm', {
      title: tr('Закінчити без збереження?'),
      message: tr('Ваші зміни в «{0}» не записано на сервер, бо там файл змінився. Якщо закінчити — вони лишаться лише в редакторі.', entry.name),
      confirmLabel: tr('Закінчити'),
    });
    if (!ok) return;
  }
  try {
    await api.sftpEditStop(id);
  } catch {
    // No "ended" will come for an edit the back end does not know.
    drop(id);
  }
}
