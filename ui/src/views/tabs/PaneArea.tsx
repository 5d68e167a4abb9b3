// Everything under the tab strip: the empty state, or one pane per tab, all mounted at once so
// hidden tabs keep their sessions; a visible split lays out two to four of them.
import type { CSSProperties } from 'react';
import { tr } from '../../i18n/tr';
import type { HostRow } from '../../api/records';
import { hostById, useCatalogue } from '../../stores/catalogue';
import { tabActions, useTabs } from '../../stores/tabStore';
import type { Tab } from '../../stores/tabs';
import { splitPaneRect, splitVisible } from '../../stores/tabs';
import { sourceForTab } from '../../terminal/sources';
import { TerminalView } from '../../terminal/TerminalView';
import { RemoteFilesPane } from '../files/RemoteFilesPane';
import { EmptyPane } from '../main/EmptyPane';
import { HostNotePanel } from '../notes/HostNotePanel';
import './tabs.css';

// Seam: a tab whose kind has no session source yet drives no connection, so it stays as
// openTab made it; once its host is known it says that this kind does not open yet.
function TerminalSeam({ tab, host }: { tab: Tab; host: HostRow | undefined }) {
  return (
    <div className="terminal-seam" data-status={tab.status}>
      {host && <p className="terminal-seam-text">{tr('Цей тип підключення ще не відкривається у вкладці')}</p>}
    </div>
  );
}

function TabPane({ tab, active }: { tab: Tab; active: boolean }) {
  const host = useCatalogue((s) => hostById(s, tab.hostId));
  const prod = host?.prod === true;
  return (
    <div className="tab-pane-body">
      {sourceForTab(tab, host) ? <TerminalView tab={tab} active={active} /> : <TerminalSeam tab={tab} host={host} />}
      {tab.filesOnly && tab.status === 'connected' && tab.sessionId && <RemoteFilesPane sessionId={tab.sessionId} />}
      {prod && <div className="tab-pane-prod" />}
      {tab.notesOpen && active && host && <HostNotePanel tab={tab} host={host} />}
    </div>
  );
}

export function PaneArea() {
  const tabs = useTabs((s) => s.tabs);
  const activeTabId = useTabs((s) => s.activeTabId);
  const split = useTabs((s) => s.split);
  const broadcast = useTabs((s) => s.broadcast);
  if (tabs.length === 0) return <EmptyPane />;
  const visible = splitVisible({ split, activeTabId });
  return (
    <div className="pane-area">
      {tabs.map((tab) => {
        const i = visible ? split.indexOf(tab.id) : -1;
        const shown = i >= 0 || (!visible && tab.id === activeTabId);
        const active = tab.id === activeTabId;
        let style: CSSProperties = { display: shown ? undefined : 'none', inset: 0 };
        let ring = '';
        if (i >= 0) {
          const r = splitPaneRect(i, split.length);
          style = { left: `${r.left}%`, top: `${r.top}%`, width: `${r.width}%`, height: `${r.height}%` };
          ring = broadcast ? ' pane-broadcast' : active ? ' pane-active' : '';
          if (r.left > 0) ring += ' pane-border-left';
          if (r.top > 0) ring += ' pane-border-top';
        }
        return (
          <div
            key={tab.id}
            className={`pane${ring}`}
            style={style}
            data-tab={tab.id}
            onMouseDownCapture={i >= 0 && !active ? () => tabActions.setActive(tab.id) : undefined}
          >
            <TabPane tab={tab} active={active} />
          </div>
        );
      })}
    </div>
  );
}
