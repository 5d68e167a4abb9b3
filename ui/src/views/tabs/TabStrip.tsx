// The top row of the main column: the sidebar switch, the open tabs (dragged to reorder, with
// their menu on a right click), the new-connection button, the split tools, the workspaces, the
// agents button and the chip of running tunnels.
import { useCallback, useLayoutEffect, useRef, useState, type MouseEvent, type RefObject } from 'react';
import { agentBadge } from '../../agents/agents';
import { tr } from '../../i18n/tr';
import { hostById, useCatalogue } from '../../stores/catalogue';
import { dialogActions } from '../../stores/dialogs';
import { tabActions, tabStore, useTabs } from '../../stores/tabStore';
import type { Tab } from '../../stores/tabs';
import { containerLabel, hostAgent, splitVisible } from '../../stores/tabs';
import { terminalRegistry } from '../../terminal/registry';
import { engageLock, useLock } from '../../stores/lock';
import { dragRegion } from '../chrome/dragRegion';
import { WindowControls } from '../chrome/WindowControls';
import { AgentsButton } from '../agents/AgentsDashboard';
import { TunnelsChip } from '../tunnels/TunnelsChip';
import { UpdateButton } from '../updates/UpdateViews';
import { TabMenu } from './TabMenu';
import { WorkspacesMenu } from './WorkspacesMenu';
import { clampDragLeft, DRAG_THRESHOLD, dragTargetIndex, EASING, reducedMotion, type Slot } from './tabDrag';
import './tabs.css';

const NOTICE_MARK = { ok: '✓', fail: '✕', done: '', waiting: '?' } as const;

interface TabButtonProps {
  tab: Tab;
  active: boolean;
  inSplit: boolean;
  dragged: boolean;
  onDragPress: (e: MouseEvent, tabId: string) => void;
  onMenu: (tabId: string, x: number, y: number) => void;
}

function TabButton({ tab, active, inSplit, dragged, onDragPress, onMenu }: TabButtonProps) {
  const host = useCatalogue((s) => hostById(s, tab.hostId));
  const local = tab.hostId.startsWith('local:');
  const agent = hostAgent(host);
  const onPress = (e: MouseEvent) => {
    if (e.button === 1) return void tabActions.closeTabsAsked([tab.id]);
    if (e.button === 0 && e.ctrlKey) return void tabActions.toggleInSplit(tab.id);
    tabActions.setActive(tab.id);
    if (e.button === 0 && !e.shiftKey && !e.altKey && !e.metaKey) onDragPress(e, tab.id);
  };
  return (
    <div
      role="tab"
      aria-selected={active}
      data-tab-id={tab.id}
      className={`tab tab-${tab.status}${active ? ' tab-active' : ''}${dragged ? ' tab-dragged' : ''}`}
      style={active && host ? { borderTopColor: host.color } : undefined}
      title={tr('Перетягніть, щоб переставити (або Ctrl+Shift+PgUp / PgDn). Ctrl+клік — додати на розділений екран або прибрати. Права кнопка — меню')}
      onMouseDown={onPress}
      onContextMenu={(e) => {
        e.preventDefault();
        tabActions.setActive(tab.id);
        onMenu(tab.id, e.clientX, e.clientY);
      }}
    >
      <span className="tab-dot" />
      {local && <span className="tab-icon" aria-label={tr('Локальний термінал')}>›_</span>}
      {tab.container && <span className="tab-icon" aria-label={tr('Контейнер')}>▣</span>}
      <span className="tab-name">
        {host?.name ?? '?'}
        {tab.container && ` · ${containerLabel(tab.container)}`}
      </span>
      {host?.prod === true && <span className="tab-badge tab-prod">PROD</span>}
      {tab.agent && agent && <span className="tab-badge">{agentBadge(agent)}</span>}
      {inSplit && <span className="tab-icon" aria-label={tr('На розділеному екрані')}>◫</span>}
      {tab.notice && (
        <span className={`tab-notice tab-notice-${tab.notice.kind}`} title={tab.notice.text}>
          {NOTICE_MARK[tab.notice.kind]}
        </span>
      )}
      <button
        type="button"
        className="tab-close"
        title={tr('Закрити (Ctrl+Shift+W)')}
        onMouseDown={(e) => e.stopPropagation()}
        onClick={() => void tabActions.closeTabsAsked([tab.id])}
      >
        ×
      </button>
    </div>
  );
}

interface DragState {
  id: string;
  startX: number;
  // Where in the tab it was taken, so that it stays under the pointer.
  grab: number;
  moving: boolean;
  left: number;
}

