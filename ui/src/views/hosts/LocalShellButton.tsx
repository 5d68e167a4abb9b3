// The local-terminal button of the sidebar's header: with one shell it opens it, with more it
// toggles a menu of them that marks the one the shortcut opens.
import { useEffect, useRef, useState } from 'react';
import { tr } from '../../i18n/tr';
import { localShellFor, useCatalogue } from '../../stores/catalogue';
import { tabActions } from '../../stores/tabStore';
import { useSettings } from '../../stores/settings';
import { useEscapeLayer } from '../dialogs/escapeStack';

export const LOCAL_SHORTCUT = 'Ctrl+Shift+`';

function LocalShellMenu({ onClose }: { onClose: () => void }) {
  const ref = useRef<HTMLDivElement>(null);
  const shells = useCatalogue((s) => s.localHosts);
  const preferred = localShellFor(shells, useSettings((s) => s.localShell))?.id;
  useEscapeLayer(onClose);
  useEffect(() => {
    const outside = (e: Event) => {
      if (!ref.current?.contains(e.target as Node) && !(e.target as HTMLElement).closest?.('.hs-local')) onClose();
    };
    window.addEventListener('pointerdown', outside, true);
    return () => window.removeEventListener('pointerdown', outside, true);
  }, [onClose]);
  return (
    <div ref={ref} className="z-menu host-menu local-menu" role="menu" aria-label={tr('Локальний термінал')}>
      <div className="local-menu-head">{tr('Локальний термінал')}</div>
      {shells.map((h) => (
        <button
          key={h.id}
          type="button"
          role="menuitem"
          onClick={() => {
            onClose();
            tabActions.openTab(h.id);
          }}
        >
          <span>{h.name}</span>
          {h.id === preferred && <kbd className="host-menu-mark">{LOCAL_SHORTCUT}</kbd>}
        </button>
      ))}
    </div>
  );
}

export function LocalShellButton() {
  const count = useCatalogue((s) => s.localHosts.length);
  const [open, setOpen] = useState(false);
  if (count === 0) return null;
  const label = tr('Локальний термінал (Ctrl+Shift+`)');
  return (
    <span className="hs-local">
      <button
        type="button"
        className="hs-tool"
        title={label}
        aria-label={label}
        aria-expanded={count > 1 ? open : undefined}
        onClick={() => (count === 1 ? void tabActions.openLocal() : setOpen((o) => !o))}
      >
        ›_
      </button>
      {open && count > 1 && <LocalShellMenu onClose={() => setOpen(false)} />}
    </span>
  );
}
