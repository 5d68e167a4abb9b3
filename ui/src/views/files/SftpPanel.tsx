// The file panel of a live SSH session, beside its terminal or alone in a files-only tab: one
// remote folder, sorted by a column; moves up, into folders and links, or to a typed path; makes,
// renames and deletes entries; downloads the selection to a file or folder the user picks, uploads
// files picked in a dialog or dropped on it from the desktop; opens files in the user's own editor
// (the button of a row, or F4) and lists those edits under it.
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, type KeyboardEvent } from 'react';
import { api } from '../../api/api';
import { asAppError, errorText } from '../../api/errors';
import { openFileDialog, openFilesDialog, saveFileDialog } from '../../api/fileDialog';
import type { SftpEntry } from '../../api/records';
import { tr } from '../../i18n/tr';
import { dialogActions } from '../../stores/dialogs';
import { editsStore, openEdit } from '../../stores/edits';
import { fileManagerActions, type TransferRow } from '../../stores/fileManager';
import { followWindowDrops } from '../../terminal/fileDrop';
import { IconButton } from '../dialogs/controls';
import { CrossIcon, PencilIcon } from '../dialogs/icons';
import { useRowWindow } from '../lists/useRowWindow';
import { EditList } from './EditList';
import { cancelTransfer, deleteEntries } from './fileJobs';
import {
  clashQuestion,
  clickSelection,
  formatSize,
  formatTime,
  NO_SELECTION,
  percent,
  selectAll,
  selectedEntries,
  shownName,
  type Selection,
} from './fileManager';
import { homeStartFolder, localName, parentPath, typedPath, typedPathNeedsHome } from './remotePath';
import {
  DONE_ROW_MS,
  FIRST_SORT,
  nextSort,
  PAGE_SHOW_MS,
  progressOf,
  sortForDisplay,
  sortGrown,
  type SortKey,
  type SortOrder,
} from './sftpPanel';
import './files.css';

export interface SftpPanelProps {
  sessionId: string;
  /** The panel's tab is the one in front. */
  active: boolean;
  /** The terminal's working directory, when it is known. */
  cwd?: string;
  /** Closes the panel; a files-only tab, where the panel is the whole tab, has none. */
  onClose?: () => void;
}

// The height of a row in files.css: the window of a long listing counts on it.
const ROW_HEIGHT = 26;
const NO_ENTRIES: SftpEntry[] = [];

interface Listing {
  /** The folder last asked for. */
  path: string;
  /** The folder whose entries are on display; null while none is (at first, or after a failure). */
  shown: string | null;
  entries: SftpEntry[] | null;
  error: string | null;
}

// The terminal's folder when it is absolute, else what the shell's own folder is, else the
// remote home (or a "~" folder under it).
async function startFolder(sessionId: string, cwd: string | undefined): Promise<string> {
  if (cwd?.startsWith('/')) return cwd;
  const told = await api.sessionCwd(sessionId).catch(() => null);
  if (typeof told === 'string' && told.startsWith('/')) return told;
  return homeStartFolder(cwd, String(await api.sftpHome(sessionId)));
}

function SortHeader({ label, column, order, onSort }: { label: string; column: SortKey; order: SortOrder; onSort: (k: SortKey) => void }) {
  const on = order.key === column;
  return (
    <th aria-sort={on ? (order.descending ? 'descending' : 'ascending') : undefined}>
      <button type="button" className="sftp-panel-sort" data-sort={column} onClick={() => onSort(column)}>
        {label}
        {on && <span aria-hidden="true">{order.descending ? ' ▼' : ' ▲'}</span>}
      </button>
    </th>
  );
}

