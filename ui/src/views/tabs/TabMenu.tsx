// The menu a right click on a tab opens: the host's logs, another tab of the host (with or
// without its agent), output highlighting in this tab, and closing this tab or the others.
import { useEffect, useRef } from 'react';
import { createPortal } from 'react-dom';
import { tr } from '../../i18n/tr';
import { hostById, useCatalogue } from '../../stores/catalogue';
import { dialogActions } from '../../stores/dialogs';
import { useSettings } from '../../stores/settings';
import { tabActions, tabStore, useTabs } from '../../stores/tabStore';
import { hostAgent } from '../../stores/tabs';
import { useMenuDismiss } from '../dialogs/menuDismiss';

/** Where the menu goes for a press at (x, y): at the pointer, kept inside the window. */
export function tabMenuPosition(x: number, y: number, width: number, height: number): { left: number; top: number } {
  return { left: Math.max(0, Math.min(x, width - 270)), top: Math.max(0, Math.min(y, height - 200)) };
}

export interface TabMenuProps {
  tabId: string;
  x: number;
  y: number;
  onClose: () => void;
}

export function TabMenu({ tabId, x, y, onClose }: TabMenuProps) {
  const ref = useRef<HTMLDivElement>(null);
  const tab = useTabs((s) => s.tabs.find((t) => t.id === tabId));
  const only = useTabs((s) => s.tabs.length <= 1);
  const host = useCatalogue((s) => (tab ? hostById(s, tab.hostId) : undefined));
  const highlight = useSettings((s) => s.highlight);
  useMenuDismiss(ref, onClose);
  // A tab closed meanwhile takes its menu with it.
  useEffect(() => {
    if (!tab) onClose();
  }, [tab, onClose]);
  if (!tab) return null;
  const agent = hostAgent(host);
  const pick = (run: () => void) => () => {
    onClose();
    run();
  };
  const closeOthers = () => {
    void tabActions.closeTabsAsked(tabStore.getState().tabs.filter((other) => other.id !== tab.id).map((other) => other.id));
  };
  return createPortal(
    <div
      ref={ref}
      className="z-menu tab-menu"
      role="menu"
      style={tabMenuPosition(x, y, window.innerWidth, window.innerHeight)}
      onPointerDown={(e) => e.stopPropagation()}
      onMouseDown={(e) => e.stopPropagation()}
      onContextMenu={(e) => {
        e.preventDefault();
        e.stopPropagation();
      }}
    >
      <button type="button" role="menuitem" onClick={pick(() => dialogActions.openLogs(tab.hostId))}>
        {tr('Журнали цього хоста')}
      </button>
      <button type="button" role="menuitem" onClick={pick(() => tabActions.openTab(tab.hostId))}>
        {tr('Ще одна вкладка цього хоста')}
      </button>
      {agent && tab.agent && (
        <button type="button" role="menuitem" onClick={pick(() => tabActions.openTab(tab.hostId, { agent: false }))}>
          {tr('Нова вкладка без агента')}
        </button>
      )}
      {agent && !tab.agent && (
        <button type="button" role="menuitem" onClick={pick(() => tabActions.openTab(tab.hostId, { agent: true }))}>
          {tr('Нова вкладка з агентом')}
        </button>
      )}
      {highlight && (
        <button type="button" role="menuitem" onClick={pick(() => tabActions.updateTab(tab.id, { noHighlight: !tab.noHighlight }))}>
          {tab.noHighlight ? tr('Увімкнути підсвітку виводу') : tr('Вимкнути підсвітку в цій вкладці')}
        </button>
      )}
      <div className="tab-menu-separator" role="separator" />
      <button type="button" role="menuitem" onClick={pick(() => void tabActions.closeTabsAsked([tab.id]))}>
        <span>{tr('Закрити вкладку')}</span>
        <kbd>Ctrl+Shift+W</kbd>
      </button>
      <button type="button" role="menuitem" disabled={only} onClick={pick(closeOthers)}>
        {tr('Закрити інші вкладки')}
      </button>
    </div>,
    document.body,
  );
}
