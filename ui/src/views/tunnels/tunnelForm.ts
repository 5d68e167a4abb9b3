// The tunnel editor's form without the widgets: its fields from a saved tunnel, what a change of
// kind or a preset does to them, when it may be saved, and the record a save sends.
import { tr } from '../../i18n/tr';
import type { Tunnel, TunnelKind } from '../../api/records';

export interface TunnelForm {
  kind: TunnelKind;
  name: string;
  /** "Порт на сервері". */
  serverPort: string;
  /** The port on this computer: "Порт у вас" (local, dynamic) or "Порт на ПК" (remote). */
  localPort: string;
  /** Local: the address on the server's side. */
  serverHost: string;
  /** Remote: the service's address on this computer's side. */
  pcHost: string;
  /** Remote: other machines may reach the server's port, not only the server itself. */
  others: boolean;
  autoStart: boolean;
  /** The extra fields are unfolded. */
  extras: boolean;
}

export const SOCKS_PORT = 1080;

/** Name and server port; the local port is the same, or 8000 higher below 1024. */
export const PRESETS: readonly (readonly [string, number])[] = [
  ['PostgreSQL', 5432],
  ['MySQL / MariaDB', 3306],
  ['Redis', 6379],
  ['MongoDB', 27017],
  ['n8n', 5678],
  ['HTTP', 80],
];

const LOOPBACK = new Set(['localhost', '127.0.0.1']);
const portText = (n: number) => (n > 0 ? String(n) : '');

export function emptyForm(): TunnelForm {
  return { kind: 'local', name: '', serverPort: '', localPort: '', serverHost: '', pcHost: '', others: false, autoStart: false, extras: false };
}

export function formOf(t: Tunnel): TunnelForm {
  const f: TunnelForm = { ...emptyForm(), kind: t.kind, name: t.name, localPort: portText(t.local_port), autoStart: t.auto_start };
  if (t.kind === 'local') {
    f.serverPort = portText(t.remote_port);
    f.serverHost = t.remote_host;
    f.extras = t.remote_host !== 'localhost';
  } else if (t.kind === 'remote') {
    f.serverPort = portText(t.remote_port);
    f.pcHost = t.local_host;
    f.others = !LOOPBACK.has(t.remote_host);
    f.extras = f.others || t.local_host !== 'localhost';
  }
  return f;
}

/** Another kind folds the extra fields; a SOCKS proxy gets its usual port and a name. */
export function withKind(f: TunnelForm, kind: TunnelKind): TunnelForm {
  const next = { ...f, kind, extras: false };
  if (kind === 'dynamic') {
    if (next.localPort === '') next.localPort = String(SOCKS_PORT);
    if (next.name.trim() === '') next.name = tr('SOCKS-проксі');
  }
  return next;
}

export function withPreset(f: TunnelForm, [label, port]: readonly [string, number]): TunnelForm {
  return { ...f, name: label, serverPort: String(port), localPort: String(port < 1024 ? port + 8000 : port) };
}

export const digitsOnly = (v: string) => v.replace(/\D/g, '');

export function canSave(f: TunnelForm): boolean {
  if (f.kind === 'local') return f.serverPort !== '';
  if (f.kind === 'remote') return f.localPort !== '';
  return true;
}

/** The remote tunnel's explanation: what answers where. */
export function remoteLine(f: TunnelForm): string {
  return tr(
    'На сервері {0} відповідатиме сервіс із цього ПК {1}. Порт на сервері — від 1024 (менші потребують root).',
    `localhost:${f.serverPort || f.localPort || '…'}`,
    `${f.pcHost.trim() || 'localhost'}:${f.localPort || '…'}`,
  );
}

export function dynamicLine(f: TunnelForm): string {
  return tr(
    "У браузері або програмі вкажіть проксі SOCKS5: адреса 127.0.0.1, порт {0}. Імена сайтів розв'язує сервер, тож працюють і внутрішні адреси його мережі.",
    f.localPort || SOCKS_PORT,
  );
}

const number = (s: string) => (s === '' ? NaN : Number(s));
const validPort = (n: number) => Number.isInteger(n) && n >= 1 && n <= 65535;

export interface SaveTarget {
  /** The saved tunnel's id; empty for a new one. */
  id: string;
  hostId: string;
  /** The host belongs to a team: its remote tunnels never start by themselves. */
  teamHost: boolean;
}

/** The record `save_tunnel` gets, or the error line when a port is out of range. */
export function saveRecord(f: TunnelForm, target: SaveTarget): { tunnel: Tunnel } | { error: string } {
  const dynamic = f.kind === 'dynamic';
  const local = f.localPort !== '' ? number(f.localPort) : dynamic ? SOCKS_PORT : number(f.serverPort);
  const remote = dynamic ? 0 : f.serverPort !== '' ? number(f.serverPort) : f.kind === 'remote' ? number(f.localPort) : NaN;
  if (!validPort(local) || (!dynamic && !validPort(remote))) return { error: tr('Порт має бути від 1 до 65535') };
  let name = f.name.trim();
  if (name === '') {
    if (dynamic) name = tr('SOCKS-проксі');
    else if (f.kind === 'remote') name = `:${local} → ${tr('сервер')}:${remote}`;
    else name = `:${remote}`;
  }
  let remoteHost = 'localhost';
  if (f.kind === 'remote' && f.others) remoteHost = '0.0.0.0';
  if (f.kind === 'local') remoteHost = f.serverHost.trim() || 'localhost';
  const localHost = f.kind === 'remote' ? f.pcHost.trim() || 'localhost' : 'localhost';
  return {
    tunnel: {
      id: target.id,
      host_id: target.hostId,
      name,
      kind: f.kind,
      local_port: local,
      remote_host: remoteHost,
      remote_port: remote,
      local_host: localHost,
      auto_start: f.autoStart && !(f.kind === 'remote' && target.teamHost),
    },
  };
}
