// Everything under the tab strip: the empty state, or one pane per tab, all mounted at once so
// hidden tabs keep their sessions; a visible split lays out two to four of them. A pane holds the
// terminal and, for SSH tabs, the file panel beside it behind a divider.
import { useCallback, useEffect, useLayoutEffect, useRef, useState, type CSSProperties, type PointerEvent as ReactPointerEvent, type RefObject } from 'react';
import { tr } from '../../i18n/tr';
import type { HostRow } from '../../api/records';
import { hostById, useCatalogue } from '../../stores/catalogue';
import { dialogActions } from '../../stores/dialogs';
import { tabActions, useTabs } from '../../stores/tabStore';
import type { Tab } from '../../stores/tabs';
import { splitPaneRect, splitVisible } from '../../stores/tabs';
import { terminalRegistry } from '../../terminal/registry';
import { sourceForTab } from '../../terminal/sources';
import { TerminalView } from '../terminal/TerminalView';
import { ContainersButton } from '../agents/ContainersPopover';
import { SftpPanel } from '../files/SftpPanel';
import { EmptyPane } from './EmptyPane';
import { HostNotePanel } from '../notes/HostNotePanel';
import { TunnelsPaneButton } from '../tunnels/TunnelsChip';
import { KeyOffer } from './KeyOffer';
import { dividerShare, openingShare, panelAlone, panelBeside, showsSftpButton, TERMINAL_SHARE } from './sftpPane';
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

// The 4-pixel bar between the terminal and the file panel; dragging it sets the terminal's share.
function PaneDivider({ paneRef, share, onShare }: { paneRef: RefObject<HTMLDivElement | null>; share: number; onShare: (share: number) => void }) {
  const [dragging, setDragging] = useState(false);
  useEffect(() => {
    if (!dragging) return;
    const move = (e: PointerEvent) => {
      const r = paneRef.current?.getBoundingClientRect();
      if (r) onShare(dividerShare(e.clientX, r.left, r.width));
    };
    const end = () => setDragging(false);
    window.addEventListener('pointermove', move);
    window.addEventListener('pointerup', end);
    window.addEventListener('pointercancel', end);
    return () => {
      window.removeEventListener('pointermove', move);
      window.removeEventListener('pointerup', end);
      window.removeEventListener('pointercancel', end);
    };
  }, [dragging, paneRef, onShare]);
  const start = (e: ReactPointerEvent<HTMLDivElement>) => {
    if (e.button !== 0) return;
    // No text selection while the bar moves.
    e.preventDefault();
    setDragging(true);
  };
  return (
    <div
      className={`pane-divider${dragging ? ' pane-divider-dragging' : ''}`}
      role="separator"
      aria-orientation="vertical"
      aria-valuemin={TERMINAL_SHARE.min * 100}
      aria-valuemax={TERMINAL_SHARE.max * 100}
      aria-valuenow={Math.round(share * 100)}
      data-sftp-divider
      onPointerDown={start}
    />
  );
}

// The terminal starts under the floating buttons: their strip's height, wrapped or not, is handed
// to the terminal's box.
function useFloatStrip(boxRef: RefObject<HTMLDivElement | null>, floatRef: RefObject<HTMLDivElement | null>) {
  useLayoutEffect(() => {
    const box = boxRef.current;
    const float = floatRef.current;
    if (!box || !float) return;
    const follow = () => {
      // A hidden pane measures 0: the strip keeps its height, or the terminal would be fitted to a
      // taller box and back each time its tab comes into view, and resized under a typed line.
      if (float.offsetParent === null) return;
      box.style.setProperty('--pane-float-height', `${float.offsetTop + float.offsetHeight}px`);
    };
    follow();
    if (typeof ResizeObserver !== 'function') return;
    const observer = new ResizeObserver(follow);
    observer.observe(float);
    return () => observer.disconnect();
  }, [boxRef, floatRef]);
}

function TabPane({ tab, active }: { tab: Tab; active: boolean }) {
  const host = useCatalogue((s) => hostById(s, tab.hostId));
  const prod = host?.prod === true;
  const paneRef = useRef<HTMLDivElement>(null);
  const terminalRef = useRef<HTMLDivElement>(null);
  const floatRef = useRef<HTMLDivElement>(null);
  useFloatStrip(terminalRef, floatRef);
  // Kept only while the pane exists.
  const [share, setShare] = useState(TERMINAL_SHARE.first);
  const beside = panelBeside(tab, host);
  // The first opening is sized to the pane; after that the share stays as the user left it.
  const opened = useRef(false);
  useLayoutEffect(() => {
    if (!beside || opened.current || !paneRef.current) return;
    opened.current = true;
    setShare(openingShare(paneRef.current.clientWidth));
  }, [beside]);
  const alone = panelAlone(tab);
  const sftpButton = showsSftpButton(tab, host);
  const connected = tab.status === 'connected' && !tab.filesOnly;
  const tunnelsButton = connected && host?.kind === 'ssh';
  const containersButton = tunnelsButton && !tab.container && !!tab.sessionId;
  const tabId = tab.id;
  const closePanel = useCallback(() => {
    tabActions.updateTab(tabId, { sftpOpen: false });
    terminalRegistry.get(tabId)?.focus();
  }, [tabId]);
  return (
    <div className="tab-pane-body" ref={paneRef}>
      <div ref={terminalRef} className="tab-pane-terminal" style={beside ? { flex: 'none', width: `${Math.round(share * 10000) / 100}%` } : undefined}>
        {sourceForTab(tab, host) ? <TerminalView tab={tab} active={active} /> : <TerminalSeam tab={tab} host={host} />}
        {/* Always there, empty while nothing floats, so the terminal keeps its rows on connecting. */}
        <div ref={floatRef} className="pane-float">
          {(connected || sftpButton) && (
            <>
              {containersButton && tab.sessionId && <ContainersButton hostId={tab.hostId} sessionId={tab.sessionId} />}
              {tunnelsButton && <TunnelsPaneButton hostId={tab.hostId} />}
              {connected && (
                <button type="button" className="pane-float-button" data-snippets-button={tab.id} onClick={() => dialogActions.setSnippetPicker(true)}>
                  {tr('Сніпети')}
                </button>
              )}
              {sftpButton && (
                <button type="button" className="pane-float-button" data-sftp-button={tab.id} onClick={() => tabActions.updateTab(tabId, { sftpOpen: true })}>
                  {tr('SFTP')}
                </button>
              )}
            </>
          )}
        </div>
      </div>
      {beside && tab.sessionId && (
        <>
          <PaneDivider paneRef={paneRef} share={share} onShare={setShare} />
          <div className="tab-pane-files">
            <SftpPanel sessionId={tab.sessionId} active={active} cwd={tab.cwd} onClose={closePanel} />
          </div>
        </>
      )}
      {alone && tab.sessionId && (
        <div className="tab-pane-files-alone">
          <SftpPanel sessionId={tab.sessionId} active={active} cwd={tab.cwd} />
        </div>
      )}
      <KeyOffer tab={tab} host={host} />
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
