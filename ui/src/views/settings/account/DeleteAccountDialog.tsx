// Deleting the account: what becomes of each team the user is in, and the one call that deletes.
// A sole owner must decide, per team with other members, whether it passes on or goes with them.
import { useMemo, useState } from 'react';
import { api } from '../../../api/api';
import { errorText } from '../../../api/errors';
import type { TeamViewRow } from '../../../api/records';
import { tr } from '../../../i18n/tr';
import { dialogActions } from '../../../stores/dialogs';
import { signInActions, useSignIn } from '../../../stores/signin';
import { syncStore } from '../../../sync/syncStore';
import { teamsReload, useTeams } from '../../../teams/teamsStore';
import { Button } from '../../dialogs/controls';
import { DialogFrame } from '../../dialogs/DialogFrame';
import { classifyTeams, deleteDecisions } from './accountText';

const quoted = (t: TeamViewRow) => `«${t.name === '' ? tr('Команда (без назви)') : t.name}»`;

/** `onClose` closes the dialog; `onDone` closes the settings window after a deletion. */
export function DeleteAccountDialog({ onClose, onDone }: { onClose: () => void; onDone: () => void }) {
  const email = useSignIn((s) => s.account?.email ?? '');
  const teams = useTeams((s) => s.view.teams);
  const plan = useMemo(() => classifyTeams(teams, email), [teams, email]);
  const [picked, setPicked] = useState<Record<string, string>>({});
  const [running, setRunning] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const decisions = deleteDecisions(plan.choose, picked);

  const remove = async () => {
    if (!decisions) return;
    setRunning(true);
    setError(null);
    try {
      await api.accountDelete(decisions);
    } catch (e) {
      setError(errorText(e));
      await teamsReload();
      setRunning(false);
      return;
    }
    onClose();
    syncStore.setState({ status: null });
    onDone();
    signInActions.set({ account: null });
    dialogActions.toast(tr('Акаунт і дані на сервері видалено'));
  };

  return (
    <DialogFrame
      title={tr('Видалити акаунт Zarn?')}
      tone="danger"
      width={520}
      onClose={onClose}
      footer={
        <>
          <Button onClick={onClose}>{tr('Скасувати')}</Button>
          <Button variant="danger" disabled={decisions === null || running} onClick={() => void remove()}>
            {tr('Видалити назавжди')}
          </Button>
        </>
      }
    >
      <div className="delete-account" data-delete-account>
        <p>{tr('Акаунт {0}, сейф і всі синхронізовані дані буде безповоротно видалено з сервера. Хости на цьому комп\'ютері залишаться.', email)}</p>
        {plan.choose.length > 0 && (
          <>
            <p className="delete-account-warning">
              {tr(
                'Ви єдиний власник цих команд. Виберіть для кожної: передати власність комусь із учасників (команда лишиться їм) або видалити її разом зі спільними хостами, паролями й журналами — тоді учасники 90 днів бачитимуть, що її видалено разом з вашим акаунтом (ваш email).',
              )}
            </p>
            {plan.choose.map(({ team, others, candidates }) => (
              <div key={team.id} className="delete-account-team" data-choose-team={team.id}>
                <div>
                  <b>{quoted(team)}</b> <span className="delete-account-count">{tr('учасників: {0}', others)}</span>
                </div>
                <select
                  className="z-field"
                  aria-label={tr('Що зробити з командою «{0}»', team.name)}
                  value={picked[team.id] ?? ''}
                  onChange={(e) => setPicked((p) => ({ ...p, [team.id]: e.target.value }))}
                >
                  <option value="">{tr('— виберіть —')}</option>
                  {candidates.map((c) => (
                    <option key={c} value={`transfer:${c}`}>
                      {tr('Передати власність: {0}', c)}
                    </option>
                  ))}
                  <option value="delete">{tr('Видалити команду')}</option>
                </select>
                {candidates.length === 0 && (
                  <div className="account-hint">{tr('Передати нікому: в усіх учасників тимчасовий доступ. Щоб передати — спершу зробіть чийсь доступ постійним.')}</div>
                )}
              </div>
            ))}
          </>
        )}
        {plan.alone.length > 0 && (
          <p data-alone>
            {tr('Буде видалено ваші команди, де більше нікого немає:')} {plan.alone.map(quoted).join(', ')}
          </p>
        )}
        {plan.shared.length > 0 && (
          <p data-shared>
            {tr('Команди, де є інші власники, лишаться їм — вас буде вилучено:')} {plan.shared.map(quoted).join(', ')}
          </p>
        )}
        {plan.memberOf > 0 && <p>{tr('З команд, де ви учасник, вас буде вилучено. Ваші журнали сесій, збережені в хмарі цих команд, лишаться команді.')}</p>}
        {error !== null && (
          <div className="account-error" role="alert">
            {error}
          </div>
        )}
      </div>
    </DialogFrame>
  );
}
