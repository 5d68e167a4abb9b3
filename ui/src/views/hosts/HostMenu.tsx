// The host menu a right click opens: connect (with or without the host's agent), tunnels, edit.
import { useRef } from 'react';
import { createPortal } from 'react-dom';
import { agentDisplayName } from '../../agents/agents';
import { menuPosition } from '../../hosts/hostLabels';
import { tr } from '../../i18n/tr';
import type { HostRow } from '../../api/records';
import { dialogActions } from '../../stores/dialogs';
import { tabActions } from '../../stores/tabStore';
import { hostAgent } from '../../stores/tabs';
import { useMenuDismiss } from '../dialogs/menuDismiss';

/** Whether a double click opens the host with its agent. */
export function opensWithAgent(host: HostRow): boolean {
  const ai = host.ai as { plain_open?: unknown } | null | undefined;
  return hostAgent(host) !== null && ai?.plain_open !== true;
}

export interface HostMenuProps {
  host: HostRow;
  x: number;
  y: number;
  editable: boolean;
  onClose: () => void;
}

export function HostMenu({ host, x, y, editable, onClose }: HostMenuProps) {
  const ref = useRef<HTMLDivElement>(null);
  useMenuDismiss(ref, onClose);
  const agent = hostAgent(host);
  const withAgent = opensWithAgent(host);
  const pick = (run: () => void) => () => {
    onClose();
    run();
  };
  const mark = <span className="host-menu-mark">{tr('подвійний клік')}</span>;
  const pos = menuPosition(x, y, window.innerWidth, window.innerHeight);
  return createPortal(
    <div
      ref={ref}
      className="z-menu host-menu"
      role="menu"
      aria-label={tr('Меню хоста')}
      style={pos}
      onPointerDown={(e) => e.stopPropagation()}
      onMouseDown={(e) => e.stopPropagation()}
      onClick={(e) => e.stopPropagation()}
      onDoubleClick={(e) => e.stopPropagation()}
      onContextMenu={(e) => {
        e.preventDefault();
        e.stopPropagation();
      }}
    >
      {agent ? (
        <>
          <button type="button" role="menuitem" onClick={pick(() => tabActions.openHostTab(host.id, { agent: true }))}>
            <span>{tr('Підключити з агентом ({0})', agentDisplayName(agent))}</span>
            {withAgent && mark}
          </button>
          <button type="button" role="menuitem" onClick={pick(() => tabActions.openHostTab(host.id, { agent: false }))}>
            <span>{tr('Підключити без агента')}</span>
            {!withAgent && mark}
          </button>
        </>
      ) : (
        <button type="button" role="menuitem" onClick={pick(() => tabActions.openHostTab(host.id))}>
          <span>{tr('Підключити')}</span>
          {mark}
        </button>
      )}
      {host.kind === 'ssh' && (
        <button type="button" role="menuitem" onClick={pick(() => dialogActions.openTunnels(host.id))}>
          {tr('Тунелі')}
        </button>
      )}
      {editable && (
        <button type="button" role="menuitem" onClick={pick(() => dialogActions.openHostDialog(host))}>
          {tr('Редагувати')}
        </button>
      )}
    </div>,
    document.body,
  );
}
