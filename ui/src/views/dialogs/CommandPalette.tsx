import { useEffect, useMemo, useRef, useState, type KeyboardEvent, type ReactNode } from 'react';
import { errorText } from '../../api/errors';
import { tr } from '../../i18n/tr';
import { tabStore } from '../../stores/tabStore';
import { refocusActiveTerminal } from '../../terminal/registry';
import { KeyCap, ProdBadge } from './controls';
import { useBackdropPress, useEscapeLayer } from './escapeStack';
import { useFocusLayer } from './focusLayer';
import { BracesIcon, FanOutIcon, FolderIcon, ImportIcon, KeyIcon, LayersIcon, NoteIcon, PlusIcon, ScrollIcon, TerminalIcon } from './icons';
import {
  filterEntries,
  keyMove,
  moveHighlight,
  paletteEntries,
  SECTION_HEADINGS,
  type PaletteActions,
  type PaletteEntry,
  type PaletteIcon,
  type PaletteSource,
} from './palette';
import { toast } from './toast';
import './dialogs.css';

export interface CommandPaletteProps extends PaletteSource {
  actions: PaletteActions;
  /** Closes the palette (the dialog store's `setPalette(false)`). */
  onClose: () => void;
}

const ACTION_ICONS: Record<PaletteIcon, () => ReactNode> = {
  'new-host': PlusIcon,
  'multi-exec': FanOutIcon,
  files: FolderIcon,
  logs: ScrollIcon,
  notes: NoteIcon,
  variables: BracesIcon,
  import: ImportIcon,
  keys: KeyIcon,
};

/** Runs an entry; the palette closes first so a dialog the entry opens is not under it. */
export function runPaletteEntry(entry: PaletteEntry, actions: PaletteActions, close: () => void): void {
  close();
  const fail = (e: unknown) => void toast(errorText(e), 'error');
  try {
    const result = entry.run(actions);
    if (result instanceof Promise) result.catch(fail);
  } catch (e) {
    fail(e);
  }
}

/** The quick-connect palette: type to narrow, arrows to pick, Enter to run. */
export function CommandPalette({ hosts, groups, localHosts, workspaces, actions, onClose }: CommandPaletteProps) {
  const [query, setQuery] = useState('');
  const [highlight, setHighlight] = useState(0);
  const listRef = useRef<HTMLDivElement>(null);
  const panel = useRef<HTMLDivElement>(null);
  useFocusLayer(panel);
  useEscapeLayer(onClose);
  const backdrop = useBackdropPress(onClose);
  // Closed with nothing opened in its place, it leaves the keys to the terminal it came over.
  useEffect(() => () => refocusActiveTerminal(tabStore.getState().activeTabId), []);

  const entries = useMemo(() => paletteEntries({ hosts, groups, localHosts, workspaces }), [hosts, groups, localHosts, workspaces]);
  const visible = useMemo(() => filterEntries(entries, query), [entries, query]);
  const at = Math.min(highlight, Math.max(visible.length - 1, 0));
  const current = visible[at] as PaletteEntry | undefined;

  useEffect(() => {
    if (!current) return;
    const rows = listRef.current?.children ?? [];
    const el = Array.from(rows).find((r) => (r as HTMLElement).dataset.key === current.key);
    el?.scrollIntoView?.({ block: 'nearest' });
  }, [current]);

  const onKeyDown = (e: KeyboardEvent<HTMLInputElement>) => {
    if (e.nativeEvent.isComposing || e.keyCode === 229) return;
    if (e.key === 'Enter') {
      e.preventDefault();
      if (current) runPaletteEntry(current, actions, onClose);
      return;
    }
    const move = keyMove(e);
    if (move === null) return;
    e.preventDefault();
    setHighlight(moveHighlight(visible, at, move));
  };

  const rows: ReactNode[] = [];
  visible.forEach((entry, i) => {
    const heading = SECTION_HEADINGS[entry.section];
    if (heading !== null && (i === 0 || visible[i - 1].section !== entry.section)) {
      rows.push(
        <div key={`h:${entry.section}`} className="zp-heading" role="presentation">
          {tr(heading)}
        </div>,
      );
    }
    rows.push(
      <div
        key={entry.key}
        data-key={entry.key}
        role="option"
        aria-selected={i === at}
        className={i === at ? 'zp-entry zp-entry-on' : 'zp-entry'}
        onMouseMove={() => i !== at && setHighlight(i)}
        onClick={() => runPaletteEntry(entry, actions, onClose)}
      >
        <EntryView entry={entry} />
      </div>,
    );
  });

  return (
    <div className="zp-layer" {...backdrop}>
      <div ref={panel} className="zp-palette" role="dialog" aria-modal="true">
        <input
          className="zp-search"
          autoFocus
          value={query}
          placeholder={tr('Куди підключаємось?')}
          onChange={(e) => {
            setQuery(e.target.value);
            setHighlight(0);
          }}
          onKeyDown={onKeyDown}
          role="combobox"
          aria-expanded="true"
          aria-autocomplete="list"
          spellCheck={false}
        />
        <div className="zp-list" role="listbox" ref={listRef}>
          {visible.length === 0 ? <div className="zp-empty">{tr('Нічого не знайдено')}</div> : rows}
        </div>
        <div className="zp-foot">
          <span>
            <KeyCap>↑↓</KeyCap>
            {tr(' вибір')}
          </span>
          <span>
            <KeyCap>Enter</KeyCap>
            {tr(' підключитись')}
          </span>
          <span>
            <KeyCap>Esc</KeyCap>
            {tr(' закрити')}
          </span>
        </div>
      </div>
    </div>
  );
}

function EntryView({ entry }: { entry: PaletteEntry }) {
  const v = entry.view;
  switch (v.type) {
    case 'host':
      return (
        <>
          <span className="zp-dot" style={{ background: v.host.color || 'var(--z-muted, #737aa2)' }} />
          <span className="zp-name">{v.host.name}</span>
          {v.host.prod ? <ProdBadge /> : null}
          <span className="zp-detail">{v.detail}</span>
          {v.groupName && <span className="zp-side">{v.groupName}</span>}
        </>
      );
    case 'local':
      return (
        <>
          <span className="zp-icon">
            <TerminalIcon />
          </span>
          <span className="zp-name">{v.name}</span>
          <span className="zp-side">{tr("цей комп'ютер")}</span>
        </>
      );
    case 'workspace':
      return (
        <>
          <span className="zp-icon">
            <LayersIcon />
          </span>
          <span className="zp-name">{v.name}</span>
          <span className="zp-side">{tr('вкладок: {0}', v.tabCount)}</span>
        </>
      );
    case 'action': {
      const Icon = ACTION_ICONS[v.icon];
      return (
        <>
          <span className="zp-icon">
            <Icon />
          </span>
          <span className="zp-name">{v.label}</span>
        </>
      );
    }
  }
}