// The file manager's progress and cancel, in the panel's own row: a finished row goes by itself.
function TransferLine({ row }: { row: TransferRow }) {
  const share = percent(row.done, row.total, row.state);
  let state: string;
  if (row.state === 'done') state = tr('Готово');
  else if (row.state === 'cancelled') state = tr('Скасовано');
  else if (row.state === 'error') state = row.error ?? '';
  else state = row.total > 0 ? `${formatSize(row.done)} / ${formatSize(row.total)}` : '';
  return (
    <li className={`sftp-transfer sftp-transfer-${row.state}`} data-transfer={row.id} data-state={row.state}>
      <span className="sftp-transfer-name">{row.name}</span>
      <span className="sftp-transfer-state">{state}</span>
      {row.state === 'running' && (
        <button type="button" className="sftp-panel-action" onClick={() => cancelTransfer(row.id)}>
          {tr('Скасувати')}
        </button>
      )}
      {row.state === 'running' && row.total > 0 && (
        <span className="sftp-transfer-bar">
          <span style={{ width: `${share}%` }} />
        </span>
      )}
    </li>
  );
}

export function SftpPanel({ sessionId, active, cwd, onClose }: SftpPanelProps) {
  const rootRef = useRef<HTMLDivElement>(null);
  const listRef = useRef<HTMLDivElement>(null);
  const rowsRef = useRef<HTMLTableSectionElement>(null);
  const [listing, setListing] = useState<Listing>({ path: '', shown: null, entries: null, error: null });
  const [sort, setSort] = useState<SortOrder>(FIRST_SORT);
  const [selection, setSelection] = useState<Selection>(NO_SELECTION);
  const [typing, setTyping] = useState<string | null>(null);
  const [transfers, setTransfers] = useState<TransferRow[]>([]);
  const [dropOver, setDropOver] = useState(false);
  // A listing's pages are still coming.
  const [pagesComing, setPagesComing] = useState(false);
  // `listing.shown` for the handlers of later events.
  const shown = useRef<string | null>(null);
  const asked = useRef(0);
  const alive = useRef(true);
  const timers = useRef(new Set<ReturnType<typeof setTimeout>>());
  // The terminal's folder when a session starts; a later `cd` does not move the panel.
  const cwdNow = useRef(cwd);

  useEffect(() => {
    alive.current = true;
    const pending = timers.current;
    return () => {
      alive.current = false;
      pending.forEach(clearTimeout);
      pending.clear();
    };
  }, []);

  // The listing being read, stopped when another folder is asked for or the panel goes.
  const reading = useRef<string | null>(null);
  const stopReading = useCallback(() => {
    const id = reading.current;
    reading.current = null;
    if (id !== null) void api.sftpCancel(id).catch(() => undefined);
  }, []);
  useEffect(() => stopReading, [stopReading]);

  // Only the folder asked for last is shown: its pages as they come (the first at once, later
  // ones gathered a moment), a page of an older listing dropped. The folder on display read
  // again keeps its rows, and the place scrolled to, until the new listing is whole.
  const open = useCallback(
    async (path: string) => {
      const n = ++asked.current;
      stopReading();
      const id = crypto.randomUUID();
      reading.current = id;
      setListing((l) => ({ ...l, path, error: null }));
      setPagesComing(true);
      const mine = () => alive.current && n === asked.current;
      const again = shown.current === path;
      const read: SftpEntry[] = [];
      let drawn = 0;
      let timer: ReturnType<typeof setTimeout> | null = null;
      const showRead = () => {
        if (timer !== null) clearTimeout(timer);
        timer = null;
        if (!mine() || (drawn > 0 && drawn === read.length)) return;
        if (drawn === 0) setSelection(NO_SELECTION);
        drawn = read.length;
        shown.current = path;
        setListing({ path, shown: path, entries: read.slice(), error: null });
      };
      const onPage = (page: unknown) => {
        if (!mine() || !Array.isArray(page)) return;
        for (const e of page as SftpEntry[]) read.push(e);
        if (again) return;
        if (drawn === 0) showRead();
        else timer ??= setTimeout(showRead, PAGE_SHOW_MS);
      };
      try {
        await api.sftpListPages(sessionId, path, id, onPage);
        if (reading.current === id) reading.current = null;
        if (!mine()) return;
        setPagesComing(false);
        if (read.length === 0) {
          shown.current = path;
          setListing({ path, shown: path, entries: [], error: null });
          setSelection(NO_SELECTION);
        } else showRead();
      } catch (e) {
        if (timer !== null) clearTimeout(timer);
        if (reading.current === id) reading.current = null;
        if (!mine()) return;
        setPagesComing(false);
        shown.current = null;
        setListing({ path, shown: null, entries: null, error: errorText(e) });
        setSelection(NO_SELECTION);
      }
    },
    [sessionId, stopReading],
  );

  useEffect(() => {
    cwdNow.current = cwd;
  }, [cwd]);

  useEffect(() => {
    let live = true;
    shown.current = null;
    startFolder(sessionId, cwdNow.current).then(
      (path) => live && void open(path),
      (e) => live && setListing({ path: '', shown: null, entries: null, error: errorText(e) }),
    );
    return () => {
      live = false;
    };
  }, [sessionId, open]);

  // Back in front, the folder is read again: it may have changed meanwhile.
  const wasActive = useRef(active);
  useEffect(() => {
    if (active && !wasActive.current && shown.current !== null) void open(shown.current);
    wasActive.current = active;
  }, [active, open]);

  // A save from the editor went back: the folder that holds the file shows its new size and time.
  useEffect(
    () =>
      editsStore.subscribe((s, before) => {
        const dir = shown.current;
        const saved = (e: (typeof s.edits)[number]) => {
          const was = before.edits.find((b) => b.id === e.id);
          return e.state === 'saved' && (was?.state !== 'saved' || was.savedAt !== e.savedAt);
        };
        if (dir !== null && s.edits.some((e) => e.sessionId === sessionId && parentPath(e.remote) === parentPath(`${dir}/x`) && saved(e))) void open(dir);
      }),
    [sessionId, open],
  );

  const reload = () => {
    if (listing.path) void open(listing.path);
  };

  const enter = (e: SftpEntry) => {
    if (e.kind === 'dir' || e.kind === 'symlink') void open(e.path);
  };

  const goTyped = async (text: string) => {
    setTyping(null);
    const home = typedPathNeedsHome(text) ? await api.sftpHome(sessionId).then(String, () => '') : '';
    const path = typedPath(text, listing.path, home);
    if (path !== null && alive.current) void open(path);
  };

  const onTypingKey = (k: KeyboardEvent<HTMLInputElement>) => {
    if (k.key === 'Enter') void goTyped(k.currentTarget.value);
    else if (k.key === 'Escape') {
      k.stopPropagation();
      setTyping(null);
    }
  };

  // Each change asks on the server, shows what failed, and reads the folder again either way.
  const change = async (work: () => Promise<unknown>) => {
    try {
      await work();
    } catch (e) {
      dialogActions.toast(errorText(e), 'error');
    }
    if (alive.current && shown.current !== null) void open(shown.current);
  };

  const makeFolder = async () => {
    const dir = shown.current;
    if (dir === null) return;
    const name = await dialogActions.ask('input', { title: tr('Нова тека'), label: tr('Назва'), confirmLabel: tr('Створити') });
    if (name === null) return;
    await change(() => api.sftpMkdir(sessionId, dir, name));
  };

  const entries = listing.entries ?? NO_ENTRIES;
  // On the data, once per listing or column: a click elsewhere redraws only the rows in view,
  // and a listing that grew by a page sorts only that page into what it had.
  const [drawnOrder, setDrawnOrder] = useState(() => ({ entries, sort, rows: sortForDisplay(entries, sort) }));
  let sorted = drawnOrder.rows;
  if (drawnOrder.entries !== entries || drawnOrder.sort !== sort) {
    const was = drawnOrder.entries;
    const grown = drawnOrder.sort === sort && was.length > 0 && entries.length > was.length && entries[0] === was[0] && entries[was.length - 1] === was.at(-1);
    sorted = grown ? sortGrown(drawnOrder.rows, entries.slice(was.length), sort) : sortForDisplay(entries, sort);
    setDrawnOrder({ entries, sort, rows: sorted });
  }
  const picked = useMemo(() => selectedEntries(sorted, selection), [sorted, selection]);
  const win = useRowWindow(listRef, sorted.length, ROW_HEIGHT, { listRef: rowsRef });
  // Another folder starts at its top.
  useLayoutEffect(() => {
    if (listRef.current) listRef.current.scrollTop = 0;
  }, [listing.shown]);
  const chosen = picked.length === 1 ? picked[0] : null;
  // What a download takes: entries of another kind (a socket, a device) have no contents to copy.
  const downloadable = picked.filter((e) => e.kind !== 'other');

  const rename = async () => {
    if (!chosen) return;
    const name = await dialogActions.ask('input', {
      title: tr('Перейменувати'),
      label: tr('Назва'),
      initial: chosen.name,
      confirmLabel: tr('Перейменувати'),
    });
    if (name === null || name === chosen.name) return;
    await change(() => api.sftpRename(sessionId, chosen.path, name));
  };

  const remove = async () => {
    if (picked.length === 0) return;
    if ((await deleteEntries(sessionId, picked)) && alive.current && shown.current !== null) void open(shown.current);
  };

  // ---- Transfers: downloads, and uploads of picked or dropped files ------------------------------

  // One transfer with its row; settles once the row has its end state, never rejects.
  const track = useCallback(
    (name: string, total: number, start: (id: string, onProgress: (m: unknown) => void) => Promise<unknown>): Promise<void> => {
      const patchRow = (id: string, patch: Partial<TransferRow>) => {
        if (alive.current) setTransfers((rows) => rows.map((r) => (r.id === id ? { ...r, ...patch } : r)));
      };
      const id = crypto.randomUUID();
      setTransfers((rows) => [...rows, { id, name, done: 0, total, state: 'running' }]);
      const onProgress = (m: unknown) => {
        const p = progressOf(m);
        if (p) patchRow(id, p);
      };
      return start(id, onProgress).then(
        () => {
          patchRow(id, { state: 'done' });
          const timer = setTimeout(() => {
            timers.current.delete(timer);
            if (alive.current) setTransfers((rows) => rows.filter((r) => r.id !== id));
          }, DONE_ROW_MS);
          timers.current.add(timer);
        },
        (e) => {
          const cancelled = asAppError(e).kind === 'cancelled';
          patchRow(id, cancelled ? { state: 'cancelled' } : { state: 'error', error: errorText(e) });
        },
      );
    },
    [],
  );

  // All uploads of one pick or drop run at once; the folder is read again when the last ends.
  const uploadAll = useCallback(
    async (dir: string, paths: readonly string[]) => {
      // What is there now, as the file manager asks before it replaces; not knowing is no refusal.
      const there = await api.sftpList(sessionId, dir).catch(() => [] as SftpEntry[]);
      const names = new Set((Array.isArray(there) ? there : []).map((e) => e.name));
      const clashes = paths.map(localName).filter((n) => names.has(n));
      if (clashes.length > 0) {
        const question = clashQuestion(shownName(dir), clashes.map(shownName));
        if (!(await dialogActions.ask('confirm', { ...question, confirmLabel: tr('Замінити'), danger: true }))) return;
      }
      if (!alive.current) return;
      const calls = paths.map((p) => track(localName(p), 0, (id, onProgress) => api.sftpUpload(sessionId, p, dir, id, onProgress)));
      void Promise.all(calls).then(() => {
        if (alive.current && shown.current === dir) void open(dir);
      });
    },
    [sessionId, track, open],
  );

  const uploadPicked = async (folder: boolean) => {
    const dir = shown.current;
    if (dir === null) return;
    try {
      const paths = folder
        ? [await openFileDialog({ title: tr('Тека для вивантаження на сервер'), directory: true })].filter((p) => p !== null)
        : await openFilesDialog({ title: tr('Файли для завантаження на сервер') });
      if (paths.length > 0 && alive.current) await uploadAll(dir, paths);
    } catch (e) {
      dialogActions.toast(errorText(e), 'error');
    }
  };

  // One file: where to save it, by the save dialog. A folder, or several entries: into a folder.
  const download = async () => {
    const items = downloadable;
    if (items.length === 0) return;
    try {
      if (items.length === 1 && items[0].kind !== 'dir') {
        const item = items[0];
        const target = await saveFileDialog({ title: tr('Зберегти як…'), defaultPath: item.name });
        if (target === null || !alive.current) return;
        void track(shownName(item.name), item.size, (id, onProgress) => api.sftpDownload(sessionId, item.path, target, id, onProgress));
        return;
      }
      const dir = await openFileDialog({ title: tr('Тека для завантаження'), directory: true });
      if (dir === null || !alive.current) return;
      for (const item of items) {
        const total = item.kind === 'dir' ? 0 : item.size;
        void track(shownName(item.name), total, (id, onProgress) => api.sftpDownloadTo(sessionId, item.path, dir, id, onProgress));
      }
    } catch (e) {
      dialogActions.toast(errorText(e), 'error');
    }
  };

  useEffect(
    () =>
      followWindowDrops({
        box: () => rootRef.current,
        accepts: () => shown.current !== null,
        hover: setDropOver,
        drop: (paths) => {
          const dir = shown.current;
          if (dir !== null) void uploadAll(dir, paths);
        },
      }),
    [uploadAll],
  );

  const onSort = (key: SortKey) => setSort((o) => nextSort(o, key));

  // Only while focus is in the panel, outside its path field: the terminal beside it has its own keys.
  const onPanelKey = (k: KeyboardEvent<HTMLDivElement>) => {
    if (typing !== null || k.target instanceof HTMLInputElement) return;
    const ctrl = k.ctrlKey || k.metaKey;
    if (k.key === 'F4' && chosen && chosen.kind !== 'dir') void openEdit(sessionId, chosen.path);
    else if (k.key === 'F2' && chosen) void rename();
    else if (k.key === 'Delete' && picked.length > 0) void remove();
    else if (ctrl && !k.altKey && k.key.toLowerCase() === 'a') setSelection((s) => selectAll(sorted, s));
    else if (k.key === 'Escape' && picked.length > 0) setSelection(NO_SELECTION);
    else return;
    k.preventDefault();
    k.stopPropagation();
  };

  return (
    <div ref={rootRef} className={`sftp-panel${dropOver ? ' sftp-panel-drop' : ''}`} data-sftp-panel={sessionId} onKeyDown={onPanelKey}>
      <div className="sftp-panel-bar">
        <IconButton label={tr('Вгору')} disabled={!listing.path || listing.path === '/'} onClick={() => void open(parentPath(listing.path))}>
          ↑
        </IconButton>
        {typing === null ? (
          <span
            className="sftp-panel-path"
            data-remote-path
            tabIndex={0}
            onClick={() => setTyping(listing.path)}
            onKeyDown={(k) => k.key === 'Enter' && setTyping(listing.path)}
          >
            {listing.path}
          </span>
        ) : (
          <input
            className="sftp-panel-path-field"
            autoFocus
            spellCheck={false}
            value={typing}
            onChange={(e) => setTyping(e.target.value)}
            onKeyDown={onTypingKey}
            onBlur={() => setTyping(null)}
          />
        )}
        <IconButton label={tr('Оновити')} disabled={!listing.path} onClick={reload}>
          ⟳
        </IconButton>
        <IconButton label={tr('Дві панелі: ПК ↔ сервер, сервер ↔ сервер')} onClick={() => fileManagerActions.show(sessionId)}>
          ⇆
        </IconButton>
        {onClose && (
          <IconButton label={tr('Закрити')} onClick={onClose}>
            <CrossIcon />
          </IconButton>
        )}
      </div>
      <div className="sftp-panel-actions">
        <button type="button" className="sftp-panel-action" disabled={listing.shown === null} onClick={() => void makeFolder()}>
          {tr('Нова тека')}
        </button>
        <button type="button" className="sftp-panel-action" disabled={!chosen} onClick={() => void rename()}>
          {tr('Перейменувати')}
        </button>
        <button type="button" className="sftp-panel-action" disabled={picked.length === 0} onClick={() => void remove()}>
          {tr('Видалити')}
        </button>
        <button type="button" className="sftp-panel-action" disabled={downloadable.length === 0} onClick={() => void download()}>
          {tr('Завантажити…')}
        </button>
        <button type="button" className="sftp-panel-action" disabled={listing.shown === null} onClick={() => void uploadPicked(false)}>
          {tr('Вивантажити…')}
        </button>
        <button type="button" className="sftp-panel-action" disabled={listing.shown === null} onClick={() => void uploadPicked(true)}>
          {tr('Вивантажити теку…')}
        </button>
      </div>
      <div ref={listRef} className="sftp-panel-list" aria-busy={pagesComing}>
        {listing.error !== null && <p className="sftp-panel-error" role="alert">{listing.error}</p>}
        {listing.error === null && listing.entries === null && <p className="sftp-panel-note">{tr('Читаю теку…')}</p>}
        {listing.entries !== null && listing.entries.length === 0 && <p className="sftp-panel-note">{tr('Тека порожня')}</p>}
        {sorted.length > 0 && (
          <table className="sftp-panel-table">
            <thead>
              <tr>
                <SortHeader label={tr('Назва')} column="name" order={sort} onSort={onSort} />
                <SortHeader label={tr('Розмір')} column="size" order={sort} onSort={onSort} />
                <SortHeader label={tr('Змінено')} column="mtime" order={sort} onSort={onSort} />
                <th className="sftp-panel-head">{tr('Права')}</th>
                <th />
              </tr>
            </thead>
            <tbody ref={rowsRef}>
              {win.before > 0 && <tr className="sftp-panel-spacer" aria-hidden="true" style={{ height: win.before }} />}
              {sorted.slice(win.start, win.end).map((e) => (
                <tr
                  key={e.path}
                  tabIndex={0}
                  data-entry={e.name}
                  data-kind={e.kind}
                  aria-selected={selection.paths.has(e.path)}
                  className={selection.paths.has(e.path) ? 'sftp-panel-selected' : undefined}
                  onClick={(m) => setSelection((s) => clickSelection(s, sorted, e.path, { ctrl: m.ctrlKey || m.metaKey, shift: m.shiftKey }))}
                  onDoubleClick={() => enter(e)}
                  onKeyDown={(k) => k.key === 'Enter' && k.target === k.currentTarget && enter(e)}
                >
                  <td className={`sftp-panel-name sftp-panel-${e.kind}`}>{shownName(e.name)}</td>
                  <td>{e.kind === 'file' ? formatSize(e.size) : ''}</td>
                  <td>{formatTime(e.mtime)}</td>
                  <td className="sftp-panel-mode">{e.permissions}</td>
                  <td className="sftp-panel-row-actions">
                    {e.kind !== 'dir' && (
                      <IconButton
                        label={tr('Редагувати у своєму редакторі (F4)')}
                        className="sftp-panel-edit"
                        onClick={(c) => {
                          c.stopPropagation();
                          void openEdit(sessionId, e.path);
                        }}
                        onDoubleClick={(c) => c.stopPropagation()}
                      >
                        <PencilIcon />
                      </IconButton>
                    )}
                  </td>
                </tr>
              ))}
              {win.after > 0 && <tr className="sftp-panel-spacer" aria-hidden="true" style={{ height: win.after }} />}
            </tbody>
          </table>
        )}
      </div>
      {transfers.length > 0 && (
        <ul className="sftp-transfers">
          {transfers.map((row) => (
            <TransferLine key={row.id} row={row} />
          ))}
        </ul>
      )}
      <EditList sessionId={sessionId} />
    </div>
  );
}