function tabElements(row: HTMLElement): HTMLElement[] {
  return [...row.querySelectorAll<HTMLElement>('[role="tab"]')];
}

// Layout positions, untouched by the transforms of a drag or a slide.
function slotsOf(row: HTMLElement): Slot[] {
  return tabElements(row).map((el) => ({ left: el.offsetLeft, width: el.offsetWidth }));
}

function rowX(row: HTMLElement, clientX: number): number {
  return clientX - row.getBoundingClientRect().left + row.scrollLeft;
}

function place(el: HTMLElement | undefined, drag: DragState): void {
  if (el) el.style.transform = `translateX(${drag.left - el.offsetLeft}px)`;
}

/** Dragging tabs in the row: a press that moves 6 px sideways takes the tab along, and its
 * place among the others follows it; the others slide to their new places. */
function useTabDrag(rowRef: RefObject<HTMLDivElement | null>, order: string) {
  const drag = useRef<DragState | null>(null);
  const [draggedId, setDraggedId] = useState<string | null>(null);
  const positions = useRef(new Map<string, number>());

  const onDragPress = useCallback(
    (e: MouseEvent, tabId: string) => {
      const row = rowRef.current;
      const el = row?.querySelector<HTMLElement>(`[data-tab-id="${CSS.escape(tabId)}"]`);
      if (!row || !el) return;
      drag.current = { id: tabId, startX: e.clientX, grab: rowX(row, e.clientX) - el.offsetLeft, moving: false, left: el.offsetLeft };
      const move = (m: globalThis.MouseEvent) => {
        const d = drag.current;
        if (!d) return;
        if (!d.moving) {
          if (Math.abs(m.clientX - d.startX) < DRAG_THRESHOLD) return;
          d.moving = true;
          document.body.style.cursor = 'grabbing';
          setDraggedId(d.id);
        }
        const ids = tabStore.getState().tabs.map((t) => t.id);
        const current = ids.indexOf(d.id);
        if (current < 0) return;
        const slots = slotsOf(row);
        d.left = clampDragLeft(slots, current, rowX(row, m.clientX) - d.grab);
        const target = dragTargetIndex(slots, current, d.left);
        if (target !== current) tabActions.moveTab(d.id, target);
        place(tabElements(row)[tabStore.getState().tabs.findIndex((t) => t.id === d.id)], d);
      };
      const up = () => {
        window.removeEventListener('mousemove', move, true);
        window.removeEventListener('mouseup', up, true);
        const d = drag.current;
        drag.current = null;
        if (!d?.moving) return;
        document.body.style.cursor = '';
        setDraggedId(null);
        const dropped = row.querySelector<HTMLElement>(`[data-tab-id="${CSS.escape(d.id)}"]`);
        if (!dropped) return;
        const from = d.left - dropped.offsetLeft;
        dropped.style.transform = '';
        if (from !== 0 && !reducedMotion() && typeof dropped.animate === 'function')
          dropped.animate([{ transform: `translateX(${from}px)` }, { transform: 'none' }], { duration: 150, easing: EASING });
      };
      window.addEventListener('mousemove', move, true);
      window.addEventListener('mouseup', up, true);
    },
    [rowRef],
  );

  // The others slide from where they were; new tabs fade in rising. The dragged one is placed by the drag.
  useLayoutEffect(() => {
    const row = rowRef.current;
    if (!row) return;
    const before = positions.current;
    const now = new Map<string, number>();
    const animate = before.size > 0 && !reducedMotion();
    for (const el of tabElements(row)) {
      const id = el.dataset.tabId ?? '';
      now.set(id, el.offsetLeft);
      const d = drag.current;
      if (d?.moving && d.id === id) {
        place(el, d);
        continue;
      }
      if (!animate || typeof el.animate !== 'function') continue;
      const was = before.get(id);
      if (was === undefined) {
        el.animate([{ opacity: 0, transform: 'translateY(4px)' }, { opacity: 1, transform: 'none' }], { duration: 160, easing: EASING });
      } else if (was !== el.offsetLeft) {
        el.animate([{ transform: `translateX(${was - el.offsetLeft}px)` }, { transform: 'none' }], { duration: 180, easing: EASING });
      }
    }
    positions.current = now;
  }, [order, rowRef]);

  return { draggedId, onDragPress };
}

/** Scrolls the row just far enough that the active tab is wholly in view, again whenever the row
 * changes size. */
