// The tab bar's chip while tunnels run, with the pop-up that lists them, and the "Тунелі" button
// over a connected terminal.
import { useEffect, useRef, useState } from 'react';
import type { HostRow, Tunnel } from '../../api/records';
import { tr } from '../../i18n/tr';
import { useCatalogue } from '../../stores/catalogue';
import { dialogActions } from '../../stores/dialogs';
import { Button, Spinner } from '../dialogs/controls';
import { useEscapeLayer } from '../dialogs/escapeStack';
import { useTunnelAction } from './TunnelsDialog';
import { useDismissOutside } from '../../terminal/dismiss';
import { startTunnel, stopTunnel } from '../../tunnels/tunnelActions';
import { chipTone, routeText, statusOf, toneOf, tunnelOf, type TunnelStatus } from '../../tunnels/tunnelRules';
import './tunnels.css';

function ChipLine({ tunnel, host, status, onConfigure }: { tunnel: Tunnel; host: HostRow | undefined; status: TunnelStatus; onConfigure: () => void }) {
  const { busy, run } = useTunnelAction();
  const tone = toneOf(status);
  return (
    <div className="tn-chip-line" data-tunnel={tunnel.id}>
      <div className="tn-chip-title">
        <span className={`tn-dot tn-tone-${tone}`} />
        <span className="tn-name">
          {tunnel.name} · {host?.name ?? '?'}
        </span>
      </div>
      <div className="tn-route">{routeText(tunnel, host)}</div>
      {tone === 'login' && (
        <Button size="sm" variant="primary" disabled={busy} onClick={() => void run(() => startTunnel(tunnel))}>
          {tr('Увійти, щоб відновити')}
        </Button>
      )}
      {tone === 'waiting' && <div className="tn-state">{tr("Відновлює з'єднання…")}</div>}
      <div className="tn-chip-actions">
        <Button size="sm" variant="ghost" onClick={onConfigure}>
          {tr('Налаштувати тунелі хоста')}
        </Button>
        <Button size="sm" disabled={busy} onClick={() => void run(() => stopTunnel(tunnel.id))}>
          {tr('Закрити тунель')}
        </Button>
      </div>
    </div>
  );
}

function ChipPopup({ lines, hosts, onClose }: { lines: [Tunnel, TunnelStatus][]; hosts: readonly HostRow[]; onClose: () => void }) {
  useEscapeLayer(onClose);
  const { busy, run } = useTunnelAction();
  const stopAll = () => void run(async () => {
    for (const [t] of lines) await stopTunnel(t.id);
  });
  return (
    <div className="tn-popup" role="dialog" aria-label={tr('Відкриті тунелі')}>
      <p className="tn-note">{tr('Працюють окремо від вкладок — до вимкнення або закриття Zarn')}</p>
      {lines.map(([t, s]) => (
        <ChipLine
          key={t.id}
          tunnel={t}
          status={s}
          host={hosts.find((h) => h.id === t.host_id)}
          onConfigure={() => {
            onClose();
            dialogActions.openTunnels(t.host_id);
          }}
        />
      ))}
      {lines.length > 1 && (
        <Button size="sm" variant="danger" disabled={busy} onClick={stopAll}>
          {tr('Закрити всі тунелі')}
        </Button>
      )}
    </div>
  );
}

export function TunnelsChip() {
  const statusMap = useCatalogue((s) => s.tunnelStatus);
  const rows = useCatalogue((s) => s.tunnels);
  const hosts = useCatalogue((s) => s.hosts);
  const [open, setOpen] = useState(false);
  const root = useRef<HTMLDivElement>(null);
  const statuses = Object.values(statusMap).map(statusOf);
  const count = statuses.length;
  useEffect(() => {
    if (count === 0) setOpen(false);
  }, [count]);
  useDismissOutside(open, { inside: () => root.current, close: () => setOpen(false), capture: true });
  if (count === 0) return null;
  const { tone, title } = chipTone(statuses);
  const byId = new Map(rows.map((r) => [String(r.id), tunnelOf(r)]));
  const lines = statuses.flatMap((s): [Tunnel, TunnelStatus][] => {
    const t = byId.get(s.tunnel_id);
    return t ? [[t, s]] : [];
  });
  return (
    <div className="tn-chip-root" ref={root}>
      <button type="button" className={`strip-button tn-chip tn-tone-${tone}`} title={title} aria-expanded={open} onClick={() => setOpen((o) => !o)}>
        {tone === 'waiting' && <Spinner />}
        {tr('Тунелі: {0}', count)}
      </button>
      {open && <ChipPopup lines={lines} hosts={hosts} onClose={() => setOpen(false)} />}
    </div>
  );
}

/** The floating button of a connected terminal: the host's tunnels, with how many run. */
export function TunnelsPaneButton({ hostId }: { hostId: string }) {
  const running = useCatalogue((s) => Object.values(s.tunnelStatus).filter((st) => st.host_id === hostId).length);
  return (
    <button type="button" className="pane-float-button" title={tr('Тунелі до сервісів на сервері')} data-tunnels-button={hostId} onClick={() => dialogActions.openTunnels(hostId)}>
      {tr('Тунелі')}
      {running > 0 && <span className="tn-count">{running}</span>}
    </button>
  );
}
