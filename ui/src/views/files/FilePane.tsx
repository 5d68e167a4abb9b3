// One pane of the file manager on screen: the source picker, the root buttons, Up, refresh and
// new folder, the breadcrumb that turns into a path field, and the entry rows with their
// selection keys.
import { useLayoutEffect, useMemo, useRef, type KeyboardEvent, type MouseEvent, type ReactNode, type RefObject } from 'react';
import type { SftpEntry } from '../../api/records';
import { tr } from '../../i18n/tr';
import { IconButton } from '../dialogs/controls';
import { useRowWindow } from '../lists/useRowWindow';
import { deleteEntries, makeFolder } from './fileJobs';
import {
  breadcrumb,
  clickSelection,
  formatSize,
  formatTime,
  lastComponent,
  LOCAL,
  opens,
  parentFolder,
  selectAll,
  selectedEntries,
  shownName,
  type Server,
} from './fileManager';
import type { Pane } from './usePane';

export type Side = 'left' | 'right';

export interface FilePaneProps {
  side: Side;
  pane: Pane;
  servers: readonly Server[];
  active: boolean;
  onActivate: () => void;
  listRef?: RefObject<HTMLUListElement | null>;
}

const Svg = ({ children }: { children: ReactNode }) => (
  <svg width={14} height={14} viewBox="0 0 16 16" fill="none" stroke="currentColor" strokeWidth="1.5" strokeLinecap="round" strokeLinejoin="round" aria-hidden="true">
    {children}
  </svg>
);
const UpIcon = () => <Svg><path d="M8 13V3M4 7l4-4 4 4" /></Svg>;
const RefreshIcon = () => <Svg><path d="M13 8a5 5 0 11-1.5-3.6M13 2.5v3h-3" /></Svg>;
const NewFolderIcon = () => <Svg><path d="M1.5 4.5a1 1 0 011-1h3.5l1.5 1.5h6a1 1 0 011 1v6.5a1 1 0 01-1 1h-11a1 1 0 01-1-1zM8 7.5v4M6 9.5h4" /></Svg>;
const DeleteIcon = () => <Svg><path d="M3 4.5h10M6.5 4.5V3h3v1.5M4.5 4.5l.5 9h6l.5-9" /></Svg>;
const KIND_ICONS: Record<SftpEntry['kind'], () => ReactNode> = {
  dir: () => <Svg><path d="M1.5 4.5a1 1 0 011-1h3.5l1.5 1.5h6a1 1 0 011 1v6.5a1 1 0 01-1 1h-11a1 1 0 01-1-1z" /></Svg>,
  symlink: () => <Svg><path d="M6.5 9.5l3-3M7 4.5l1-1a2.5 2.5 0 013.5 3.5l-1 1M9 11.5l-1 1A2.5 2.5 0 014.5 9l1-1" /></Svg>,
  file: () => <Svg><path d="M3.5 1.5h6l3 3v10h-9zM9.5 1.5v3h3" /></Svg>,
  other: () => <Svg><path d="M3.5 1.5h6l3 3v10h-9zM9.5 1.5v3h3" /></Svg>,
};

// The height of a row in fileManager.css: the window of a long folder counts on it.
const ROW_HEIGHT = 24;