function useActiveInView(rowRef: RefObject<HTMLDivElement | null>, activeTabId: string | null, order: string) {
  useLayoutEffect(() => {
    const row = rowRef.current;
    if (!row || !activeTabId) return;
    const reveal = () => {
      const el = tabElements(row).find((e) => e.dataset.tabId === activeTabId);
      if (!el) return;
      const left = el.offsetLeft;
      const right = left + el.offsetWidth;
      if (left < row.scrollLeft) row.scrollLeft = left;
      else if (right > row.scrollLeft + row.clientWidth) row.scrollLeft = right - row.clientWidth;
    };
    reveal();
    if (typeof ResizeObserver !== 'function') return;
    const observer = new ResizeObserver(reveal);
    observer.observe(row);
    return () => observer.disconnect();
  }, [rowRef, activeTabId, order]);
}

export function TabStrip() {
  const tabs = useTabs((s) => s.tabs);
  const rowRef = useRef<HTMLDivElement>(null);
  const { draggedId, onDragPress } = useTabDrag(rowRef, tabs.map((t) => t.id).join(' '));
  const [menu, setMenu] = useState<{ tabId: string; x: number; y: number } | null>(null);
  const openMenu = useCallback((tabId: string, x: number, y: number) => setMenu({ tabId, x, y }), []);
  const closeMenu = useCallback(() => setMenu(null), []);
  const activeTabId = useTabs((s) => s.activeTabId);
  useActiveInView(rowRef, activeTabId, tabs.map((t) => t.id).join(' '));
  const split = useTabs((s) => s.split);
  const broadcast = useTabs((s) => s.broadcast);
  const collapsed = useTabs((s) => s.sidebarCollapsed);
  const visible = splitVisible({ split, activeTabId });
  const connected = split.filter((id) => tabs.find((t) => t.id === id)?.status === 'connected').length;
  const lockEnabled = useLock((s) => !!s.status?.enabled);
  return (
    <div className="tab-strip" onMouseDown={dragRegion}>
      <button
        type="button"
        className="strip-button"
        title={collapsed ? tr('Показати список хостів (Ctrl+Shift+B)') : tr('Сховати список хостів (Ctrl+Shift+B)')}
        onClick={() => tabActions.setSidebarCollapsed(!tabStore.getState().sidebarCollapsed)}
      >
        ☰
      </button>
      <div className="tab-row" role="tablist" ref={rowRef} onMouseDown={dragRegion}>
        {tabs.map((t) => (
          <TabButton
            key={t.id}
            tab={t}
            active={t.id === activeTabId}
            inSplit={split.includes(t.id)}
            dragged={t.id === draggedId}
            onDragPress={onDragPress}
            onMenu={openMenu}
          />
        ))}
        <button type="button" className="strip-button" title={tr('Нове підключення (Ctrl+Shift+T)')} onClick={() => dialogActions.setPalette(true)}>
          +
        </button>
      </div>
      <div className="strip-tools" onMouseDown={dragRegion}>
        {visible && (
          <button
            type="button"
            className={`strip-button${broadcast ? ' strip-warn' : ''}`}
            title={broadcast ? tr('Набране йде в усі термінали на екрані — натисніть, щоб вимкнути') : tr('Що набираєте — іде в усі термінали на екрані')}
            // Keeps the focus in the terminal.
            onMouseDown={(e) => e.preventDefault()}
            onClick={() => {
              const s = tabStore.getState();
              tabActions.setBroadcast(!s.broadcast);
              if (s.activeTabId) terminalRegistry.get(s.activeTabId)?.focus();
            }}
          >
            {broadcast ? tr('Ввід у всі: {0}', connected) : tr('Ввід у всі')}
          </button>
        )}
        {tabs.length >= 2 && (
          <button
            type="button"
            className="strip-button"
            title={visible ? tr('Один термінал (Ctrl+Shift+D)') : tr('Розділити екран (Ctrl+Shift+D)')}
            onClick={() => tabActions.toggleSplit()}
          >
            ◫
          </button>
        )}
        <UpdateButton />
        <WorkspacesMenu />
        <AgentsButton />
        <TunnelsChip />
        {lockEnabled && (
          <button type="button" className="strip-button" title={tr('Заблокувати (Ctrl+Shift+L)')} aria-label={tr('Заблокувати (Ctrl+Shift+L)')} onClick={() => void engageLock()}>
            <svg width={14} height={14} viewBox="0 0 24 24" fill="none" stroke="currentColor" strokeWidth="2" strokeLinecap="round" strokeLinejoin="round" aria-hidden="true">
              <rect x="4" y="11" width="16" height="10" rx="2" />
              <path d="M8 11V7a4 4 0 018 0v4" />
            </svg>
          </button>
        )}
      </div>
      <WindowControls />
      {menu && <TabMenu tabId={menu.tabId} x={menu.x} y={menu.y} onClose={closeMenu} />}
    </div>
  );
}
