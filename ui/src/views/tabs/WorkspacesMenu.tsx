// The workspaces button of the tab strip and its drop-down: the saved sets of tabs, each opened
// with a click and replaced, renamed or deleted from its row, and saving the open tabs as a new one.
import { useCallback, useRef, useState, type ReactNode, type RefObject } from 'react';
import { tr } from '../../i18n/tr';
import { sanitizeWorkspaces, useSettings, type Workspace } from '../../stores/settings';
import { useTabs } from '../../stores/tabStore';
import { deleteWorkspace, openWorkspace, renameWorkspace, saveWorkspace } from '../../stores/workspaces';
import { useMenuDismiss } from '../dialogs/menuDismiss';
import { CrossIcon, LayersIcon, PencilIcon, UploadIcon } from '../dialogs/icons';

interface DropDownProps {
  anchor: RefObject<HTMLDivElement | null>;
  onClose: () => void;
}

function WorkspaceRow({ ws, canReplace, onClose }: { ws: Workspace; canReplace: boolean; onClose: () => void }) {
  const tool = (label: string, run: () => void, icon: ReactNode) => (
    <button type="button" className="ws-tool" title={label} aria-label={label} onClick={run}>
      {icon}
    </button>
  );
  return (
    <div className="ws-row" data-workspace={ws.id}>
      <button
        type="button"
        role="menuitem"
        className="ws-open"
        title={tr('Відкрити вкладки «{0}»', ws.name)}
        onClick={() => {
          onClose();
          openWorkspace(ws);
        }}
      >
        <span className="ws-name">{ws.name}</span>
        <span className="ws-count">{tr('вкладок: {0}', ws.tabs.length)}</span>
      </button>
      <span className="ws-tools">
        {canReplace && tool(tr('Замінити поточними вкладками'), () => void saveWorkspace(ws), <UploadIcon />)}
        {tool(tr('Перейменувати'), () => void renameWorkspace(ws), <PencilIcon />)}
        {tool(tr('Видалити'), () => void deleteWorkspace(ws), <CrossIcon />)}
      </span>
    </div>
  );
}

function WorkspacesDropDown({ anchor, onClose }: DropDownProps) {
  const stored = useSettings((s) => s.workspaces);
  const workspaces = sanitizeWorkspaces(stored);
  const hasTabs = useTabs((s) => s.tabs.length > 0);
  useMenuDismiss(anchor, onClose);
  return (
    <div className="z-menu ws-menu" role="menu" aria-label={tr('Робочі простори')}>
      <div className="ws-menu-head">{tr('Робочі простори')}</div>
      {workspaces.length === 0 && (
        <p className="ws-menu-empty">
          {tr('Відкрийте потрібні вкладки (і розділіть екран, якщо треба) та збережіть їх під назвою — «Прод», «Бекапи». Потім усе відкривається одним кліком.')}
        </p>
      )}
      {workspaces.map((ws) => (
        <WorkspaceRow key={ws.id} ws={ws} canReplace={hasTabs} onClose={onClose} />
      ))}
      <div className="tab-menu-separator" role="separator" />
      <button
        type="button"
        role="menuitem"
        className="ws-save"
        disabled={!hasTabs}
        title={hasTabs ? undefined : tr('Спершу відкрийте вкладки')}
        onClick={() => {
          onClose();
          void saveWorkspace();
        }}
      >
        {tr('Зберегти поточні вкладки як…')}
      </button>
    </div>
  );
}

export function WorkspacesMenu() {
  const anchor = useRef<HTMLDivElement>(null);
  const [open, setOpen] = useState(false);
  const close = useCallback(() => setOpen(false), []);
  const label = tr('Робочі простори: збережені набори вкладок');
  return (
    <div className="ws-anchor" ref={anchor}>
      <button
        type="button"
        className="strip-button ws-button"
        title={label}
        aria-label={label}
        aria-haspopup="menu"
        aria-expanded={open}
        onClick={() => setOpen((o) => !o)}
      >
        <LayersIcon />
      </button>
      {open && <WorkspacesDropDown anchor={anchor} onClose={close} />}
    </div>
  );
}
