// One team in Settings › Teams: its header and buttons, the banners, the members, who sees the
// team's cloud logs, the roles help and the invite form.
import { useState, type FormEvent } from 'react';
import { api } from '../../../api/api';
import type { TeamViewRow } from '../../../api/records';
import { tr } from '../../../i18n/tr';
import { useCatalogue } from '../../../stores/catalogue';
import { dialogActions } from '../../../stores/dialogs';
import { activeOwnerCount, assignableRoles, expiryDateText, expiryLeftText, serverOffset, useTeams } from '../../../teams/teamsStore';
import { runTeamAction } from '../../../teams/runTeamAction';
import { Button, IconButton, LabelledField, TextField } from '../../dialogs/controls';
import { ScrollIcon } from '../../dialogs/icons';
import { toast } from '../../dialogs/toast';
import { TeamAuditDialog } from './TeamAuditDialog';
import { TeamMemberRow } from './TeamMemberRow';
import { ACCESS_TERMS, ROLE_HINTS, ROLE_LABELS, ROLE_ORDER, deviceNow, roleLabel } from './teamLabels';

const trText = (text: string) => tr(text);

type Term = 'forever' | '1d' | '7d' | '30d' | 'date';

/** The end an invitation sends: null for an admin or a permanent access, undefined when the
 * date field does not parse. */
export function inviteEnd(role: string, term: Term, date: string, serverOffset: number, now = deviceNow()): number | null | undefined {
  if (role === 'admin' || term === 'forever') return null;
  if (term === 'date') {
    const ms = new Date(date).getTime();
    return date === '' || Number.isNaN(ms) ? undefined : Math.floor(ms / 1000) + serverOffset;
  }
  return now + serverOffset + ACCESS_TERMS[term];
}

function InviteForm({ team }: { team: TeamViewRow }) {
  const offset = useTeams((s) => serverOffset(s.view));
  const roles = assignableRoles(team.role);
  const [email, setEmail] = useState('');
  const [role, setRole] = useState<string>(roles.includes('member') ? 'member' : roles[0]);
  const [term, setTerm] = useState<Term>('forever');
  const [date, setDate] = useState('');
  const [busy, setBusy] = useState(false);
  const submit = async (e: FormEvent) => {
    e.preventDefault();
    const address = email.trim();
    if (address === '' || busy) return;
    const end = inviteEnd(role, term, date, offset);
    if (end === undefined) {
      toast(tr('Вкажіть дату й час кінця доступу'), 'error');
      return;
    }
    setBusy(true);
    const done = await runTeamAction(() => api.teamInvite(team.id, address, role, end));
    setBusy(false);
    if (!done) return;
    setEmail('');
    toast(
      end === null
        ? tr('Запрошення надіслано {0}. Людина побачить його в Zarn (Налаштування → Команди), увійшовши з цим Google-акаунтом.', address)
        : tr('Запрошення надіслано {0} — доступ до {1}. О цій порі Zarn сам закриє підключення до серверів команди й прибере її дані з ПК людини.', address, expiryDateText(end)),
    );
  };
  return (
    <form className="team-invite" onSubmit={(e) => void submit(e)}>
      <LabelledField label={tr('Email для запрошення')}>
        <TextField type="email" value={email} placeholder={tr('email Google-акаунта колеги')} aria-label={tr('Email для запрошення')} onChange={(e) => setEmail(e.target.value)} />
      </LabelledField>
      <LabelledField label={tr('Роль нового учасника')}>
        <select className="z-field" aria-label={tr('Роль нового учасника')} value={role} onChange={(e) => setRole(e.target.value)}>
          {roles.map((r) => (
            <option key={r} value={r}>
              {roleLabel(r, trText)}
            </option>
          ))}
        </select>
      </LabelledField>
      {role !== 'admin' && (
        <LabelledField label={tr('Строк доступу')}>
          <select
            className="z-field"
            aria-label={tr('Строк доступу')}
            title={tr('Тимчасовий доступ: після строку людина втратить доступ, а Zarn змінить ключ команди')}
            value={term}
            onChange={(e) => setTerm(e.target.value as Term)}
          >
            <option value="forever">{tr('Назавжди')}</option>
            <option value="1d">{tr('На 24 години')}</option>
            <option value="7d">{tr('На 7 днів')}</option>
            <option value="30d">{tr('На 30 днів')}</option>
            <option value="date">{tr('До дати…')}</option>
          </select>
        </LabelledField>
      )}
      {role !== 'admin' && term === 'date' && (
        <LabelledField label={tr('Доступ до')}>
          <TextField type="datetime-local" aria-label={tr('Доступ до')} value={date} onChange={(e) => setDate(e.target.value)} />
        </LabelledField>
      )}
      <Button type="submit" variant="primary" disabled={email.trim() === '' || busy}>
        {tr('Запросити')}
      </Button>
    </form>
  );
}

async function teamRename(team: TeamViewRow): Promise<void> {
  const name = await dialogActions.ask('input', { title: tr('Перейменувати команду'), label: tr('Назва'), initial: team.name, confirmLabel: tr('Зберегти') });
  if (name === null || name.trim() === '') return;
  await runTeamAction(() => api.teamRename(team.id, name));
}

async function teamLeave(team: TeamViewRow, me: string): Promise<void> {
  const ok = await dialogActions.ask('confirm', {
    title: tr('Вийти з команди «{0}»?', team.name),
    message: tr('Хости, сніпети й паролі команди буде прибрано з цього комп\'ютера. Повернутися можна лише за новим запрошенням.'),
    confirmLabel: tr('Вийти'),
    danger: true,
  });
  if (ok) await runTeamAction(() => api.teamRemoveMember(team.id, me, true));
}

