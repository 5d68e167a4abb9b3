// Settings › Teams: the invitations to the user, one card per team, the create form and the
// user's own security code. Team sharing rides on sync, so without it only a note shows.
import { useEffect, useState, type FormEvent } from 'react';
import { api } from '../../../api/api';
import type { TeamsView } from '../../../api/records';
import { tr } from '../../../i18n/tr';
import { useSignIn } from '../../../stores/signin';
import { runTeamAction } from '../../../teams/runTeamAction';
import { expiryDateText, useTeams } from '../../../teams/teamsStore';
import { Button, TextField } from '../../dialogs/controls';
import { TeamCard } from './TeamCard';
import './teams.css';

type Invite = TeamsView['invites'][number];

function InviteLine({ invite }: { invite: Invite }) {
  return (
    <div className="team-invite-line" data-invite={invite.team_id}>
      <span className="team-invite-text">
        {tr('{0} запрошує вас до команди', invite.invited_by)}
        {invite.expires_at !== null && invite.expires_at !== undefined && (
          <span className="team-note">{tr('Тимчасовий доступ — до {0}', expiryDateText(invite.expires_at))}</span>
        )}
      </span>
      <Button size="sm" onClick={() => void runTeamAction(() => api.teamAnswerInvite(invite.team_id, false))}>
        {tr('Відхилити')}
      </Button>
      <Button size="sm" variant="primary" onClick={() => void runTeamAction(() => api.teamAnswerInvite(invite.team_id, true))}>
        {tr('Прийняти')}
      </Button>
    </div>
  );
}

function CreateForm() {
  const [name, setName] = useState('');
  const [busy, setBusy] = useState(false);
  const submit = async (e: FormEvent) => {
    e.preventDefault();
    if (name.trim() === '' || busy) return;
    setBusy(true);
    const done = await runTeamAction(() => api.teamCreate(name));
    setBusy(false);
    if (done) setName('');
  };
  return (
    <form className="team-create" onSubmit={(e) => void submit(e)}>
      <TextField value={name} maxLength={60} placeholder={tr('Назва нової команди')} aria-label={tr('Назва нової команди')} onChange={(e) => setName(e.target.value)} />
      <Button type="submit" variant="primary" disabled={name.trim() === '' || busy}>
        {tr('Створити команду')}
      </Button>
    </form>
  );
}

/** Whether sync is on with the vault open; null until the first answer. */
function useSyncReady(): boolean | null {
  const [ready, setReady] = useState<boolean | null>(null);
  useEffect(() => {
    let live = true;
    api.vaultStatus().then(
      (s) => live && setReady(s.enabled && s.unlocked),
      () => live && setReady(false),
    );
    return () => {
      live = false;
    };
  }, []);
  return ready;
}

export function TeamsSettings() {
  const account = useSignIn((s) => s.account);
  const view = useTeams((s) => s.view);
  const ready = useSyncReady();
  if (account === null) return null;
  const me = account.email.toLowerCase();
  return (
    <section className="settings-section teams-settings">
      <div className="settings-section-head">
        <h3>{tr('Команди')}</h3>
      </div>
      <p className="team-note">
        {tr("Спільні хости, паролі, ключі, сніпети й тунелі для колег. Шифрується на ваших комп'ютерах — сервер Zarn не бачить нічого, навіть назви команди. Ролі: власник, адмін, учасник і «лише підключення».")}
      </p>
      {ready === false && (
        <p className="team-banner">{tr('Командні сейфи працюють разом із синхронізацією: увімкніть її в розділі «Акаунт і синхронізація» (і розблокуйте сейф).')}</p>
      )}
      {ready === true && (
        <>
          {view.invites.map((i) => (
            <InviteLine key={i.team_id} invite={i} />
          ))}
          {view.teams.map((t) => (
            <TeamCard key={t.id} team={t} me={me} />
          ))}
          <CreateForm />
          {view.my_code && (
            <p className="team-note team-my-code">
              {tr('Ваш код безпеки')}: <code className="team-code">{view.my_code}</code>.{' '}
              {tr('Для максимальної певності звірте коди з колегами голосом або в месенджері — вони мають збігатися з тими, що бачать вони.')}
            </p>
          )}
        </>
      )}
    </section>
  );
}
