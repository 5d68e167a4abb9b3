// One member of a team card: role, status, access end and security code, with the changes an
// owner or admin may make to that member.
import { api } from '../../../api/api';
import { invoke } from '../../../api/ipc';
import type { TeamMemberView, TeamViewRow } from '../../../api/records';
import { tr } from '../../../i18n/tr';
import { refreshReminders, remindersStore } from '../../../reminders/reminders';
import { dialogActions } from '../../../stores/dialogs';
import { activeOwnerCount, canBecomeOwner, expiryDateText, expiryLeftText, serverOffset, useTeams } from '../../../teams/teamsStore';
import { runTeamAction } from '../../../teams/runTeamAction';
import { toast } from '../../dialogs/toast';
import { Button, IconButton } from '../../dialogs/controls';
import { CrossIcon, TeamIcon, WarningIcon } from '../../dialogs/icons';
import { ACCESS_TERMS, ROLE_HINTS, ROLE_ORDER, STATUS_LABELS, deviceNow, roleLabel } from './teamLabels';

const trText = (text: string) => tr(text);

/** A member whose listed key differs from the one this device pinned for them. */
type PinnedMember = TeamMemberView & { key_changed?: boolean };

// Lets the key the service lists now be handed the team key again.
const keyConfirm = (teamId: string, email: string) => invoke<null>('team_member_key_confirm', { teamId, email });

/** Whether the user may remove the member or change their access end. */
export function mayManage(team: TeamViewRow, member: TeamMemberView, me: string): boolean {
  if (member.email === me) return false;
  return team.role === 'owner' || (team.role === 'admin' && (member.role === 'member' || member.role === 'connect'));
}

/** Whether the user may change the member's role. */
export function mayChangeRole(team: TeamViewRow, member: TeamMemberView, me: string): boolean {
  return team.role === 'owner' && (member.email !== me || activeOwnerCount(team) > 1);
}

/** Asks, removes the member, and after an active member opens the secret reminders that name them. */
export async function memberRemove(team: TeamViewRow, member: TeamMemberView): Promise<void> {
  const invited = member.status === 'invited';
  const ok = await dialogActions.ask(
    'confirm',
    invited
      ? {
          title: tr('Скасувати запрошення?'),
          message: tr('{0} не зможе приєднатися до «{1}».', member.email, team.name),
          confirmLabel: tr('Скасувати запрошення'),
        }
      : {
          title: tr('Вилучити {0} з команди?', member.email),
          message: tr(
            'Zarn змінить ключ команди, і {0} більше не отримає нових даних. Але паролі й ключі, які людина вже бачила, лишаються дійсними — Zarn покаже список серверів, де їх варто змінити.',
            member.email,
          ),
          confirmLabel: tr('Вилучити'),
          danger: true,
        },
  );
  if (!ok) return;
  const done = await runTeamAction(() => api.teamRemoveMember(team.id, member.email, false));
  if (!done || member.status !== 'active') return;
  await refreshReminders();
  const email = member.email.toLowerCase();
  if (remindersStore.getState().items.some((r) => r.email.toLowerCase() === email)) remindersStore.getState().setDialog(true);
}

async function roleChange(team: TeamViewRow, member: TeamMemberView, role: string, me: string): Promise<void> {
  if (role === member.role) return;
  if (role === 'owner') {
    const ok = await dialogActions.ask('confirm', {
      title: tr('Зробити {0} власником «{1}»?', member.email, team.name),
      message: tr('Власник може все, що й ви: змінювати ролі, вилучати будь-кого (і вас теж) і видалити команду. Довіряйте це тим, з ким ділите відповідальність за команду.'),
      confirmLabel: tr('Зробити власником'),
    });
    if (!ok) return;
  } else if (member.email === me) {
    const ok = await dialogActions.ask('confirm', {
      title: tr('Перестати бути власником «{0}»?', team.name),
      message: tr('Ви станете: {0}. Повернути роль власника зможе лише інший власник.', roleLabel(role, trText)),
      confirmLabel: tr('Змінити роль'),
      danger: true,
    });
    if (!ok) return;
  }
  if (await runTeamAction(() => api.teamSetRole(team.id, member.email, role))) {
    toast(tr('{0} тепер: {1}', member.email, roleLabel(role, trText)));
  }
}

type ExpiryChoice = '1d' | '7d' | '30d' | 'forever' | 'end';