async function teamDelete(team: TeamViewRow): Promise<void> {
  const owners = activeOwnerCount(team);
  const parts = [tr('Усі хости, сніпети й паролі команди буде видалено в усіх учасників. Цю дію не скасувати.'), ''];
  if (owners > 1) parts.push(tr('Видалити команду може будь-який із власників ({0}).', owners), '');
  parts.push(tr('Учасники 90 днів бачитимуть, що команду видалили ви (ваш email).'));
  const ok = await dialogActions.ask('confirm', {
    title: tr('Видалити команду «{0}»?', team.name),
    message: parts.join('\n'),
    confirmLabel: tr('Видалити команду'),
    danger: true,
  });
  if (ok) await runTeamAction(() => api.teamDelete(team.id));
}

function LogsVisibility({ team }: { team: TeamViewRow }) {
  const [busy, setBusy] = useState(false);
  const change = async (all: boolean) => {
    setBusy(true);
    await runTeamAction(() => api.teamLogsVisibility(team.id, all));
    setBusy(false);
  };
  return (
    <div className="team-logs-visibility" data-testid="team-logs-all">
      <label>
        <input type="checkbox" checked={team.logs_all} disabled={busy} onChange={(e) => void change(e.target.checked)} />
        <span>{tr('Хмарні журнали сесій хостів команди бачать усі учасники')}</span>
      </label>
      <p className="team-note">{tr('Інакше — лише автор журналу, власник і адміни. Видаляти журнали команди можуть лише власник і адміни.')}</p>
    </div>
  );
}

export function TeamCard({ team, me }: { team: TeamViewRow; me: string }) {
  const hostCount = useCatalogue((s) => s.hosts.filter((h) => h.team_id === team.id).length);
  const owner = team.role === 'owner';
  const mayLeave = !owner || activeOwnerCount(team) > 1;
  const roles = assignableRoles(team.role);
  const end = team.expires_at;
  const [auditOpen, setAuditOpen] = useState(false);
  return (
    <section className="team-card" data-team={team.id}>
      <header className="team-card-head">
        <span className="team-card-name">{team.name !== '' ? team.name : tr("(назва з'явиться після отримання ключа)")}</span>
        <span className="team-chip" title={ROLE_HINTS[team.role] ? tr(ROLE_HINTS[team.role]) : undefined}>
          {tr('ваша роль')}: {roleLabel(team.role, trText)}
        </span>
        <span className="team-card-count">{tr('хостів: {0}', hostCount)}</span>
        <span className="team-card-buttons">
          {(owner || team.role === 'admin') && team.has_key && (
            <IconButton label={tr('Журнал дій')} data-testid="team-audit-open" onClick={() => setAuditOpen(true)}>
              <ScrollIcon />
            </IconButton>
          )}
          {owner && (
            <Button size="sm" onClick={() => void teamRename(team)}>
              {tr('Перейменувати')}
            </Button>
          )}
          {mayLeave && (
            <Button size="sm" onClick={() => void teamLeave(team, me)}>
              {tr('Вийти з команди')}
            </Button>
          )}
          {owner && (
            <Button size="sm" variant="danger" onClick={() => void teamDelete(team)}>
              {tr('Видалити команду')}
            </Button>
          )}
        </span>
      </header>
      {end !== null && end !== undefined && (
        <p className="team-banner team-banner-amber">
          {tr('Ваш доступ тимчасовий: до {0} (ще {1}). Потім Zarn закриє підключення до серверів команди й прибере її дані з цього ПК.', expiryDateText(end), expiryLeftText(end))}
        </p>
      )}
      {!team.has_key && (
        <p className="team-banner">{tr('Чекаємо ключ команди: його видасть Zarn власника ({0}) або адміна, щойно хтось із них буде онлайн.', team.owner_email)}</p>
      )}
      <div className="team-members">
        {team.members.map((m) => (
          <TeamMemberRow key={m.email} team={team} member={m} me={me} />
        ))}
      </div>
      {owner && team.has_key && <LogsVisibility team={team} />}
      {roles.length > 0 && (
        <>
          <details className="team-roles-help">
            <summary>{tr('Що може кожна роль')}</summary>
            <ul>
              {ROLE_ORDER.map((r) => (
                <li key={r}>
                  {tr(ROLE_LABELS[r])} — {tr(ROLE_HINTS[r])}
                </li>
              ))}
            </ul>
            <p className="team-note">
              {tr('Права перевіряє сервер Zarn, а не лише інтерфейс. Але щоб підключатися, пароль і ключ мусять бути на комп\'ютері людини — «Лише підключення» ховає їх в інтерфейсі, та не робить недоступними для того, хто цілеспрямовано їх шукатиме. Давайте доступ тим, кому довіряєте сервери.')}
            </p>
          </details>
          <InviteForm team={team} />
        </>
      )}
      {team.role === 'connect' && (
        <p className="team-note">
          {tr('Ви можете підключатися до хостів команди й відкривати її тунелі. Змінювати хости, групи, сніпети й тунелі команди та бачити паролі може учасник, адмін або власник.')}
        </p>
      )}
      {auditOpen && <TeamAuditDialog team={team} onClose={() => setAuditOpen(false)} />}
    </section>
  );
}
