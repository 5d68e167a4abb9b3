// The tunnels of one host: a row per tunnel with its switch, route and state, and the editor in
// place of the row being edited (or after the rows for a new tunnel).
import { useEffect, useMemo, useRef, useState } from 'react';
import { api } from '../../api/api';
import type { HostRow, Tunnel } from '../../api/records';
import { canEdit, teamIdOf, teamsView } from '../../hosts/sections';
import { tr } from '../../i18n/tr';
import { catalogueActions, useCatalogue } from '../../stores/catalogue';
import { dialogActions, useDialogs } from '../../stores/dialogs';
import { writeClipboardText } from '../../terminal/clipboard';
import { Button, IconButton, Spinner } from '../dialogs/controls';
import { DialogFrame } from '../dialogs/DialogFrame';
import { CheckIcon, CopyIcon, CrossIcon, PencilIcon } from '../dialogs/icons';
import { startTunnel, stopTunnel } from '../../tunnels/tunnelActions';
import { TunnelEditor } from './TunnelEditor';
import { localAddress, routeText, statusOf, toneOf, tunnelOf, type TunnelStatus } from '../../tunnels/tunnelRules';
import './tunnels.css';

const COPIED_MS = 1200;
const NEW = '';
const ignore = () => undefined;

/** Runs one start or stop at a time; `busy` while it runs. */
export function useTunnelAction() {
  const [busy, setBusy] = useState(false);
  const run = async (action: () => Promise<unknown>) => {
    setBusy(true);
    try {
      await action();
    } finally {
      setBusy(false);
    }
  };
  return { busy, run };
}


function CopyButton({ address }: { address: string }) {
  const [copied, setCopied] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  useEffect(() => () => clearTimeout(timer.current), []);
  const copy = () => {
    writeClipboardText(address)
      .then(() => {
        setCopied(true);
        clearTimeout(timer.current);
        timer.current = setTimeout(() => setCopied(false), COPIED_MS);
      })
      .catch(ignore);
  };
  return (
    <IconButton label={tr('Копіювати адресу {0}', address)} onClick={copy}>
      {copied ? <CheckIcon /> : <CopyIcon />}
    </IconButton>
  );
}

async function deleteTunnel(t: Tunnel): Promise<void> {
  const yes = await dialogActions.ask('confirm', { title: tr('Видалити тунель?'), message: t.name, confirmLabel: tr('Видалити'), danger: true });
  if (!yes) return;
  await api.deleteTunnel(t.id).catch(ignore);
  await catalogueActions.loadTunnels().catch(ignore);
  await catalogueActions.refreshTunnelStatus();
}

function StateLine({ tunnel, status, onLogin, busy }: { tunnel: Tunnel; status: TunnelStatus; onLogin: () => void; busy: boolean }) {
  if (status.link === 'needs_login') {
    return (
      <div className="tn-state">
        <span>{tr("Зв'язок втрачено, а перепідключитися без вас не вийшло (пароль або код 2FA) — порт відкритий і чекає")}</span>
        <Button size="sm" variant="primary" disabled={busy} onClick={onLogin}>
          {tr('Увійти')}
        </Button>
      </div>
    );
  }
  if (status.waiting) {
    return (
      <div className="tn-state">
        <Spinner />
        <span>
          {tunnel.kind === 'remote'
            ? tr('Сервер ще не відкрив порт — Zarn повторює запит')
            : tr("Зв'язок із хостом відновлюється — порт відкритий, нові з'єднання чекають")}
        </span>
      </div>
    );
  }
  if (status.last_error) return <div className="tn-state">{tr(status.last_error)}</div>;
  return null;
}

