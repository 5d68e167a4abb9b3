// The SSH bar's chip of how the connection is protected: asked once per session, a "PQ" badge for
// a post-quantum key exchange, and a panel with the negotiated algorithms.
import { useCallback, useEffect, useLayoutEffect, useRef, useState, type RefObject } from 'react';
import { api } from '../../api/api';
import type { Tab } from '../../stores/tabs';
import { connChipTitle, connPanelHeading, connPanelPlace, connPanelRows, type ConnInfo } from '../../terminal/connInfo';
import { useDismissOutsideChip } from '../../terminal/dismiss';

function ShieldIcon() {
  return (
    <svg width="11" height="11" viewBox="0 0 16 16" aria-hidden="true">
      <path d="M8 1 2.5 3v4.5C2.5 11 5 13.7 8 15c3-1.3 5.5-4 5.5-7.5V3z" fill="none" stroke="currentColor" strokeWidth="1.5" strokeLinejoin="round" />
    </svg>
  );
}

function ConnPanel({ info, close, chip }: { info: ConnInfo; close: () => void; chip: RefObject<HTMLButtonElement | null> }) {
  const box = useRef<HTMLDivElement>(null);
  useDismissOutsideChip(box, close);
  useLayoutEffect(() => {
    const place = () => {
      const el = box.current;
      const at = chip.current?.getBoundingClientRect();
      if (!el || !at) return;
      const p = connPanelPlace(at, { width: el.offsetWidth, height: el.scrollHeight }, { width: window.innerWidth, height: window.innerHeight });
      el.style.left = `${p.left}px`;
      el.style.top = `${p.top}px`;
      el.style.maxHeight = `${p.maxHeight}px`;
    };
    place();
    window.addEventListener('resize', place);
    return () => window.removeEventListener('resize', place);
  }, [chip]);
  return (
    <div ref={box} className="term-conn-panel" data-conn-panel role="dialog" aria-label={connPanelHeading(info)}>
      <div className="term-conn-head">{connPanelHeading(info)}</div>
      <dl className="term-conn-rows">
        {connPanelRows(info).map(([label, value, raw]) => (
          <div key={label} className="term-conn-row">
            <dt>{label}</dt>
            <dd>
              {value}
              {raw !== undefined && <span className="term-conn-raw">{raw}</span>}
            </dd>
          </div>
        ))}
      </dl>
    </div>
  );
}

export function ConnChip({ tab }: { tab: Tab }) {
  const sessionId = tab.status === 'connected' ? tab.sessionId : undefined;
  const [known, setKnown] = useState<{ sessionId: string; info: ConnInfo | null } | null>(null);
  const [open, setOpen] = useState(false);
  const asked = useRef<string | null>(null);
  const chip = useRef<HTMLButtonElement>(null);
  const close = useCallback(() => setOpen(false), []);

  useEffect(() => {
    if (!sessionId || asked.current === sessionId) return;
    asked.current = sessionId;
    setOpen(false);
    // The answer is the connection's record; it never changes during the session.
    api
      .sshConnInfo(sessionId)
      .then((info) => setKnown({ sessionId, info: info ?? null }))
      .catch(() => setKnown({ sessionId, info: null }));
  }, [sessionId]);

  const info = known && known.sessionId === sessionId ? known.info : null;
  if (!sessionId || !info) return null;
  return (
    <span className="term-conn-chip">
      <button
        ref={chip}
        type="button"
        className={info.post_quantum ? 'term-conn-button term-conn-pq' : 'term-conn-button'}
        data-conn-chip
        title={connChipTitle(info)}
        aria-label={connChipTitle(info)}
        aria-expanded={open}
        onClick={() => setOpen(!open)}
      >
        <ShieldIcon />
        {info.post_quantum && <span className="term-conn-badge">PQ</span>}
      </button>
      {open && <ConnPanel info={info} close={close} chip={chip} />}
    </span>
  );
}
