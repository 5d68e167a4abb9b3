// The header lines of the host list: a named group's (or an ungrouped section's during a drag)
// with its tools, and a team's.
import { memo, type ReactNode } from 'react';
import { deleteGroup, renameGroup } from '../../hosts/actions';
import { useDrag } from '../../hosts/listState';
import { type GroupBlock, type ScopeBlock } from '../../hosts/sections';
import { tr } from '../../i18n/tr';
import { groupMoveToTeam, teamGroupCreate } from '../../hosts/scopeChange';
import { dialogActions } from '../../stores/dialogs';
import { TrashIcon } from '../dialogs/icons';
import { TeamExpiryChip } from './TeamExpiryChip';

function Tool({ label, onClick, children }: { label: string; onClick: () => void; children: ReactNode }) {
  return (
    <button type="button" className="hs-tool" title={label} aria-label={label} onClick={onClick} onDoubleClick={(e) => e.stopPropagation()}>
      {children}
    </button>
  );
}

export interface GroupHeadProps {
  block: GroupBlock;
  scope: ScopeBlock;
  collapsed: boolean;
  onToggle: (dropId: string) => void;
  /** The user has a team to move groups into. */
  canMove: boolean;
}

/** A named group's header line, or the "Без групи" heading of an ungrouped section. */
export const GroupHead = memo(function GroupHead({ block, scope, collapsed, onToggle, canMove }: GroupHeadProps) {
  const group = block.group;
  if (!group) {
    return (
      <div className="hs-group-head">
        <span className="hs-group-name">{tr('Без групи')}</span>
      </div>
    );
  }
  const editable = scope.editable;
  const ssh = block.hosts.filter((h) => h.kind === 'ssh').map((h) => h.id);
  return (
    <div className="hs-group-head" onDoubleClick={editable ? () => void renameGroup(group) : undefined}>
      <button type="button" className="hs-chevron" aria-expanded={!collapsed} onClick={() => onToggle(block.dropId)} onDoubleClick={(e) => e.stopPropagation()}>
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
  );
});

export const TeamHeader = memo(function TeamHeader({ scope }: { scope: ScopeBlock }) {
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
});