/** The member's access end; for a manager, a button that extends, removes or ends it. */
export function MemberExpiryChip({ team, member, manage }: { team: TeamViewRow; member: TeamMemberView; manage: boolean }) {
  const offset = useTeams((s) => serverOffset(s.view));
  const end = member.expires_at;
  if (end === null || end === undefined) return null;
  const title = tr('Тимчасовий доступ: до {0} (ще {1})', expiryDateText(end), expiryLeftText(end));
  const text = tr('до {0}', expiryDateText(end));
  if (!manage) {
    return (
      <span className="team-chip team-chip-amber" title={title}>
        {text}
      </span>
    );
  }
  const open = async () => {
    // An access that already ended is extended from now, not from its past end.
    const base = Math.max(end, deviceNow() + offset);
    const choice = (await dialogActions.ask('choose', {
      title: tr('Доступ {0} до «{1}»', member.email, team.name),
      message: title,
      options: [
        { value: '1d', label: tr('Ще 24 години'), hint: tr('до {0}', expiryDateText(base + ACCESS_TERMS['1d'])) },
        { value: '7d', label: tr('Ще 7 днів'), hint: tr('до {0}', expiryDateText(base + ACCESS_TERMS['7d'])) },
        { value: '30d', label: tr('Ще 30 днів'), hint: tr('до {0}', expiryDateText(base + ACCESS_TERMS['30d'])) },
        { value: 'forever', label: tr('Зробити постійним'), hint: tr('без строку') },
        { value: 'end', label: tr('Завершити зараз…'), hint: tr('як вилучення: новий ключ команди') },
      ],
    })) as ExpiryChoice | null;
    if (choice === null) return;
    if (choice === 'end') return memberRemove(team, member);
    const next = choice === 'forever' ? null : base + ACCESS_TERMS[choice];
    if (!(await runTeamAction(() => api.teamSetExpiry(team.id, member.email, next)))) return;
    toast(next === null ? tr('Доступ {0} тепер постійний', member.email) : tr('Доступ {0} — до {1}', member.email, expiryDateText(next)));
  };
  return (
    <button type="button" className="team-chip team-chip-amber team-chip-btn" title={title} aria-label={tr('Строк доступу {0}', member.email)} onClick={() => void open()}>
      {text}
    </button>
  );
}

export function TeamMemberRow({ team, member, me }: { team: TeamViewRow; member: TeamMemberView; me: string }) {
  const manage = mayManage(team, member, me);
  const canRole = mayChangeRole(team, member, me);
  const invited = member.status === 'invited';
  const status = STATUS_LABELS[member.status];
  const keyChanged = (member as PinnedMember).key_changed === true;
  const mayConfirm = keyChanged && member.email !== me && (team.role === 'owner' || team.role === 'admin');
  return (
    <div className="team-member" data-member={member.email}>
      <span className={`team-role-icon team-role-${member.role}`} aria-hidden="true">
        <TeamIcon />
      </span>
      <span className="team-member-who">
        {member.name && !invited && (
          <>
            <span className="team-member-name">{member.name}</span>
            {' · '}
          </>
        )}
        <span className="team-member-email">{member.email}</span>
      </span>
      {canRole ? (
        <select
          className="team-role-select"
          aria-label={tr('Роль {0}', member.email)}
          value={member.role}
          onChange={(e) => void roleChange(team, member, e.target.value, me)}
        >
          {ROLE_ORDER.map((r) => {
            const blocked = r === 'owner' && member.role !== 'owner' && !canBecomeOwner(member);
            return (
              <option key={r} value={r} disabled={blocked} title={blocked ? tr('Власником можна зробити того, хто вже прийняв запрошення й має постійний доступ') : undefined}>
                {roleLabel(r, trText)}
              </option>
            );
          })}
        </select>
      ) : (
        <span className="team-chip" title={ROLE_HINTS[member.role] ? tr(ROLE_HINTS[member.role]) : undefined}>
          {roleLabel(member.role, trText)}
        </span>
      )}
      {status !== undefined && <span className="team-chip team-chip-muted">{tr(status)}</span>}
      <MemberExpiryChip team={team} member={member} manage={manage} />
      {member.code && (
        <code className="team-code" title={tr('Код безпеки — звірте з учасником голосом або в месенджері')}>
          {member.code}
        </code>
      )}
      {keyChanged && (
        <span
          className="team-chip team-chip-amber team-code-new"
          title={tr('Ключ цього учасника змінився відтоді, як цей комп\'ютер побачив його вперше. Zarn не видасть йому ключ команди, доки власник чи адмін не підтвердить новий код. Спершу звірте код з учасником голосом або в месенджері.')}
        >
          <WarningIcon /> {tr('новий код — звірте')}
        </span>
      )}
      {mayConfirm && (
        <Button size="sm" onClick={() => void runTeamAction(() => keyConfirm(team.id, member.email))}>
          {tr('Підтвердити код')}
        </Button>
      )}
      {manage && (
        <IconButton className="team-member-remove" label={invited ? tr('Скасувати запрошення') : tr('Вилучити з команди')} onClick={() => void memberRemove(team, member)}>
          <CrossIcon />
        </IconButton>
      )}
    </div>
  );
}
