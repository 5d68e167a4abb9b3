// How a host or a group changes scope, personal or a team, from the host list: the question
// asked first, the refusals made before any command, and the commands in their order.
import { api } from '../api/api';
import { errorText } from '../api/errors';
import type { GroupRow, HostRow, TeamsView } from '../api/records';
import { groupMoveInput } from './order';
import { teamIdOf } from './sections';
import { tr } from '../i18n/tr';
import { catalogueActions } from '../stores/catalogue';
import { dialogActions } from '../stores/dialogs';
import { canEditInTeam, teamNameOf, teamsStore, teamTargets } from '../teams/teamsStore';

export const TEAM_SHARE_OK_KEY = 'zarn-team-share-ok';

const storedView = (): TeamsView => teamsStore.getState().view;

const failed = (e: unknown) => void dialogActions.toast(errorText(e), 'error');

const shownName = (teamId: string, view: TeamsView) => teamNameOf(teamId, view) || tr('Команда (без назви)');

/** Asks before an item changes scope; answers whether to go on. Equal scopes ask nothing. */
export async function teamShareConfirm(label: string, from: string | null, to: string | null, view = storedView()): Promise<boolean> {
  if (from === to) return true;
  if (to !== null) {
    return dialogActions.ask('confirm', {
      title: tr('Поділитися з командою «{0}»?', shownName(to, view)),
      message: tr('{0}: учасники команди побачать адресу, логін, пароль і ключ, а учасники з правом змін — зможуть їх змінювати.', label),
      confirmLabel: tr('Поділитися'),
      dontAskKey: TEAM_SHARE_OK_KEY,
    });
  }
  return dialogActions.ask('confirm', {
    title: tr('Прибрати з команди «{0}»?', shownName(from!, view)),
    message: tr('{0}: у колег зникне, у вас залишиться в особистому.', label),
    confirmLabel: tr('Прибрати з команди'),
  });
}

/** The refusal of a change between two scopes, before anything is asked or sent; null: allowed. */
export function scopeRefusal(from: string | null, to: string | null, view = storedView()): string | null {
  for (const t of [from, to]) {
    if (t !== null && !canEditInTeam(t, view)) {
      return tr('У команді «{0}» у вас роль «Лише підключення» — змінювати не можна', teamNameOf(t, view) || tr('команда'));
    }
  }
  return null;
}

/** Moves a host into a scope and group (a drop on a team or a group); answers whether it moved. */
export async function hostMoveToTeam(host: HostRow, to: string | null, groupId: string | null, view = storedView()): Promise<boolean> {
  const from = teamIdOf(host);
  const refused = scopeRefusal(from, to, view);
  if (refused) {
    dialogActions.toast(refused, 'error');
    return false;
  }
  if (to !== null && host.kind === 'serial') {
    dialogActions.toast(tr('Serial-порт живе лише на цьому ПК — його не можна передати в команду'), 'error');
    return false;
  }
  if (!(await teamShareConfirm(tr('«{0}»', host.name), from, to, view))) return false;
  try {
    if (from !== to) await api.moveToTeam('host', host.id, to);
    if (from !== to || (host.group_id ?? null) !== groupId) await api.saveHost(groupMoveInput(host, groupId));
    await catalogueActions.load();
    return true;
  } catch (e) {
    failed(e);
    return false;
  }
}

/** Where a group may go: personal for a team group, then every team that takes items but its own. */
export function groupMoveOptions(group: GroupRow, view = storedView()): { value: string; label: string; hint: string }[] {
  const own = teamIdOf(group);
  const options = own ? [{ value: '', label: tr('Особисте'), hint: tr('Лише для вас') }] : [];
  for (const t of teamTargets(view)) {
    if (t.id !== own) options.push({ value: t.id, label: shownName(t.id, view), hint: tr('Команда · учасників: {0}', t.members.length) });
  }
  return options;
}

/** Moves a group with all its hosts to the scope the user picks. */
export async function groupMoveToTeam(group: GroupRow, view = storedView()): Promise<void> {
  const options = groupMoveOptions(group, view);
  if (options.length === 0) return;
  const chosen = await dialogActions.ask('choose', {
    title: tr('Перемістити групу «{0}»', group.name),
    message: tr('Разом з усіма її хостами.'),
    options,
  });
  if (chosen === null || chosen === undefined) return;
  const to = chosen === '' ? null : chosen;
  if (!(await teamShareConfirm(tr('Група «{0}» з усіма хостами', group.name), teamIdOf(group), to, view))) return;
  try {
    await api.moveToTeam('group', group.id, to);
    await catalogueActions.load();
  } catch (e) {
    failed(e);
  }
}

/** A new group made straight inside a team: created personal, then moved there. */
export async function teamGroupCreate(teamId: string): Promise<void> {
  const name = await dialogActions.ask('input', { title: tr('Нова група в команді'), label: tr('Назва'), confirmLabel: tr('Створити') });
  if (!name?.trim()) return;
  try {
    const group = await api.saveGroup(null, name);
    await api.moveToTeam('group', group.id, teamId);
    await catalogueActions.load();
  } catch (e) {
    failed(e);
  }
}
