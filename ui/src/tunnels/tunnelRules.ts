// What the tunnel views show of a saved tunnel and its status: the typed records read from the
// back end's rows, the route text, the tone of a row and of the chip, the address to copy.
import type { HostRow, Tunnel, TunnelKind, TunnelRow } from '../api/records';
import { tr } from '../i18n/tr';

/** A running tunnel as `tunnel_status` reports it. */
export type TunnelStatus = {
  tunnel_id: string;
  host_id: string;
  local_port: number;
  /** "up", "reconnecting" or "needs_login". */
  link: string;
  waiting: boolean;
  connections: number;
  last_error: string | null;
};

export type TunnelTone = 'login' | 'waiting' | 'running' | 'idle';

const text = (v: unknown, fallback = '') => (typeof v === 'string' ? v : fallback);
const int = (v: unknown) => (typeof v === 'number' && Number.isFinite(v) ? v : 0);

/** A kind the views do not know, or none, counts as local. */
export function kindOf(v: unknown): TunnelKind {
  return v === 'remote' || v === 'dynamic' ? v : 'local';
}

export function tunnelOf(row: TunnelRow): Tunnel {
  return {
    id: text(row.id),
    host_id: text(row.host_id),
    name: text(row.name),
    local_port: int(row.local_port),
    remote_host: text(row.remote_host),
    remote_port: int(row.remote_port),
    auto_start: row.auto_start === true,
    kind: kindOf(row.kind),
    local_host: text(row.local_host, 'localhost'),
  };
}

export function statusOf(row: Record<string, unknown>): TunnelStatus {
  return {
    tunnel_id: text(row.tunnel_id),
    host_id: text(row.host_id),
    local_port: int(row.local_port),
    link: text(row.link, 'reconnecting'),
    waiting: row.waiting === true,
    connections: int(row.connections),
    last_error: typeof row.last_error === 'string' && row.last_error !== '' ? row.last_error : null,
  };
}

/** From side, an arrow, to side; each side an address and a port. */
export function routeText(t: Tunnel, host: Pick<HostRow, 'name'> | undefined): string {
  const hostName = host?.name ?? '?';
  if (t.kind === 'remote') return `${hostName}:${t.remote_port} → ${t.local_host || 'localhost'}:${t.local_port}`;
  if (t.kind === 'dynamic') return `127.0.0.1:${t.local_port} → ${tr('будь-яка адреса через {0}', hostName)}`;
  return `localhost:${t.local_port} → ${t.remote_host}:${t.remote_port}`;
}

/** The address on this computer that a program connects to; a remote tunnel has none here. */
export function localAddress(t: Tunnel): string | null {
  if (t.kind === 'remote') return null;
  return `${t.kind === 'dynamic' ? '127.0.0.1' : 'localhost'}:${t.local_port}`;
}

export function toneOf(status: TunnelStatus | undefined): TunnelTone {
  if (!status) return 'idle';
  if (status.link === 'needs_login') return 'login';
  return status.waiting ? 'waiting' : 'running';
}

/** The chip's look over every running tunnel: the worst of them decides. */
export function chipTone(statuses: readonly TunnelStatus[]): { tone: Exclude<TunnelTone, 'idle'>; title: string } {
  if (statuses.some((s) => s.link === 'needs_login')) return { tone: 'login', title: tr('Тунель чекає на вхід') };
  if (statuses.some((s) => s.waiting)) return { tone: 'waiting', title: tr("Тунель відновлює з'єднання") };
  return { tone: 'running', title: tr('Відкриті тунелі') };
}
