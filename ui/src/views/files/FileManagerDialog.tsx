// The two-pane file manager: this computer or a connected server in each pane, copies between
// them with the arrow buttons or F5, and the transfer list below. Its own frame rather than
// DialogFrame, because Escape first closes the path field or clears the active pane's selection.
import { useEffect, useId, useLayoutEffect, useMemo, useRef, useState } from 'react';
import { tr } from '../../i18n/tr';
import { useCatalogue } from '../../stores/catalogue';
import { dialogStore } from '../../stores/dialogs';
import { fileManagerActions, useFileManager } from '../../stores/fileManager';
import { useTabs } from '../../stores/tabStore';
import { IconButton } from '../dialogs/controls';
import { useBackdropPress, useEscapeLayer } from '../dialogs/escapeStack';
import { useFocusLayer } from '../dialogs/focusLayer';
import { CrossIcon } from '../dialogs/icons';
import { copyEntries } from './fileJobs';
import { LOCAL, NO_SELECTION, selectedEntries, serversFromTabs, startingSource, stillShown } from './fileManager';
import { FilePane, type Side } from './FilePane';
import { TransferList } from './TransferList';
import { usePane, type Pane } from './usePane';
import '../dialogs/dialogs.css';
import './fileManager.css';

/** Always mounted; shows the manager while its store says it is open. */
export function FileManagerDialogHost() {
  const open = useFileManager((s) => s.open);
  const sessionId = useFileManager((s) => s.sessionId);
  return open ? <FileManagerDialog sessionId={sessionId} onClose={fileManagerActions.close} /> : null;
}

export function FileManagerDialog({ sessionId, onClose }: { sessionId: string | null; onClose: () => void }) {
  const titleId = useId();
  const tabs = useTabs((s) => s.tabs);
  const hosts = useCatalogue((s) => s.hosts);
  const servers = useMemo(() => serversFromTabs(tabs, hosts), [tabs, hosts]);
  const [rightStart] = useState(() => startingSource(sessionId, servers, tabs));
  const left = usePane(LOCAL);
  const right = usePane(rightStart);
  const [active, setActive] = useState<Side>('right');
  const panes: Record<Side, Pane> = { left, right };
  const other = (side: Side): Side => (side === 'left' ? 'right' : 'left');
  const rightList = useRef<HTMLUListElement>(null);
  const panel = useRef<HTMLDivElement>(null);
  useFocusLayer(panel);

  useEffect(() => {
    rightList.current?.focus();
  }, []);

  // A pane whose tab was closed or lost its connection shows this computer.
  const { setSource: setLeft } = left;
  const { setSource: setRight } = right;
  useEffect(() => {
    setLeft(stillShown(left.source, servers));
    setRight(stillShown(right.source, servers));
  }, [servers, left.source, right.source, setLeft, setRight]);

  const anyServer = left.source !== LOCAL || right.source !== LOCAL;
  const canCopy = (side: Side) => anyServer && panes[side].selection.paths.size > 0;
  const copyFrom = (side: Side) => {
    const from = panes[side];
    const to = panes[other(side)];
    void copyEntries(from.source, selectedEntries(from.entries, from.selection), to.source, to.folder, to.refresh);
  };

  // F5 copies as the view stands at the key press, not as it stood when the listener was added.
  const latestCopy = useRef(() => copyFrom(active));
  useLayoutEffect(() => {
    latestCopy.current = () => copyFrom(active);
  });
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== 'F5') return;
      e.preventDefault();
      // Not from under a question on top of the manager.
      if (dialogStore.getState().prompts.length === 0) latestCopy.current();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, []);

  useEscapeLayer(() => {
    const editing = left.editing !== null ? left : right.editing !== null ? right : null;
    const pane = panes[active];
    if (editing) editing.edit(null);
    else if (pane.selection.paths.size > 0) pane.select(NO_SELECTION);
    else onClose();
  });
  const backdrop = useBackdropPress(onClose);

  return (
    <div className="z-backdrop" {...backdrop}>
      <div ref={panel} className="z-dialog fm-dialog" role="dialog" aria-modal="true" aria-labelledby={titleId} data-file-manager>
        <div className="z-dialog-head">
          <h2 id={titleId} className="z-dialog-title">
            {tr('Файловий менеджер')}
          </h2>
          <IconButton label={tr('Закрити')} onClick={onClose}>
            <CrossIcon />
          </IconButton>
        </div>
        <div className="fm-body">
          <div className="fm-panes">
            <FilePane side="left" pane={left} servers={servers} active={active === 'left'} onActivate={() => setActive('left')} />
            <div className="fm-arrows">
              <IconButton label={tr('Копіювати вибране праворуч (F5)')} disabled={!canCopy('left')} onClick={() => copyFrom('left')}>
                →
              </IconButton>
              <IconButton label={tr('Копіювати вибране ліворуч (F5)')} disabled={!canCopy('right')} onClick={() => copyFrom('right')}>
                ←
              </IconButton>
            </div>
            <FilePane
              side="right"
              pane={right}
              servers={servers}
              active={active === 'right'}
              onActivate={() => setActive('right')}
              listRef={rightList}
            />
          </div>
          <TransferList />
        </div>
      </div>
    </div>
  );
}
