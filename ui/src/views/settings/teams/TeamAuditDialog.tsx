// A team's whole audit trail: filters by kind, person and text, day groups, paging and the CSV
// export.
import { useMemo, useState } from 'react';
import { api } from '../../../api/api';
import { errorText } from '../../../api/errors';
import { saveFileDialog } from '../../../api/fileDialog';
import type { TeamViewRow } from '../../../api/records';
import { tr, UI_LANG } from '../../../i18n/tr';
import { clock } from '../../../timers/clock';
import { Button, Spinner, TextField } from '../../dialogs/controls';
import { DialogFrame } from '../../dialogs/DialogFrame';
import { ScrollIcon } from '../../dialogs/icons';
import { toast } from '../../dialogs/toast';
import { AUDIT_TYPE_FILTERS, auditDays, auditExportName, auditFilter, auditPersonOptions, type AuditFilter } from './audit';
import { AuditEventRow } from './AuditEventRow';
import { useAuditPages } from './useAuditPages';
import './audit.css';

export function TeamAuditDialog({ team, onClose }: { team: TeamViewRow; onClose: () => void }) {
  const pages = useAuditPages(team.id, null);
  const { events, more, keepDays, loading, error } = pages;
  const [filter, setFilter] = useState<AuditFilter>({ type: 'all', person: '', query: '' });
  const [exporting, setExporting] = useState(false);
  const shown = useMemo(() => auditFilter(events, filter), [events, filter]);
  const persons = useMemo(() => auditPersonOptions(events, team), [events, team]);
  const days = auditDays(shown, Math.floor(clock.now() / 1000), false);

  const exportCsv = async () => {
    const path = await saveFileDialog({ title: tr('Зберегти журнал дій'), defaultPath: auditExportName(clock.now()), filters: [{ name: 'CSV', extensions: ['csv'] }] });
    if (path === null) return;
    setExporting(true);
    try {
      const count = await api.teamAuditExport(team.id, path, UI_LANG);
      toast(tr('Журнал збережено: подій — {0}', count));
    } catch (e) {
      toast(errorText(e), 'error');
    } finally {
      setExporting(false);
    }
  };

  const footer = (
    <>
      <Button disabled={exporting || events.length === 0} onClick={() => void exportCsv()}>
        {exporting && <Spinner />}
        {tr('Зберегти CSV…')}
      </Button>
      <Button variant="primary" onClick={onClose}>
        {tr('Готово')}
      </Button>
    </>
  );
  const title = (
    <>
      <ScrollIcon /> {tr('Журнал дій — «{0}»', team.name)}
    </>
  );
  return (
    <DialogFrame title={title} width={760} onClose={onClose} footer={footer}>
      <div className="audit-body" data-testid="team-audit">
        <p className="audit-intro">
          {tr(
            'Хто й коли змінював хости, паролі, групи, сніпети й склад команди, хто підключався до серверів команди й показував чи вставляв їхні паролі. Записує сервер Zarn — змінити чи видалити запис не може ніхто, навіть власник; зберігається {0} днів. Самих паролів тут немає. Що робили в терміналі й які файли передавали — не записується. Бачать власник і адміни.',
            keepDays,
          )}
        </p>
        <div className="audit-filters">
          <div role="group" aria-label={tr('Що показувати')} className="audit-types">
            {AUDIT_TYPE_FILTERS.map(([type, label]) => (
              <Button key={type} size="sm" variant={filter.type === type ? 'primary' : 'secondary'} aria-pressed={filter.type === type} onClick={() => setFilter((f) => ({ ...f, type }))}>
                {tr(label)}
              </Button>
            ))}
          </div>
          <select className="z-field" aria-label={tr('Людина')} data-testid="audit-person" value={filter.person} onChange={(e) => setFilter((f) => ({ ...f, person: e.target.value }))}>
            <option value="">{tr('Усі люди')}</option>
            {persons.map((p) => (
              <option key={p.value} value={p.value}>
                {p.label}
              </option>
            ))}
          </select>
          <TextField
            type="search"
            placeholder={tr('Пошук: назва, адреса, email, «пароль»…')}
            aria-label={tr('Пошук у журналі')}
            value={filter.query}
            onChange={(e) => setFilter((f) => ({ ...f, query: e.target.value }))}
          />
        </div>
        {error !== null && (
          <div className="audit-error" role="alert">
            {error}
          </div>
        )}
        {!loading && error === null && shown.length === 0 && <p className="audit-empty">{events.length > 0 ? tr('Нічого не знайдено — змініть фільтр.') : tr('Подій ще немає.')}</p>}
        {days.map((day, i) => (
          <section key={`${day.key}-${i}`} className="audit-day">
            <h3 className="audit-day-title">{day.title}</h3>
            {day.events.map((e) => (
              <AuditEventRow key={e.id} e={e} team={team} compact={false} />
            ))}
          </section>
        ))}
        {loading && <Spinner progress />}
        {more && !loading && (
          <Button data-testid="audit-more" onClick={pages.loadMore}>
            {tr('Завантажити ще')}
          </Button>
        )}
        {events.some((e) => e.current_name) && <p className="audit-note">{tr('* — опис зміни зашифровано ключем команди, якого у вас немає (ви приєдналися пізніше); показано поточну назву.')}</p>}
        {filter.person !== '' && <p className="audit-note">{tr('Показано дії людини й події, що її стосуються (запрошення, роль, строк).')}</p>}
      </div>
    </DialogFrame>
  );
}
