// The reminders to change secrets a removed member saw: the banner in the host list, the key
// icon on a host row, and the dialog that lists them by member.
import { teamsView } from '../../hosts/sections';
import { tr } from '../../i18n/tr';
import {
  bannerLines,
  dismissReminders,
  hostReminderTitle,
  kindLabel,
  reminderGroups,
  remindersStore,
  useReminders,
} from '../../reminders/reminders';
import { catalogueStore } from '../../stores/catalogue';
import { dialogActions } from '../../stores/dialogs';
import { Button } from '../dialogs/controls';
import { DialogFrame } from '../dialogs/DialogFrame';
import { KeyIcon } from '../dialogs/icons';
import './reminders.css';

export function RemindersBanner() {
  const items = useReminders((s) => s.items);
  if (items.length === 0) return null;
  const [first, second] = bannerLines(items);
  return (
    <button type="button" className="rm-banner" onClick={() => remindersStore.getState().setDialog(true)}>
      <span className="rm-key">
        <KeyIcon />
      </span>
      <span className="rm-lines">
        <strong>{first}</strong>
        <small>{second}</small>
      </span>
    </button>
  );
}

export function ReminderKey({ hostId }: { hostId: string }) {
  const title = useReminders((s) => hostReminderTitle(s.items, hostId));
  if (!title) return null;
  return (
    <span className="hr-icon rm-row-key" title={title}>
      <KeyIcon />
    </span>
  );
}

function RemindersDialog() {
  const items = useReminders((s) => s.items);
  const teams = teamsView();
  const close = () => remindersStore.getState().setDialog(false);
  const change = (hostId: string) => {
    const host = catalogueStore.getState().hosts.find((h) => h.id === hostId);
    if (!host) return;
    close();
    dialogActions.openHostDialog(host);
  };
  return (
    <DialogFrame
      title={tr('Змініть паролі після вилучення з команди')}
      onClose={close}
      width={560}
      footer={<Button onClick={close}>{tr('Пізніше')}</Button>}
    >
      <p className="rm-intro">
        {tr(
          "Поки людина була в команді, Zarn показував їй ці паролі й ключі — вона могла їх запам'ятати чи скопіювати. Змініть їх на самих серверах, а потім — у вікні хоста в Zarn: щойно новий пароль збережено (тут чи на іншому пристрої), пункт зникне сам.",
        )}
      </p>
      {reminderGroups(items).map((g) => {
        const team = teams.find((t) => t.id === g.teamId)?.name;
        return (
          <section key={`${g.teamId}\u0000${g.email}`} className="rm-group">
            <h3>
              {g.email} · {team ? tr('команда «{0}»', team) : tr('команда')}
            </h3>
            {g.hosts.map((h) => (
              <div key={h.hostId} className="rm-host">
                <span className="rm-key">
                  <KeyIcon />
                </span>
                <span className="rm-host-name">{h.hostName}</span>
                <span className="rm-kinds">{h.kinds.map(kindLabel).join(', ')}</span>
                <Button size="sm" onClick={() => change(h.hostId)}>
                  {tr('Змінити…')}
                </Button>
                <Button
                  size="sm"
                  variant="ghost"
                  title={tr('Пароль уже змінено або змінювати не треба')}
                  onClick={() => void dismissReminders({ team_id: g.teamId, email: g.email, host_id: h.hostId })}
                >
                  {tr('Вже змінено')}
                </Button>
              </div>
            ))}
          </section>
        );
      })}
    </DialogFrame>
  );
}

export function RemindersDialogHost() {
  const shown = useReminders((s) => s.dialog && s.items.length > 0);
  return shown ? <RemindersDialog /> : null;
}
