// What the host list's gestures and buttons do: each calls its command, then reloads the store;
// a failure becomes an error toast and the list stays as the last load left it.
import { api } from '../api/api';
import { errorText } from '../api/errors';
import { tr } from '../i18n/tr';
import type { GroupRow, HostRow, TeamsView, TeamViewRow } from '../api/records';
import { catalogueActions, catalogueStore } from '../stores/catalogue';
import { dialogActions } from '../stores/dialogs';
import { groupMoveToTeam, hostMoveToTeam, TEAM_SHARE_OK_KEY } from './scopeChange';
import { canEditInTeam, emptyTeamsView } from '../teams/teamsStore';
import { reorderedIds, sameScope, type DropTarget } from './order';
import { teamIdOf, type TeamInfo } from './sections';

export { TEAM_SHARE_OK_KEY };

const failed = (e: unknown) => void dialogActions.toast(errorText(e), 'error');

// A list of teams given by a caller stands for the whole view; without one the stored view counts.
const viewOf = (teams?: readonly TeamInfo[]): TeamsView | undefined =>
  teams ? { ...emptyTeamsView(), teams: teams.map((t) => ({ members: [], ...t }) as TeamViewRow) } : undefined;

/** Moves a host into another scope or group; answers whether it moved. */
export function moveHost(host: HostRow, target: DropTarget, teams?: readonly TeamInfo[]): Promise<boolean> {
  return hostMoveToTeam(host, target.teamId, target.groupId, viewOf(teams));
}

/** A drop outside any row but on a section: moves the host there when that is another place. */
export async function dropOnSection(host: HostRow, target: DropTarget): Promise<void> {
  if (!sameScope(host, target)) await moveHost(host, target);
}

/** A drop on a row: into the row's scope and group first, then next to it. */
export async function reorderOnto(dragged: HostRow, targetId: string, after: boolean, teams?: readonly TeamInfo[]): Promise<void> {
  const target = catalogueStore.getState().hosts.find((h) => h.id === targetId);
  if (!target || !canEditInTeam(teamIdOf(target), viewOf(teams))) return;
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

export function moveGroup(group: GroupRow, teams?: readonly TeamInfo[]): Promise<void> {
  return groupMoveToTeam(group, viewOf(teams));
}
