// The host list in the left column: header buttons, search, tag filter bar, the personal and
// team sections with their groups, the snippets button, and the arrow keys over the rows.
import { memo, useCallback, useDeferredValue, useEffect, useMemo, useRef, useState, type KeyboardEvent, type MouseEvent } from 'react';
import { api } from '../../api/api';
import { newGroup } from '../../hosts/actions';
import { tagFilterStore, useDrag, useTagFilter } from '../../hosts/listState';
import { buildSidebar, nextSelection, rowOrder, sidebarRows, type SidebarRow } from '../../hosts/sections';
import { tagStats } from '../../hosts/tags';
import { tr, UI_LOCALE } from '../../i18n/tr';
import { teamTargets, useTeams } from '../../teams/teamsStore';
import { catalogueActions, catalogueStore, HOST_PAGE, useCatalogue } from '../../stores/catalogue';
import { dialogActions } from '../../stores/dialogs';
import { settingsStore } from '../../stores/settings';
import { tabActions } from '../../stores/tabStore';
import { RemindersBanner } from '../reminders/RemindersView';
import { GroupHead, TeamHeader } from './GroupSection';
import { HostRowView } from './HostRowView';
import { LocalShellButton } from './LocalShellButton';
import { SyncIndicator } from './SyncIndicator';
import { useRowWindow } from '../lists/useRowWindow';
import './sidebar.css';

// A left press on the bare header moves the window; a double press toggles maximise.
function onHeaderPress(e: MouseEvent) {
  if (e.button !== 0 || e.target !== e.currentTarget) return;
  const run = e.detail === 2 ? api.windowToggleMaximize() : api.windowStartDrag();
  run.catch(() => undefined);
}

function HeaderButton({ label, onClick, children }: { label: string; onClick: () => void; children: string }) {
  return (
    <button type="button" className="hs-tool" title={label} aria-label={label} onClick={onClick}>
      {children}
    </button>
  );
}

function DragChip() {
  const host = useDrag((s) => s.host);
  const x = useDrag((s) => s.x);
  const y = useDrag((s) => s.y);
  if (!host) return null;
  return (
    <div className="drag-chip" style={{ left: x + 10, top: y + 8 }}>
      <span className="drag-chip-dot" style={{ background: host.color }} />
      {host.name}
    </div>
  );
}

// Every row kind has one height (sidebar.css gives its slot the same), so the list's window is
// known without measuring.
const ROW_HEIGHT: Record<SidebarRow['kind'], number> = {
  heading: 26,
  team: 34,
  group: 28,
  ungrouped: 28,
  host: 44,
  'group-empty': 24,
  'team-empty': 24,
};
const HOST_WITH_TAGS = 64;

function rowHeight(row: SidebarRow): number {
  if (row.kind === 'host' && Array.isArray(row.host.tags) && row.host.tags.length > 0) return HOST_WITH_TAGS;
  return ROW_HEIGHT[row.kind];
}

function dropIdOf(row: SidebarRow): string | null {
  if (row.kind === 'heading' || row.kind === 'team') return null;
  if (row.kind === 'team-empty') return row.scope.ungrouped.dropId;
  return row.block.dropId;
}

interface SlotProps {
  row: SidebarRow;
  collapsed: boolean;
  onToggle: (dropId: string) => void;
  canMove: boolean;
}

/** One drawn row in its fixed-height slot, which carries the drop group of its section. */
const RowSlot = memo(function RowSlot({ row, collapsed, onToggle, canMove }: SlotProps) {
  const dropId = dropIdOf(row);
  const over = useDrag((s) => dropId !== null && s.host !== null && s.over === dropId);
  let body;
  switch (row.kind) {
    case 'heading':
      body = <div className="hs-heading">{tr('Особисті')}</div>;
      break;
    case 'team':
      body = <TeamHeader scope={row.scope} />;
      break;
    case 'group':
    case 'ungrouped':
      body = <GroupHead block={row.block} scope={row.scope} collapsed={collapsed} onToggle={onToggle} canMove={canMove} />;
      break;
    case 'host':
      body = <HostRowView host={row.host} editable={row.scope.editable} />;
      break;
    case 'group-empty':
      body = <div className="hs-group-empty">{row.scope.editable ? tr('Порожньо — перетягніть сюди хост') : tr('Порожньо')}</div>;
      break;
    case 'team-empty':
      body = <div className="hs-group-empty">{tr('Порожньо — перетягніть сюди хост або додайте новий')}</div>;
      break;
  }
  return (
    <div
      className={`hs-slot${over ? ' hs-section-over' : ''}`}
      style={{ height: rowHeight(row) }}
      data-drop-group={dropId ?? undefined}
    >
      {body}
    </div>
  );
});

