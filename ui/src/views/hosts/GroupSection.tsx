// A section of the host list: a scope's ungrouped hosts or one named group, with its header
// tools; and the header of a team's part of the list.
import type { ReactNode } from 'react';
import { deleteGroup, renameGroup } from '../../hosts/actions';
import { useDrag } from '../../hosts/listState';
import { teamIdOf, type GroupBlock, type ScopeBlock } from '../../hosts/sections';
import { tr } from '../../i18n/tr';
import { groupMoveToTeam, teamGroupCreate } from '../../hosts/scopeChange';
import { dialogActions } from '../../stores/dialogs';
import { TrashIcon } from '../dialogs/icons';
import { HostRowView } from './HostRowView';
import { TeamExpiryChip } from './TeamExpiryChip';

function Tool({ label, onClick, children }: { label: string; onClick: () => void; children: ReactNode }) {
  return (
    <button type="button" className="hs-tool" title={label} aria-label={label} onClick={onClick} onDoubleClick={(e) => e.stopPropagation()}>
      {children}
    </button>
  );
}

export interface GroupSectionProps {
  block: GroupBlock;
  scope: ScopeBlock;
  filtering: boolean;
  collapsed: boolean;
  onToggle: () => void;
  /** The user has a team to move groups into. */
  canMove: boolean;
}

export function GroupSection({ block, scope, filtering, collapsed, onToggle, canMove }: GroupSectionProps) {
  const dragged = useDrag((s) => s.host);
  const over = useDrag((s) => s.host !== null && s.over === block.dropId);
  const groupId = block.group?.id ?? null;
  const foreign = dragged !== null && (teamIdOf(dragged) !== scope.teamId || (dragged.group_id ?? null) !== groupId);
  const cls = `hs-section${over ? ' hs-section-over' : ''}`;
  const rows = block.hosts.map((h) => <HostRowView key={h.id} host={h} editable={scope.editable} />);
  const group = block.group;
  if (!group) {
    if (block.hosts.length === 0 && !foreign) return null;
    return (
      <div className={cls} data-drop-group={block.dropId}>
        {foreign && (
          <div className="hs-group-head">
            <span className="hs-group-name">{tr('Без групи')}</span>
          </div>
        )}
        {rows}
      </div>
    );
  }
  const editable = scope.editable;
  const ssh = block.hosts.filter((h) => h.kind === 'ssh').map((h) => h.id);
  return (
    <div className={cls} data-drop-group={block.dropId}>
      <div className="hs-group-head" onDoubleClick={editable ? () => void renameGroup(group) : undefined}>
        <button type="button" className="hs-chevron" aria-expanded={!collapsed} onClick={onToggle} onDoubleClick={(e) => e.stopPropagation()}>
          {collapsed ? '▸' : '▾'}
        </button>
        <span className="hs-group-name">{group.name}</span>
        <span className="hs-count">{block.hosts.length}</span>
        <span className="hs-group-tools">
          {editable && (
            <Tool label={tr('Додати хост у групу')} onClick={() => dialogActions.openHostDialog(null, group.id, scope.teamId)}>
              +
            </Tool>
          )}
          {ssh.length > 0 && (
            <Tool label={tr('Команда на всіх хостах групи')} onClick={() => dialogActions.openMultiExec(ssh)}>
              ⋙
            </Tool>
          )}
          {editable && canMove && (
            <Tool label={scope.teamId ? tr('Перемістити (команда / особисте)') : tr('Перемістити в команду')} onClick={() => void groupMoveToTeam(group)}>
              ⇆
            </Tool>
          )}
          {editable && (
            <>
              <Tool label={tr('Перейменувати')} onClick={() => void renameGroup(group)}>
                ✎
              </Tool>
              <Tool label={tr('Видалити групу')} onClick={() => void deleteGroup(group)}>
                <TrashIcon />
              </Tool>
            </>
          )}
        </span>
      </div>
      {!collapsed && rows}
      {!collapsed && block.hosts.length === 0 && !filtering && (
        <div className="hs-group-empty">{editable ? tr('Порожньо — перетягніть сюди хост') : tr('Порожньо')}</div>
      )}
    </div>
  );
}

export function TeamHeader({ scope }: { scope: ScopeBlock }) {
  const team = scope.team;
  const over = useDrag((s) => s.host !== null && s.over === scope.ungrouped.dropId);
  const teamId = scope.teamId!;
  return (
    <div className={`hs-team-head${over ? ' hs-section-over' : ''}`} data-drop-group={scope.ungrouped.dropId}>
      <span>{team?.name || tr('Команда (без назви)')}</span>
      <span className="hs-count">{scope.hostCount}</span>
      {team?.role === 'connect' && <span className="hs-badge">{tr('лише підключення')}</span>}
      {typeof team?.expires_at === 'number' && <TeamExpiryChip expiresAt={team.expires_at} />}
      {team?.has_key && scope.editable && (
        <span className="hs-group-tools">
          <Tool label={tr('Новий хост у команді')} onClick={() => dialogActions.openHostDialog(null, null, teamId)}>
            +
          </Tool>
          <Tool label={tr('Нова група в команді')} onClick={() => void teamGroupCreate(teamId)}>
            ▦
          </Tool>
        </span>
      )}
    </div>
  );
}
