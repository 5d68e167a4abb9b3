// A tab's terminal in its pane: the widget, the search bar over it, the link tooltip, the bar
// shown while the session is closed, the hint while files are dragged over it, and the status
// bar of an SSH, telnet, serial or local tab.
import { useEffect, useRef, useState } from 'react';
import { useStore } from 'zustand';
import { tr } from '../../i18n/tr';
import { hostById, useCatalogue } from '../../stores/catalogue';
import type { Tab } from '../../stores/tabs';
import { useSettings } from '../../stores/settings';
import { TerminalController } from '../../terminal/controller';
import { followWindowDrops } from '../../terminal/fileDrop';
import { FilesHint } from './FilesHint';
import { LocalBar } from './LocalBar';
import { PasswordChip } from './PasswordChip';
import { SearchBar } from './SearchBar';
import { SerialBar } from './SerialBar';
import { SshBar, sshBarShown } from './SshBar';
import { SuggestOverlay } from '../../suggest/SuggestList';
import { TelnetBar } from './TelnetBar';
import { findTheme, themeById } from '../../terminal/themes';
import './terminal.css';

function ClosedBar({ tab, controller }: { tab: Tab; controller: TerminalController }) {
  const until = useStore(controller.view, (s) => s.countdownUntil);
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    if (until === null) return;
    const timer = setInterval(() => setNow(Date.now()), 250);
    return () => clearInterval(timer);
  }, [until]);
  const local = tab.hostId.startsWith('local:');
  let text: string;
  if (until !== null) text = tr("Зв'язок втрачено — перепідключення через {0} с", Math.max(0, Math.ceil((until - now) / 1000)));
  else text = tab.message ?? (local ? tr('Термінал завершено') : tr('Сесію завершено'));
  return (
    <div className="term-closed-bar" role="status">
      <span className="term-closed-text">{text}</span>
      {until !== null && (
        <button type="button" className="term-bar-button" onClick={() => controller.cancelReconnect()}>
          {tr('Скасувати')}
        </button>
      )}
      <button type="button" className="term-bar-button term-bar-primary" onClick={() => controller.reopen()}>
        {local ? tr('Відкрити знову') : tr('Перепідключити')}
      </button>
    </div>
  );
}

function Overlays({ tab, controller }: { tab: Tab; controller: TerminalController }) {
  const search = useStore(controller.view, (s) => s.search);
  const tip = useStore(controller.view, (s) => s.linkTip);
  const closed = tab.status === 'closed' || tab.status === 'error';
  return (
    <>
      {search.open && <SearchBar controller={controller} seed={search.seed} focusToken={search.focusToken} />}
      {tip && (
        <div className="term-link-tip" style={{ left: tip.x, top: tip.y }}>
          {tr('Ctrl + клік, щоб відкрити')}
        </div>
      )}
      {tab.filesHint === true && <FilesHint tab={tab} />}
      {controller.suggest && (
        <SuggestOverlay
          store={controller.suggest.view}
          term={controller.term}
          accept={(row) => controller.suggest?.controller.acceptRow(row)}
          turnOff={() => controller.turnOffSuggest()}
        />
      )}
      <PasswordChip chip={controller.passwordChip} term={controller.term} tab={tab} />
      {closed && <ClosedBar tab={tab} controller={controller} />}
    </>
  );
}

export function TerminalView({ tab, active }: { tab: Tab; active: boolean }) {
  const viewRef = useRef<HTMLDivElement>(null);
  const hostRef = useRef<HTMLDivElement>(null);
  const [controller, setController] = useState<TerminalController | null>(null);
  const [dropHint, setDropHint] = useState(false);
  const host = useCatalogue((s) => hostById(s, tab.hostId));
  const hostTheme = host?.theme_id;
  const customThemes = useSettings((s) => s.customThemes);
  const themeId = useSettings((s) => s.themeId);
  const sshBar = sshBarShown(tab, host);
  const localBar = host?.kind === 'local';
  const bar = host?.kind === 'telnet' || host?.kind === 'serial' || sshBar || localBar;
  // No strip of another colour around the character grid.
  const background = (
    (typeof hostTheme === 'string' ? findTheme(hostTheme, customThemes) : null) ?? themeById(themeId, customThemes)
  ).term.background;

  useEffect(() => {
    const c = new TerminalController(tab.id, hostRef.current!);
    setController(c);
    return () => c.dispose();
    // One widget for the life of the view; a reconnect reuses it.
  }, []);

  useEffect(() => {
    if (controller) void controller.connect();
  }, [controller, tab.attempt]);

  useEffect(() => {
    if (controller && active) controller.fitNextFrame(true);
  }, [controller, active, tab.sftpOpen]);

  useEffect(() => {
    if (!controller) return;
    return followWindowDrops({
      box: () => viewRef.current,
      accepts: () => controller.acceptsDrops(),
      hover: setDropHint,
      drop: (paths) => void controller.pasteDroppedFiles(paths),
    });
  }, [controller]);

  return (
    <div ref={viewRef} className={bar ? 'terminal-view terminal-with-bar' : 'terminal-view'} style={{ background }}>
      <div ref={hostRef} className="terminal-host" data-terminal={tab.id} />
      {controller && <Overlays tab={tab} controller={controller} />}
      {dropHint && (
        <div className="term-drop-hint" data-drop-hint={tab.id}>
          <span className="term-drop-hint-text">{tr("Відпустіть — файл піде на сервер, а шлях з'явиться в рядку")}</span>
        </div>
      )}
      {host?.kind === 'telnet' && <TelnetBar tab={tab} host={host} />}
      {host?.kind === 'serial' && <SerialBar tab={tab} host={host} />}
      {sshBar && host && <SshBar tab={tab} host={host} />}
      {localBar && host && <LocalBar tab={tab} host={host} />}
    </div>
  );
}