export function HostSidebar() {
  // A long new list is drawn in a render of its own, after the store's other listeners have
  // run; a short one at once.
  const stored = useCatalogue((s) => s.hosts);
  const deferred = useDeferredValue(stored);
  const hosts = stored.length > HOST_PAGE ? deferred : stored;
  // The groups come with the hosts: a reload's new groups would otherwise rebuild the old list.
  const storedGroups = useCatalogue((s) => s.groups);
  const deferredGroups = useDeferredValue(storedGroups);
  const groups = stored.length > HOST_PAGE ? deferredGroups : storedGroups;
  const selected = useCatalogue((s) => s.selectedHostId);
  const active = useTagFilter((s) => s.active);
  const [search, setSearch] = useState('');
  const [collapsed, setCollapsed] = useState<ReadonlySet<string>>(new Set());
  const view = useTeams((s) => s.view);
  const teams = view.teams;
  const stats = useMemo(() => tagStats(hosts, UI_LOCALE), [hosts]);
  // Active tags that no host carries any more do not filter.
  const activeTags = active.filter((t) => stats.some((s) => s.tag === t));
  const activeKey = activeTags.join('\n');
  // activeKey stands for activeTags, which is a new array on every render.
  const model = useMemo(() => buildSidebar(hosts, groups, teams, search, activeTags), [hosts, groups, teams, search, activeKey]);
  const dragged = useDrag((s) => s.host);
  const rows = useMemo(() => sidebarRows(model, collapsed, dragged), [model, collapsed, dragged]);
  const size = useCallback((i: number) => rowHeight(rows[i]), [rows]);
  const listRef = useRef<HTMLDivElement>(null);
  const win = useRowWindow(listRef, rows.length, size);
  const canMove = teamTargets(view).length > 0;
  const reveal = win.reveal;

  useEffect(() => {
    if (!selected) return;
    const at = rows.findIndex((r) => r.kind === 'host' && r.host.id === selected);
    if (at >= 0) reveal(at);
    // Only a change of selection scrolls; a reload or a search does not pull the list back.
  }, [selected]);

  const toggle = useCallback(
    (id: string) =>
      setCollapsed((c) => {
        const next = new Set(c);
        if (!next.delete(id)) next.add(id);
        return next;
      }),
    [],
  );

  const onKeyDown = (e: KeyboardEvent) => {
    if ((e.target as HTMLElement).closest('input, textarea, select')) return;
    if (e.key === 'ArrowDown' || e.key === 'ArrowUp') {
      e.preventDefault();
      const next = nextSelection(rowOrder(model, collapsed), catalogueStore.getState().selectedHostId, e.key);
      if (next) catalogueActions.selectHost(next);
    } else if (e.key === 'Enter' && !(e.target as HTMLElement).closest('button')) {
      const id = catalogueStore.getState().selectedHostId;
      if (id && hosts.some((h) => h.id === id)) {
        e.preventDefault();
        tabActions.openHostTab(id);
      }
    }
  };

  return (
    <aside className="host-sidebar" tabIndex={-1} onKeyDown={onKeyDown} aria-label={tr('Хости')}>
      <header className="hs-header" onMouseDown={onHeaderPress}>
        <span className="hs-mark">
          <span className="hs-mark-dot" />
          Zarn
        </span>
        <span className="hs-header-gap" />
        <SyncIndicator />
        <LocalShellButton />
        <HeaderButton label={tr('Налаштування (Ctrl+,)')} onClick={() => settingsStore.getState().setOpen(true)}>
          ⚙
        </HeaderButton>
        <HeaderButton label={tr('Журнали сесій')} onClick={() => dialogActions.openLogs(null)}>
          ▤
        </HeaderButton>
        <HeaderButton label={tr('Нотатки')} onClick={() => dialogActions.openNotes()}>
          ✎
        </HeaderButton>
        <HeaderButton label={tr('Нова група')} onClick={() => void newGroup()}>
          ▦
        </HeaderButton>
        <HeaderButton label={tr('Новий хост')} onClick={() => dialogActions.openHostDialog(null)}>
          +
        </HeaderButton>
      </header>
      <div className="hs-search">
        <input
          type="search"
          value={search}
          placeholder={tr('Пошук хостів, #тег')}
          spellCheck={false}
          onChange={(e) => setSearch(e.target.value)}
        />
        <button type="button" className="hs-search-hint" title={tr('Швидке підключення')} onClick={() => dialogActions.setPalette(true)}>
          Ctrl⇧K
        </button>
      </div>
      {stats.length > 0 && (
        <div className="hs-tags">
          {stats.map(({ tag, count }) => {
            const on = activeTags.includes(tag);
            return (
              <button
                key={tag}
                type="button"
                className={`hs-tag${on ? ' hs-tag-on' : ''}`}
                aria-pressed={on}
                title={on ? tr('Прибрати фільтр') : tr('Лише хости з тегом «{0}»', tag)}
                onClick={() => tagFilterStore.getState().toggle(tag)}
              >
                #{tag}
                <span className="hs-tag-count">{count}</span>
              </button>
            );
          })}
          {activeTags.length > 0 && (
            <button type="button" className="hs-tag" title={tr('Показати всі хости')} onClick={() => tagFilterStore.getState().clear()}>
              {tr('Скинути')}
            </button>
          )}
        </div>
      )}
      <RemindersBanner />
      <div className="hs-list" ref={listRef}>
        {model.empty ? (
          <div className="hs-empty">
            <h3>{tr('Поки немає хостів')}</h3>
            <p>{tr('Додайте перший сервер, щоб підключитися')}</p>
            <button type="button" className="hs-link" onClick={() => dialogActions.openHostDialog(null)}>
              {tr('+ Додати хост')}
            </button>
          </div>
        ) : (
          <>
            <div style={{ height: win.before }} />
            {rows.slice(win.start, win.end).map((row) => (
              <RowSlot
                key={row.key}
                row={row}
                collapsed={row.kind === 'group' && collapsed.has(row.block.dropId)}
                onToggle={toggle}
                canMove={canMove}
              />
            ))}
            <div style={{ height: win.after }} />
            {model.nothingFound && <div className="hs-nothing">{tr('Нічого не знайдено')}</div>}
          </>
        )}
      </div>
      <footer className="hs-footer">
        <button type="button" onClick={() => dialogActions.openSnippets()}>
          {tr('Сніпети')}
          <kbd>Ctrl⇧Space</kbd>
        </button>
      </footer>
      <DragChip />
    </aside>
  );
}
