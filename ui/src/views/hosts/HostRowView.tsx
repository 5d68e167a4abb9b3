// One host in the list: avatar with the live badge, name and indicators, address line, tags,
// hover buttons and the host menu.
import { memo, useCallback, useState, type MouseEvent, type PointerEvent, type ReactNode } from 'react';
import { agentDisplayName } from '../../agents/agents';
import { deleteHost } from '../../hosts/actions';
import { addressLine, LIVE_TEXTS, liveInfo, routeChip, type LiveInfo } from '../../hosts/hostLabels';
import { osOf } from '../../hosts/osKeys';
import { takeDragEnded, tagFilterStore, useDrag, useTagFilter } from '../../hosts/listState';
import { reachBadge, reachTitle, useReach, type Reach } from '../../hosts/reach';
import { tr } from '../../i18n/tr';
import type { HostRow } from '../../api/records';
import { hostCertWarning, useHostCert } from '../../keys/hostCerts';
import { nowSeconds } from '../../keys/keyLabels';
import { catalogueActions, useCatalogue } from '../../stores/catalogue';
import { dialogActions } from '../../stores/dialogs';
import { tabActions, useTabs } from '../../stores/tabStore';
import { hostAgent } from '../../stores/tabs';
import { ProdBadge } from '../dialogs/controls';
import { TrashIcon } from '../dialogs/icons';
import { ReminderKey } from '../reminders/RemindersView';
import { pressHostRow } from './drag';
import { OsIcon } from './OsIcon';
import { HostMenu, opensWithAgent } from './HostMenu';

const AUTH_MARKS: Record<string, [string, string]> = {
  password: ['✱', 'Пароль'],
  key: ['⚷', 'Приватний ключ'],
  agent: ['⚇', 'SSH-агент'],
};

const stop = (e: { stopPropagation: () => void }) => e.stopPropagation();
// Presses, clicks and double clicks on the row's own controls stay there.
const own = { onPointerDown: stop, onMouseDown: stop, onClick: stop, onDoubleClick: stop, onContextMenu: stop };

function initials(name: string): string {
  return [...name.trim()].slice(0, 2).join('').toUpperCase();
}

function liveTitle(live: LiveInfo): string {
  let t = tr(LIVE_TEXTS[live.state]);
  if (live.tabs > 1) t += ` · ${tr('вкладок: {0}', live.tabs)}`;
  return `${t}\n${tr('Натисніть, щоб перейти до вкладки')}`;
}

function LiveBadge({ live }: { live: LiveInfo }) {
  return (
    <span
      className={`hr-live hr-live-${live.state}`}
      title={liveTitle(live)}
      {...own}
      onClick={(e) => {
        e.stopPropagation();
        tabActions.setActive(live.goTo);
      }}
    >
      {live.state === 'reconnecting' ? '↻' : (live.count ?? '')}
    </span>
  );
}

function CertBadge({ hostId }: { hostId: string }) {
  const cert = useHostCert(hostId);
  const title = hostCertWarning(cert, nowSeconds());
  if (!cert || !title) return null;
  return (
    <span className={`hr-icon hr-cert hr-cert-${cert.state}`} title={title} data-cert-state={cert.state}>
      ⚠
    </span>
  );
}

function RouteChipView({ host }: { host: HostRow }) {
  const hosts = useCatalogue((s) => s.hosts);
  const chip = routeChip(host, hosts);
  if (!chip) return null;
  if (chip.kind === 'jump') return <span className="hr-chip" title={tr('Підключення через «{0}»', chip.name)}>↪ {chip.name}</span>;
  if (chip.kind === 'command') {
    return (
      <span className="hr-chip" title={tr('Підключення через команду: {0}', chip.command)}>
        {chip.program || tr('команда')}
      </span>
    );
  }
  return (
    <span className="hr-chip" title={tr('Підключення через проксі {0}:{1}', chip.host, chip.port)}>
      {chip.kind === 'http' ? 'HTTP' : 'SOCKS'}
    </span>
  );
}

function ReachBadge({ reach }: { reach: Reach }) {
  const badge = reachBadge(reach);
  return <span className={`hr-reach hr-reach-${badge.tone}`}>{badge.text}</span>;
}

function Tags({ tags }: { tags: readonly string[] }) {
  const active = useTagFilter((s) => s.active);
  if (tags.length === 0) return null;
  const rest = tags.slice(4);
  return (
    <div className="hr-line3">
      {tags.slice(0, 4).map((t) => {
        const on = active.includes(t);
        return (
          <button
            key={t}
            type="button"
            className="hr-tag"
            title={on ? tr('Прибрати фільтр') : tr('Лише хости з тегом «{0}»', t)}
            {...own}
            onClick={(e) => {
              e.stopPropagation();
              tagFilterStore.getState().toggle(t);
            }}
          >
            #{t}
          </button>
        );
      })}
      {rest.length > 0 && (
        <span className="hr-tag" title={rest.map((t) => `#${t}`).join(' ')}>
          +{rest.length}
        </span>
      )}
    </div>
  );
}

function Tool({ label, onClick, children }: { label: string; onClick: () => void; children: ReactNode }) {
  return (
    <button
      type="button"
      className="hs-tool"
      title={label}
      aria-label={label}
      {...own}
      onClick={(e) => {
        e.stopPropagation();
        onClick();
      }}
    >
      {children}
    </button>
  );
}

