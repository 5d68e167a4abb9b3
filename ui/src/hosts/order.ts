// The rules behind dragging hosts in the list: when a press becomes a drag, where a drop lands,
// and the order sent to the back end.
import type { GroupRow, HostRow } from '../api/records';
import { TEAM_DROP_PREFIX, teamIdOf } from './sections';

/** Straight-line distance in pixels a press must travel before it is a drag. */
export const DRAG_THRESHOLD = 6;

export function dragBegins(fromX: number, fromY: number, x: number, y: number): boolean {
  return Math.hypot(x - fromX, y - fromY) >= DRAG_THRESHOLD;
}

export interface DropTarget {
  teamId: string | null;
  groupId: string | null;
}

/** The scope and group a drop-group id stands for. */
export function resolveDropGroup(dropId: string, groups: readonly GroupRow[]): DropTarget {
  if (dropId.startsWith(TEAM_DROP_PREFIX)) return { teamId: dropId.slice(TEAM_DROP_PREFIX.length), groupId: null };
  if (dropId === '') return { teamId: null, groupId: null };
  const g = groups.find((x) => x.id === dropId);
  return { teamId: g ? teamIdOf(g) : null, groupId: dropId };
}

export function sameScope(host: HostRow, target: DropTarget): boolean {
  return teamIdOf(host) === target.teamId && (host.group_id ?? null) === target.groupId;
}

/** The full ordered id list of the target's group and scope with the dragged host placed right
 * before or after the target (at the end when the target is not in it). */
export function reorderedIds(
  hosts: readonly HostRow[],
  draggedId: string,
  target: { id: string; after: boolean },
  scope: DropTarget,
): string[] {
  const ids = hosts
    .filter((h) => teamIdOf(h) === scope.teamId && (h.group_id ?? null) === scope.groupId)
    .map((h) => h.id)
    .filter((id) => id !== draggedId);
  const at = ids.indexOf(target.id);
  if (at < 0) ids.push(draggedId);
  else ids.splice(target.after ? at + 1 : at, 0, draggedId);
  return ids;
}

/** What a move into another group saves: the stored fields that always go with a save, with
 * the new group; everything left out keeps its stored value. */
export function groupMoveInput(host: HostRow, groupId: string | null): Record<string, unknown> {
  return {
    id: host.id,
    name: host.name,
    hostname: host.hostname,
    port: host.port,
    username: host.username,
    group_id: groupId,
    color: host.color,
    auth_type: host.auth_type,
    key_path: host.key_path,
    jump_host_id: host.jump_host_id,
    kind: host.kind,
    serial: host.serial ?? null,
    agent_forward: host.agent_forward,
    prod: host.prod === true,
  };
}
