// One line of the audit views: time, who, what, the item's chip and the changed fields.
import type { ReactNode } from 'react';
import type { AuditEventView, TeamViewRow } from '../../../api/records';
import { tr, UI_LOCALE } from '../../../i18n/tr';
import { BracesIcon, FolderIcon, NetworkIcon, NoteIcon, ScrollIcon, SwapIcon, TerminalIcon } from '../../dialogs/icons';
import { auditDescription, auditFields, auditTimeText } from './audit';

const KIND_ICONS: Readonly<Record<string, () => ReactNode>> = {
  host: TerminalIcon,
  group: FolderIcon,
  snippet: ScrollIcon,
  tunnel: SwapIcon,
  note: NoteIcon,
  variable: BracesIcon,
};

export function AuditEventRow({ e, team, compact }: { e: AuditEventView; team: TeamViewRow; compact: boolean }) {
  const member = e.actor === '' ? undefined : team.members.find((m) => m.email === e.actor);
  const info = e.info !== null && typeof e.info === 'object' && !Array.isArray(e.info) ? (e.info as Record<string, unknown>) : {};
  const clientAt = typeof info.client_at === 'number' ? info.client_at : null;
  const hostEvent = e.action.startsWith('host.') || e.action.startsWith('secret.');
  const chip = e.name !== undefined && (e.item_id !== undefined || e.action.startsWith('team.')) && !(compact && hostEvent);
  const Icon = KIND_ICONS[e.kind ?? ''];
  const fields = e.action === 'item.update' && e.fields !== undefined && e.fields.length > 0 ? auditFields(e.fields) : [];
  return (
    <div className="audit-row" data-audit={e.action}>
      <span className="audit-time" title={new Date(e.at * 1000).toLocaleString(UI_LOCALE)}>
        {new Date(e.at * 1000).toLocaleTimeString(UI_LOCALE, { hour: '2-digit', minute: '2-digit' })}
      </span>
      {e.actor === '' ? (
        <span className="audit-actor audit-muted">
          <NetworkIcon /> {tr('Zarn (автоматично)')}
        </span>
      ) : (
        <span className="audit-actor" title={e.actor}>
          {member?.name ? member.name : e.actor}
        </span>
      )}
      <span className="audit-what"> · {auditDescription(e)}</span>
      {chip && (
        <span className="audit-chip" title={e.current_name ? tr('Опис цієї зміни зашифровано ключем команди, якого у вас немає (ви приєдналися пізніше), — показано поточну назву') : undefined}>
          {Icon && <Icon />}
          {e.name}
          {e.addr !== undefined && <span className="audit-faint"> {e.addr}</span>}
          {e.current_name && '*'}
        </span>
      )}
      {e.unreadable && <span className="audit-muted">{tr('(запису вже немає, а опис зашифровано ключем, якого у вас немає)')}</span>}
      {(e.ip !== undefined || clientAt !== null) && (
        <span className="audit-faint">
          {e.ip !== undefined && <span title={tr("IP-адреса, з якої Zarn цієї людини звернувся до сервера Zarn (не обов'язково та, яку бачить ваш сервер)")}>{e.ip} </span>}
          {clientAt !== null && <span title={tr('Zarn був без мережі й надіслав подію пізніше — час за годинником ПК')}>· {tr('за годинником ПК: {0}', auditTimeText(clientAt))}</span>}
        </span>
      )}
      {fields.length > 0 && (
        <span className="audit-fields">
          {tr('змінено')}:
          {fields.map((f) => (
            <span key={f.field} className={f.warn ? 'audit-field audit-field-warn' : 'audit-field'}>
              {f.text}
            </span>
          ))}
        </span>
      )}
    </div>
  );
}
