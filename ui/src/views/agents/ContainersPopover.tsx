// The "Контейнери" button of a connected SSH terminal and its pop-up: the containers and pods
// the server runs, found on the tab's session, each a click away from a tab inside it.
import { useEffect, useRef, useState } from 'react';
import {
  containerListOf,
  containerMatches,
  containerTarget,
  engineErrorText,
  engineHeading,
  kubeErrorText,
  podMatches,
  podTarget,
  searchKey,
  type ContainerList,
} from '../../agents/containers';
import { api } from '../../api/api';
import { errorText } from '../../api/errors';
import { tr } from '../../i18n/tr';
import { tabActions } from '../../stores/tabStore';
import type { ContainerRef } from '../../stores/tabs';
import { useDismissOutside } from '../../terminal/dismiss';
import { IconButton, Spinner } from '../dialogs/controls';
import { useEscapeLayer } from '../dialogs/escapeStack';
import { CrossIcon } from '../dialogs/icons';
import './agents.css';

function RefreshIcon() {
  return (
    <svg width={14} height={14} viewBox="0 0 16 16" fill="none" stroke="currentColor" strokeWidth="1.5" strokeLinecap="round" strokeLinejoin="round" aria-hidden="true">
      <path d="M13 8a5 5 0 11-1.5-3.5M13 2.5v3h-3" />
    </svg>
  );
}

interface PopoverProps {
  hostId: string;
  sessionId: string;
  onClose: () => void;
}

function Sections({ reply, query, openTarget }: { reply: ContainerList; query: string; openTarget: (t: ContainerRef) => void }) {
  const key = searchKey(query);
  if (!reply.engine && !reply.kube) return <p className="ct-empty">{tr('На сервері не знайдено Docker, Podman чи kubectl.')}</p>;
  const engine = reply.engine;
  const containers = reply.containers.filter((c) => containerMatches(c, key));
  const pods = reply.pods.filter((p) => podMatches(p, key));
  return (
    <>
      {engine && (
        <section className="ct-section" data-engine={engine}>
          <h4 className="ct-heading">{engineHeading(engine)}</h4>
          {reply.engine_error !== null && (
            <p className="ct-warn" title={reply.engine_error}>
              {engineErrorText(reply.engine_error, engineHeading(engine))}
            </p>
          )}
          {reply.engine_error === null && reply.containers.length === 0 && <p className="ct-empty">{tr('Запущених контейнерів немає.')}</p>}
          {containers.map((c) => (
            <button
              key={`${c.id}:${c.name}`}
              type="button"
              className="ct-row"
              title={tr('Відкрити вкладку всередині «{0}»', c.name)}
              data-container={c.name}
              onClick={() => openTarget(containerTarget(engine, c))}
            >
              <span className="ct-name">{c.name}</span>
              <span className="ct-image">{c.image}</span>
              <span className="ct-status">{c.status}</span>
            </button>
          ))}
        </section>
      )}
      {reply.kube && (
        <section className="ct-section" data-engine="kubectl">
          <h4 className="ct-heading">Kubernetes</h4>
          {reply.kube_error !== null && (
            <p className="ct-warn" title={reply.kube_error}>
              {kubeErrorText(reply.kube_error)}
            </p>
          )}
          {reply.kube_error === null && reply.pods.length === 0 && <p className="ct-empty">{tr('Подів немає.')}</p>}
          {pods.map((p) => (
            <div key={`${p.namespace}/${p.name}`} className="ct-pod" data-pod={p.name}>
              <button type="button" className="ct-row" title={tr('Відкрити вкладку всередині «{0}»', p.name)} onClick={() => openTarget(podTarget(p))}>
                <span className="ct-chip">{p.namespace}</span>
                <span className="ct-name">{p.name}</span>
                <span className={p.phase === 'Running' ? 'ct-status ct-running' : 'ct-status'}>{p.phase}</span>
              </button>
              {p.containers.length > 1 && (
                <div className="ct-pod-containers">
                  {p.containers.map((c) => (
                    <button key={c} type="button" className="ct-small" title={tr('Контейнер «{0}» у поді', c)} onClick={() => openTarget(podTarget(p, c))}>
                      {c}
                    </button>
                  ))}
                </div>
              )}
            </div>
          ))}
        </section>
      )}
    </>
  );
}

function ContainersPopover({ hostId, sessionId, onClose }: PopoverProps) {
  const [reply, setReply] = useState<ContainerList | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [loading, setLoading] = useState(true);
  const [query, setQuery] = useState('');
  const [round, setRound] = useState(0);
  useEscapeLayer(onClose);
  useEffect(() => {
    let live = true;
    setLoading(true);
    api
      .containersList(sessionId)
      .then((r) => {
        if (!live) return;
        setReply(containerListOf(r));
        setError(null);
      })
      .catch((e) => live && setError(errorText(e)))
      .finally(() => live && setLoading(false));
    return () => {
      live = false;
    };
  }, [sessionId, round]);
  const openTarget = (target: ContainerRef) => {
    onClose();
    tabActions.openHostTab(hostId, { container: target });
  };
  return (
    <div className="ct-popover" role="dialog" aria-label={tr('Контейнери')}>
      <div className="ct-head">
        <input
          className="z-field ct-search"
          autoFocus
          spellCheck={false}
          value={query}
          placeholder={tr('Пошук контейнера чи пода')}
          aria-label={tr('Пошук контейнера чи пода')}
          onChange={(e) => setQuery(e.target.value)}
        />
        <IconButton label={tr('Оновити')} className={loading ? 'z-spin' : undefined} disabled={loading} onClick={() => setRound((n) => n + 1)}>
          <RefreshIcon />
        </IconButton>
        <IconButton label={tr('Закрити')} onClick={onClose}>
          <CrossIcon />
        </IconButton>
      </div>
      <div className="ct-body">
        {loading && !reply && !error && (
          <p className="ct-loading">
            <Spinner />
            {tr('Шукаю Docker, Podman і kubectl на сервері…')}
          </p>
        )}
        {error !== null && (
          <p className="ct-error" role="alert">
            {error}
          </p>
        )}
        {reply && <Sections reply={reply} query={query} openTarget={openTarget} />}
      </div>
    </div>
  );
}

/** The floating toolbar's button of a connected SSH tab that is not inside a container. */
export function ContainersButton({ hostId, sessionId }: { hostId: string; sessionId: string }) {
  const [open, setOpen] = useState(false);
  const root = useRef<HTMLDivElement>(null);
  useDismissOutside(open, { inside: () => root.current, close: () => setOpen(false), capture: true });
  return (
    <div className="ct-root" ref={root}>
      <button
        type="button"
        className="pane-float-button"
        title={tr('Docker / Kubernetes на сервері: зайти в контейнер в один клік')}
        aria-expanded={open}
        data-containers-button={hostId}
        onClick={() => setOpen((o) => !o)}
      >
        {tr('Контейнери')}
      </button>
      {open && <ContainersPopover hostId={hostId} sessionId={sessionId} onClose={() => setOpen(false)} />}
    </div>
  );
}
