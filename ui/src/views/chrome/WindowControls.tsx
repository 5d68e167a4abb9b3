// The window buttons of the page's own title bar, and the strip that carries them over the
// full-window screens.
import type { MouseEvent } from 'react';
import { api } from '../../api/api';
import { listen } from '../../api/ipc';
import { tr } from '../../i18n/tr';
import { lockStore } from '../../stores/lock';
import { catalogueActions, catalogueStore } from '../../stores/catalogue';
import { dialogActions } from '../../stores/dialogs';
import { tabStore } from '../../stores/tabStore';
import { dragRegion } from './dragRegion';
import { useMaximized } from './windowState';
import './chrome.css';

const icon = { fill: 'none', stroke: 'currentColor', strokeWidth: 1.5, strokeLinecap: 'round', strokeLinejoin: 'round' } as const;

const MinusIcon = () => (
  <svg width={15} height={15} viewBox="0 0 24 24" {...icon} aria-hidden="true"><path d="M5 12h14" /></svg>
);
const CloseIcon = () => (
  <svg width={16} height={16} viewBox="0 0 24 24" {...icon} aria-hidden="true"><path d="M18 6L6 18M6 6l12 12" /></svg>
);
const MaximizeIcon = ({ maximized }: { maximized: boolean }) => (
  <svg width={12} height={12} viewBox="0 0 12 12" {...icon} strokeWidth={1} aria-hidden="true" data-maximized={maximized || undefined}>
    {maximized ? (
      <>
        <rect x="1.5" y="3.5" width="7" height="7" rx="1.2" />
        <path d="M3.5 3.5V2.7a1.2 1.2 0 011.2-1.2h4.6a1.2 1.2 0 011.2 1.2v4.6a1.2 1.2 0 01-1.2 1.2h-.8" />
      </>
    ) : (
      <rect x="1.5" y="1.5" width="9" height="9" rx="1.5" />
    )}
  </svg>
);

const ignore = () => undefined;

export const CLOSE_REQUESTED = 'zarn://close-requested';

/** Tabs whose session is live or on its way. */
export function liveTabCount(): number {
  return tabStore.getState().tabs.filter((t) => t.status === 'connected' || t.status === 'connecting').length;
}

let asking = false;

/** Closes at once, unless sessions or tunnels run and the program is unlocked: then it asks first. */
export async function closeWindow(): Promise<void> {
  if (lockStore.getState().locked) {
    await api.windowClose().catch(ignore);
    return;
  }
  // One question, however often the close is asked for meanwhile.
  if (asking) return;
  asking = true;
  try {
    // The back end's count now, not the last poll's.
    await catalogueActions.refreshTunnelStatus();
    const count = Object.keys(catalogueStore.getState().tunnelStatus).length;
    const sessions = liveTabCount();
    if (count > 0 || sessions > 0) {
      const message =
        sessions === 0
          ? tr('Відкриті тунелі ({0}) буде закрито.', count)
          : count === 0
            ? tr('Відкриті підключення ({0}) буде закрито.', sessions)
            : tr('Відкриті підключення ({0}) і тунелі ({1}) буде закрито.', sessions, count);
      const yes = await dialogActions.ask('confirm', {
        title: tr('Закрити Zarn?'),
        message,
        confirmLabel: tr('Закрити'),
        danger: true,
      });
      if (!yes) return;
    }
  } finally {
    asking = false;
  }
  await api.windowClose().catch(ignore);
}

// Alt+F4 and the task bar's close come from the window system through the shell.
listen(CLOSE_REQUESTED, () => void closeWindow());

// The buttons never take the focus: the next Enter stays the terminal's.
const keepFocus = (e: MouseEvent) => e.preventDefault();

export function WindowControls({ className }: { className?: string }) {
  const maximized = useMaximized();
  const maxLabel = maximized ? tr('Відновити розмір') : tr('Розгорнути');
  return (
    <div className={`window-controls${className ? ` ${className}` : ''}`}>
      <button type="button" onMouseDown={keepFocus} className="wc-button" title={tr('Згорнути')} aria-label={tr('Згорнути')} onClick={() => void api.windowMinimize().catch(ignore)}>
        <MinusIcon />
      </button>
      <button type="button" onMouseDown={keepFocus} className="wc-button" title={maxLabel} aria-label={maxLabel} onClick={() => void api.windowToggleMaximize().catch(ignore)}>
        <MaximizeIcon maximized={maximized} />
      </button>
      <button type="button" onMouseDown={keepFocus} className="wc-button wc-close" title={tr('Закрити Zarn')} aria-label={tr('Закрити Zarn')} onClick={() => void closeWindow()}>
        <CloseIcon />
      </button>
    </div>
  );
}

export function TitleStrip() {
  return (
    <div className="title-strip" onMouseDown={dragRegion}>
      <WindowControls />
    </div>
  );
}
