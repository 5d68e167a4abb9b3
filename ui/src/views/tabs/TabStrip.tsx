// The top row of the main column: the sidebar switch, the open tabs, the new-connection button,
// the split tools, the agents button and the chip of running tunnels. Dragging tabs and the
// context menu are not drawn yet; the keys and Ctrl + click reach the same store actions.
import type { MouseEvent } from 'react';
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
import './tabs.css';

const NOTICE_MARK = { ok: '✓', fail: '✕', done: '', waiting: '?' } as const;

function TabButton({ tab, active, inSplit }: { tab: Tab; active: boolean; inSplit: boolean }) {
  const host = useCatalogue((s) => hostById(s, tab.hostId));
  const local = tab.hostId.startsWith('local:');
  const agent = hostAgent(host);
  const onPress = (e: MouseEvent) => {
    if (e.button === 1) return void tabActions.closeTab(tab.id);
    if (e.button === 0 && e.ctrlKey) return void tabActions.toggleInSplit(tab.id);
    tabActions.setActive(tab.id);
  };
  return (
    <div
      role="tab"
      aria-selected={active}
      className={`tab tab-${tab.status}${active ? ' tab-active' : ''}`}
      style={active && host ? { borderTopColor: host.color } : undefined}
      title={tr('Перетягніть, щоб переставити (або Ctrl+Shift+PgUp / PgDn). Ctrl+клік — додати на розділений екран або прибрати. Права кнопка — меню')}
      onMouseDown={onPress}
      onContextMenu={() => tabActions.setActive(tab.id)}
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
        onClick={() => tabActions.closeTab(tab.id)}
      >
        ×
      </button>
    </div>
  );
}

export function TabStrip() {
  const tabs = useTabs((s) => s.tabs);
  const activeTabId = useTabs((s) => s.activeTabId);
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
      <div className="tab-row" role="tablist" onMouseDown={dragRegion}>
        {tabs.map((t) => (
          <TabButton key={t.id} tab={t} active={t.id === activeTabId} inSplit={split.includes(t.id)} />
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
    </div>
  );
}