export const HostRowView = memo(function HostRowView({ host, editable }: { host: HostRow; editable: boolean }) {
  const tabs = useTabs((s) => s.tabs);
  const activeTabId = useTabs((s) => s.activeTabId);
  const selected = useCatalogue((s) => s.selectedHostId === host.id);
  const tunnelRuns = useCatalogue((s) => s.tunnels.some((t) => t.host_id === host.id && s.tunnelStatus[String(t.id)] !== undefined));
  const dragged = useDrag((s) => s.host?.id === host.id);
  const edge = useDrag((s) => (s.overHost?.id === host.id ? (s.overHost.after ? 'after' : 'before') : null));
  const [menu, setMenu] = useState<{ x: number; y: number } | null>(null);
  const closeMenu = useCallback(() => setMenu(null), []);
  const live = liveInfo(tabs, activeTabId, host.id);
  const agent = hostAgent(host);
  const withAgent = opensWithAgent(host);
  const line = addressLine(host);
  const os = osOf(host);
  const tags = Array.isArray(host.tags) ? host.tags : [];
  // A connected tab says more about the host than a port check.
  const checked = useReach(host);
  const reach = checked && live?.state !== 'live' && line.kind !== 'serial' ? checked : undefined;

  let tip = tr('Подвійний клік — підключитися');
  if (agent) {
    tip = withAgent
      ? tr('Подвійний клік — підключитися з агентом. Права кнопка — інші варіанти')
      : tr('Подвійний клік — підключитися без агента. Права кнопка — інші варіанти');
  }
  if (reach) tip += `\n${reachTitle(reach, host.port)}`;
  let cls = 'host-row';
  if (selected) cls += ' host-row-selected';
  if (dragged) cls += ' host-row-dragged';
  if (edge) cls += ` host-row-drop-${edge}`;

  const onPointerDown = (e: PointerEvent) => {
    if (e.button === 0 && editable) pressHostRow(host, e.clientX, e.clientY);
  };
  const onClick = () => {
    if (takeDragEnded()) return;
    catalogueActions.selectHost(host.id);
  };
  const onContextMenu = (e: MouseEvent) => {
    e.preventDefault();
    catalogueActions.selectHost(host.id);
    setMenu({ x: e.clientX, y: e.clientY });
  };
  return (
    <div
      className={cls}
      data-host-id={host.id}
      title={tip}
      onPointerDown={onPointerDown}
      onClick={onClick}
      onDoubleClick={() => tabActions.openHostTab(host.id, agent ? { agent: withAgent } : {})}
      onContextMenu={onContextMenu}
    >
      <div className="hr-avatar" style={{ background: host.color }}>
        {os ? (
          <span className="hr-os" data-os={os.key} aria-label={os.name} title={tr('Система: {0} — визначено під час підключення', os.name)}>
            <OsIcon family={os.family} />
          </span>
        ) : (
          initials(host.name)
        )}
        {live && <LiveBadge live={live} />}
      </div>
      <div className="hr-body">
        <div className="hr-line1">
          <span className="hr-name">{host.name}</span>
          {host.prod === true && <ProdBadge />}
          {agent && <span className="hr-ai" title={tr('AI-агент: {0}', agentDisplayName(agent))}>✦</span>}
          {tunnelRuns && <span className="hr-icon" title={tr('Тунель відкрито')}>⇄</span>}
          <ReminderKey hostId={host.id} />
          <CertBadge hostId={host.id} />
          {host.sftp_only === true && <span className="hr-icon" title={tr('Лише файли (SFTP), без терміналу')}>▤</span>}
          {host.agent_forward === true && <span className="hr-icon" title={tr('Пересилає SSH-агент на сервер')}>⚇→</span>}
          <RouteChipView host={host} />
        </div>
        <div className="hr-line2">
          {line.kind === 'ssh' && (
            <span className="hr-icon" title={tr(AUTH_MARKS[line.auth]?.[1] ?? 'Пароль')}>
              {AUTH_MARKS[line.auth]?.[0] ?? '✱'}
            </span>
          )}
          <span
            className="hr-addr"
            title={
              line.kind === 'serial'
                ? tr('Serial-порт — лише на цьому ПК, не синхронізується')
                : line.kind === 'telnet'
                  ? tr('Telnet — без шифрування')
                  : undefined
            }
          >
            {line.text}
          </span>
          {reach && <ReachBadge reach={reach} />}
        </div>
        <Tags tags={tags} />
      </div>
      <div className="hr-tools">
        {host.kind === 'ssh' && (
          <Tool label={tr('Тунелі')} onClick={() => dialogActions.openTunnels(host.id)}>
            ⇄
          </Tool>
        )}
        {editable && (
          <>
            <Tool label={tr('Редагувати')} onClick={() => dialogActions.openHostDialog(host)}>
              ✎
            </Tool>
            <Tool label={tr('Видалити')} onClick={() => void deleteHost(host)}>
              <TrashIcon />
            </Tool>
          </>
        )}
      </div>
      {menu && <HostMenu host={host} x={menu.x} y={menu.y} editable={editable} onClose={closeMenu} />}
    </div>
  );
});