function TunnelLine({ tunnel, host, status, editable, onEdit }: { tunnel: Tunnel; host: HostRow; status: TunnelStatus | undefined; editable: boolean; onEdit: () => void }) {
  const { busy, run } = useTunnelAction();
  const running = status !== undefined;
  const address = localAddress(tunnel);
  const start = () => void run(() => startTunnel(tunnel));
  let route = routeText(tunnel, host);
  if (status && !status.waiting) route += ` · ${tr("з'єднань: {0}", status.connections)}`;
  return (
    <div className={`tn-line tn-tone-${toneOf(status)}`} data-tunnel={tunnel.id}>
      <label className="tn-switch" title={running ? tr('Закрити тунель') : tr('Відкрити тунель')}>
        <input
          type="checkbox"
          role="switch"
          aria-label={running ? tr('Закрити тунель') : tr('Відкрити тунель')}
          checked={running}
          disabled={busy}
          onChange={() => void run(() => (running ? stopTunnel(tunnel.id) : startTunnel(tunnel)))}
        />
        {busy && <Spinner />}
      </label>
      <div className="tn-body">
        <div className="tn-head">
          <span className="tn-name">{tunnel.name}</span>
          {tunnel.kind === 'remote' && <span className="tn-badge">{tr('на сервер')}</span>}
          {tunnel.kind === 'dynamic' && <span className="tn-badge">SOCKS</span>}
          {tunnel.auto_start && <span className="tn-badge">{tr('авто')}</span>}
        </div>
        <div className="tn-route">{route}</div>
        {status && <StateLine tunnel={tunnel} status={status} busy={busy} onLogin={start} />}
      </div>
      <div className="tn-tools">
        {address !== null && <CopyButton address={address} />}
        {editable && (
          <>
            <IconButton label={tr('Редагувати')} disabled={running} onClick={onEdit}>
              <PencilIcon />
            </IconButton>
            <IconButton label={tr('Видалити')} onClick={() => void deleteTunnel(tunnel)}>
              <CrossIcon />
            </IconButton>
          </>
        )}
      </div>
    </div>
  );
}

export function TunnelsDialog({ host, onClose }: { host: HostRow; onClose: () => void }) {
  const rows = useCatalogue((s) => s.tunnels);
  const statusMap = useCatalogue((s) => s.tunnelStatus);
  const tunnels = useMemo(() => rows.map(tunnelOf).filter((t) => t.host_id === host.id), [rows, host.id]);
  const editable = canEdit(teamIdOf(host), teamsView());
  // The id of the tunnel in the editor, NEW for a new one, null with the editor closed.
  const [editing, setEditing] = useState<string | null>(() => (editable && tunnels.length === 0 ? NEW : null));
  const close = () => setEditing(null);
  return (
    <DialogFrame
      title={tr('Тунелі · {0}', host.name)}
      width={620}
      onClose={onClose}
      footer={
        <Button variant="primary" onClick={onClose}>
          {tr('Готово')}
        </Button>
      }
    >
      <div className="tn-dialog" data-tunnels-for={host.id}>
        <p className="tn-intro">
          {tr(
            "Тунель відкриває сервіс із сервера на вашому ПК, сервіс ПК — на сервері, або робить із сервера SOCKS-проксі для браузера. На ПК порт доступний лише з цього комп'ютера.",
          )}{' '}
          {tr("Тунель має власне з'єднання: термінал можна закрити — тунель працюватиме, доки ви його не вимкнете або не закриєте Zarn.")}
        </p>
        {tunnels.map((t) => {
          const raw = statusMap[t.id];
          return editing === t.id ? (
            <TunnelEditor key={t.id} host={host} tunnel={t} onDone={close} />
          ) : (
            <TunnelLine key={t.id} tunnel={t} host={host} status={raw ? statusOf(raw) : undefined} editable={editable} onEdit={() => setEditing(t.id)} />
          );
        })}
        {editable ? (
          editing === NEW ? (
            <TunnelEditor host={host} tunnel={null} onDone={close} />
          ) : (
            <div>
              <Button onClick={() => setEditing(NEW)}>{tr('Новий тунель')}</Button>
            </div>
          )
        ) : (
          <p className="tn-note">
            {tunnels.length > 0
              ? tr('Ваша роль у команді — «Лише підключення»: тунелі можна відкривати й закривати, але не змінювати.')
              : tr('Тунелів для цього хоста немає. Ваша роль у команді — «Лише підключення»: додати тунель може учасник, адмін або власник.')}
          </p>
        )}
      </div>
    </DialogFrame>
  );
}

export function TunnelsDialogHost() {
  const hostId = useDialogs((s) => s.tunnelsFor);
  const host = useCatalogue((s) => (hostId === null ? undefined : s.hosts.find((h) => h.id === hostId)));
  if (!host) return null;
  return <TunnelsDialog key={host.id} host={host} onClose={() => dialogActions.openTunnels(null)} />;
}
