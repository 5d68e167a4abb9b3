// What the host list's gestures and buttons do: each calls its command, then reloads the store;
// a failure becomes an error toast and the list stays as the last load left it.
import { api } from '../api/api';
import { errorText } from '../api/errors';
import { tr } from '../i18n/tr';
import type { GroupRow, HostRow } from '../api/records';
import { catalogueActions, catalogueStore } from '../stores/catalogue';
import { dialogActions } from '../stores/dialogs';
import { groupMoveInput, reorderedIds, sameScope, type DropTarget } from './order';
import { canEdit, movableTeams, teamIdOf, teamsView, type TeamInfo } from './sections';

export const TEAM_SHARE_OK_KEY = 'zarn-team-share-ok';

const failed = (e: unknown) => void dialogActions.toast(errorText(e), 'error');

function teamName(teamId: string, teams: readonly TeamInfo[]): string {
  return teams.find((t) => t.id === teamId)?.name || tr('Команда (без назви)');
}

/** Asks before an item changes scope; answers whether to go on. */
export async function confirmScopeChange(from: string | null, to: string | null, label: string, teams = teamsView()): Promise<boolean> {
  if (from === to) return true;
  if (to !== null) {
    return dialogActions.ask('confirm', {
      title: tr('Поділитися з командою «{0}»?', teamName(to, teams)),
      message: tr('{0}: учасники команди побачать адресу, логін, пароль і ключ, а учасники з правом змін — зможуть їх змінювати.', label),
      confirmLabel: tr('Поділитися'),
      dontAskKey: TEAM_SHARE_OK_KEY,
    });
  }
  return dialogActions.ask('confirm', {
    title: tr('Прибрати з команди «{0}»?', teamName(from!, teams)),
    message: tr('{0}: у колег зникне, у вас залишиться в особистому.', label),
    confirmLabel: tr('Прибрати з команди'),
  });
}

/** Moves a host into another scope or group; answers whether it moved. */
export async function moveHost(host: HostRow, target: DropTarget, teams = teamsView()): Promise<boolean> {
  const from = teamIdOf(host);
  const to = target.teamId;
  if (!canEdit(from, teams) || !canEdit(to, teams)) {
    const locked = canEdit(from, teams) ? to! : from!;
    const name = teams.find((t) => t.id === locked)?.name || tr('команда');
    dialogActions.toast(tr('У команді «{0}» у вас роль «Лише підключення» — змінювати не можна', name), 'error');
    return false;
  }
  if (to !== null && host.kind === 'serial') {
    dialogActions.toast(tr('Serial-порт живе лише на цьому ПК — його не можна передати в команду'), 'error');
    return false;
  }
  if (!(await confirmScopeChange(from, to, tr('«{0}»', host.name), teams))) return false;
  try {
    if (from !== to) await api.moveToTeam('host', host.id, to);
    await api.saveHost(groupMoveInput(host, target.groupId));
    await catalogueActions.load();
    return true;
  } catch (e) {
    failed(e);
    return false;
  }
}

/** A drop outside any row but on a section: moves the host there when that is another place. */
export async function dropOnSection(host: HostRow, target: DropTarget): Promise<void> {
  if (!sameScope(host, target)) await moveHost(host, target);
}

/** A drop on a row: into the row's scope and group first, then next to it. */
export async function reorderOnto(dragged: HostRow, targetId: string, after: boolean, teams = teamsView()): Promise<void> {
  const target = catalogueStore.getState().hosts.find((h) => h.id === targetId);
  if (!target || !canEdit(teamIdOf(target), teams)) return;
  const scope: DropTarget = { teamId: teamIdOf(target), groupId: target.group_id ?? null };
  if (!sameScope(dragged, scope) && !(await moveHost(dragged, scope, teams))) return;
  const ids = reorderedIds(catalogueStore.getState().hosts, dragged.id, { id: targetId, after }, scope);
  try {
    await api.reorderHosts(ids);
    await catalogueActions.load();
  } catch (e) {
    failed(e);
  }
}

export async function deleteHost(host: HostRow): Promise<void> {
  const message = tr('«{0}» і збережений для нього секрет буде видалено.', host.name);
  await catalogueActions.removeItem('host', host.id, { title: tr('Видалити хост?'), message });
}

export async function newGroup(): Promise<void> {
  const name = await dialogActions.ask('input', { title: tr('Нова група'), label: tr('Назва'), confirmLabel: tr('Створити') });
  if (!name?.trim()) return;
  try {
    await api.saveGroup(null, name);
    await catalogueActions.load();
  } catch (e) {
    failed(e);
  }
}

export async function newTeamGroup(teamId: string): Promise<void> {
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

export async function renameGroup(group: GroupRow): Promise<void> {
  const name = await dialogActions.ask('input', {
    title: tr('Перейменувати групу'),
    label: tr('Назва'),
    initial: group.name,
    confirmLabel: tr('Зберегти'),
  });
  if (!name?.trim()) return;
  try {
    await api.saveGroup(group.id, name);
    await catalogueActions.load();
  } catch (e) {
    failed(e);
  }
}

export async function deleteGroup(group: GroupRow): Promise<void> {
  const yes = await dialogActions.ask('confirm', {
    title: tr('Видалити групу?'),
    message: tr('Хости з «{0}» залишаться, але без групи.', group.name),
    confirmLabel: tr('Видалити'),
    danger: true,
  });
  if (!yes) return;
  try {
    await api.deleteGroup(group.id);
  } catch (e) {
    failed(e);
  }
  await catalogueActions.load().catch(failed);
}

/** Where a group may go: personal (for a team group), then every other team one can move into. */
export function groupMoveOptions(group: GroupRow, teams: readonly TeamInfo[]): { value: string; label: string; hint: string }[] {
  const own = teamIdOf(group);
  const options = own ? [{ value: '', label: tr('Особисте'), hint: tr('Лише для вас') }] : [];
  for (const t of movableTeams(teams)) {
    if (t.id !== own) options.push({ value: t.id, label: t.name, hint: tr('Команда · учасників: {0}', t.members?.length ?? 0) });
  }
  return options;
}

export async function moveGroup(group: GroupRow, teams = teamsView()): Promise<void> {
  const options = groupMoveOptions(group, teams);
  if (options.length === 0) return;
  const chosen = await dialogActions.ask('choose', {
    title: tr('Перемістити групу «{0}»', group.name),
    message: tr('Разом з усіма її хостами.'),
    options,
  });
  if (chosen === null) return;
  const to = chosen === '' ? null : chosen;
  if (!(await confirmScopeChange(teamIdOf(group), to, tr('Група «{0}» з усіма хостами', group.name), teams))) return;
  try {
    await api.moveToTeam('group', group.id, to);
    await catalogueActions.load();
  } catch (e) {
    failed(e);
  }
}
