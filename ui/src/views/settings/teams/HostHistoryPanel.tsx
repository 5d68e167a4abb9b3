// The host dialog's "Історія" tab: the audit events of one team host, compact, no filters.
import type { TeamViewRow } from '../../../api/records';
import { tr } from '../../../i18n/tr';
import { clock } from '../../../timers/clock';
import { Button, Spinner } from '../../dialogs/controls';
import { auditDays } from './audit';
import { AuditEventRow } from './AuditEventRow';
import { useAuditPages } from './useAuditPages';
import './audit.css';

export function HostHistoryPanel({ team, hostId }: { team: TeamViewRow; hostId: string }) {
  const { events, more, loading, error, loadMore } = useAuditPages(team.id, hostId);
  const days = auditDays(events, Math.floor(clock.now() / 1000), true);
  return (
    <div className="audit-body audit-compact" data-testid="host-history">
      <p className="audit-intro">{tr('Хто змінював цей хост, підключався до нього й показував чи вставляв його пароль. Повний журнал команди — Налаштування → Команди.')}</p>
      {error !== null && (
        <div className="audit-error" role="alert">
          {error}
        </div>
      )}
      {!loading && error === null && events.length === 0 && <p className="audit-empty">{tr('Подій ще немає.')}</p>}
      {days.map((day, i) => (
        <section key={`${day.key}-${i}`} className="audit-day">
          <h3 className="audit-day-title">{day.title}</h3>
          {day.events.map((e) => (
            <AuditEventRow key={e.id} e={e} team={team} compact />
          ))}
        </section>
      ))}
      {loading && <Spinner progress />}
      {more && !loading && (
        <Button size="sm" onClick={loadMore}>
          {tr('Завантажити ще')}
        </Button>
      )}
    </div>
  );
}