export function FilePane({ side, pane, servers, active, onActivate, listRef }: FilePaneProps) {
  const ownList = useRef<HTMLUListElement>(null);
  const list = listRef ?? ownList;
  const remote = pane.source !== LOCAL;
  const parent = pane.folder === null ? null : parentFolder(pane.folder);
  const selected = useMemo(() => selectedEntries(pane.entries, pane.selection), [pane.entries, pane.selection]);
  const win = useRowWindow(list, pane.entries.length, ROW_HEIGHT);
  // Another folder starts at its top.
  useLayoutEffect(() => {
    if (list.current) list.current.scrollTop = 0;
  }, [list, pane.folder, pane.source]);

  const open = (path: string) => pane.list(path);
  const remove = (entries: readonly SftpEntry[]) => {
    if (remote) void deleteEntries(pane.source, entries).then((tried) => tried && pane.refresh());
  };
  const newFolder = () => {
    if (remote && pane.folder !== null) void makeFolder(pane.source, pane.folder).then((tried) => tried && pane.refresh());
  };

  const onRowClick = (e: MouseEvent, entry: SftpEntry) =>
    pane.select(clickSelection(pane.selection, pane.entries, entry.path, { ctrl: e.ctrlKey || e.metaKey, shift: e.shiftKey }));

  const onKeyDown = (e: KeyboardEvent) => {
    // Keys on a row's own button are that button's.
    if (pane.editing !== null || e.target !== e.currentTarget) return;
    // By the key's place too, so Ctrl+A works with a Cyrillic layout.
    if ((e.ctrlKey || e.metaKey) && (e.key.toLowerCase() === 'a' || e.code === 'KeyA')) {
      e.preventDefault();
      pane.select(selectAll(pane.entries, pane.selection));
    } else if (e.key === 'Enter') {
      if (selected.length === 1 && opens(selected[0], pane.source)) {
        e.preventDefault();
        open(selected[0].path);
      }
    } else if (e.key === 'Backspace') {
      e.preventDefault();
      if (parent !== null) open(parent);
    } else if (e.key === 'Delete' && remote) {
      e.preventDefault();
      remove(selected);
    }
  };

  const onPathKey = (e: KeyboardEvent<HTMLInputElement>) => {
    if (e.key !== 'Enter') return;
    e.preventDefault();
    const path = (pane.editing ?? '').trim();
    if (path === '') return;
    pane.edit(null);
    open(path);
    list.current?.focus();
  };

  const crumbs = pane.folder === null ? [] : breadcrumb(pane.folder);
  return (
    <section
      className={active ? 'fm-pane fm-pane-active' : 'fm-pane'}
      data-pane={side}
      data-source={pane.source}
      data-folder={pane.folder ?? ''}
      onFocus={onActivate}
      onMouseDown={onActivate}
    >
      <div className="fm-pane-bar">
        <select className="z-field fm-source" value={pane.source} onChange={(e) => pane.setSource(e.target.value)}>
          <option value={LOCAL}>{tr('Цей ПК')}</option>
          {servers.map((s) => (
            <option key={s.sessionId} value={s.sessionId}>
              {s.name}
            </option>
          ))}
        </select>
        {!remote &&
          pane.roots.length > 1 &&
          pane.roots.map((root) => (
            <button key={root} type="button" className="fm-root" title={root} data-root={root} onClick={() => open(root)}>
              {lastComponent(root)}
            </button>
          ))}
        <span className="fm-bar-gap" />
        <IconButton label={tr('Вгору')} disabled={parent === null} onClick={() => parent !== null && open(parent)}>
          <UpIcon />
        </IconButton>
        <IconButton label={tr('Оновити')} className={pane.busy ? 'fm-busy z-spin' : undefined} disabled={pane.folder === null} onClick={pane.refresh}>
          <RefreshIcon />
        </IconButton>
        {remote && (
          <IconButton label={tr('Нова тека')} disabled={pane.folder === null} onClick={newFolder}>
            <NewFolderIcon />
          </IconButton>
        )}
      </div>
      <div className="fm-crumbs" data-crumbs onClick={(e) => e.target === e.currentTarget && pane.edit(pane.folder ?? '')}>
        {pane.editing !== null ? (
          <input
            className="z-field fm-path-field"
            data-path-field
            aria-label={tr('Шлях')}
            autoFocus
            value={pane.editing}
            onFocus={(e) => e.currentTarget.select()}
            onChange={(e) => pane.edit(e.target.value)}
            onKeyDown={onPathKey}
            onBlur={() => pane.edit(null)}
          />
        ) : (
          crumbs.map((c, i) => (
            <span key={c.path} className="fm-crumb-step">
              {i > 0 && !crumbs[i - 1].name.endsWith('/') && <span className="fm-crumb-sep">/</span>}
              <button type="button" className="fm-crumb" data-crumb={c.path} onClick={() => open(c.path)}>
                {c.name}
              </button>
            </span>
          ))
        )}
      </div>
      {pane.error !== null && (
        <p className="fm-error" role="alert">
          {pane.error}
        </p>
      )}
      <ul ref={list} className="fm-entries" tabIndex={0} role="listbox" aria-multiselectable="true" onKeyDown={onKeyDown}>
        {win.before > 0 && <li className="fm-spacer" role="presentation" style={{ height: win.before }} />}
        {pane.entries.slice(win.start, win.end).map((entry) => {
          const Icon = KIND_ICONS[entry.kind];
          const on = pane.selection.paths.has(entry.path);
          return (
            <li
              key={entry.path}
              role="option"
              aria-selected={on}
              className={on ? 'fm-entry fm-entry-on' : 'fm-entry'}
              data-entry={entry.name}
              data-kind={entry.kind}
              onClick={(e) => onRowClick(e, entry)}
              onDoubleClick={() => opens(entry, pane.source) && open(entry.path)}
            >
              <span className={`fm-icon fm-icon-${entry.kind}`}>
                <Icon />
              </span>
              <span className="fm-name">{shownName(entry.name)}</span>
              <span className="fm-size">{entry.kind === 'dir' ? '' : formatSize(entry.size)}</span>
              <span className="fm-time">{formatTime(entry.mtime)}</span>
              {remote && (
                <IconButton
                  label={tr('Видалити')}
                  className="fm-row-delete"
                  onClick={(e) => {
                    e.stopPropagation();
                    remove([entry]);
                  }}
                  onDoubleClick={(e) => e.stopPropagation()}
                >
                  <DeleteIcon />
                </IconButton>
              )}
            </li>
          );
        })}
        {win.after > 0 && <li className="fm-spacer" role="presentation" style={{ height: win.after }} />}
        {pane.folder !== null && pane.entries.length === 0 && <li className="fm-empty" role="presentation">{tr('Папка порожня')}</li>}
      </ul>
    </section>
  );
}
