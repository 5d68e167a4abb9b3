// The page's copy of the cached teams view, the small rules other views ask of it, and the two
// time texts of access ends. Filled by `teamsReload` and by the teams of a sync reply.
import { useStore } from 'zustand';
import { createStore } from 'zustand/vanilla';
import { api } from '../api/api';
import type { TeamMemberView, TeamsView, TeamViewRow } from '../api/records';
import { tr, UI_LOCALE } from '../i18n/tr';
import { startAccountJobs } from '../timers/accountJobs';
import { clock, type Stop } from '../timers/clock';

export type TeamRole = TeamViewRow['role'];

/** One team whose access ended on this device, as `team_access_check` and a sync run report it. */
export interface TeamEnded {
  team_id: string;
  name: string;
  expired: boolean;
  host_ids: string[];
  deleted_by: string | null;
  deleted_reason: string | null;
}

export interface TeamsState {
  view: TeamsView;
  set(view: TeamsView): void;
}

export function emptyTeamsView(): TeamsView {
  return { teams: [], invites: [], my_code: null, server_offset: 0, deleted: [] };
}

export const teamsStore = createStore<TeamsState>()((set) => ({
  view: emptyTeamsView(),
  set: (view) => set({ view }),
}));

export function useTeams<T>(selector: (s: TeamsState) => T): T {
  return useStore(teamsStore, selector);
}

const current = (): TeamsView => teamsStore.getState().view;

/** Reads the view again; a failure leaves the store as it was. */
export async function teamsReload(): Promise<void> {
  try {
    teamsStore.getState().set(await api.teamsView());
  } catch {
    // the stored view stays
  }
}

/** Reads the view whenever an account becomes signed in; answers the stop. */
export function teamsFollowAccount(): Stop {
  return startAccountJobs([{ name: 'teams view', start: () => (void teamsReload(), () => undefined) }]);
}

/** The server's clock ahead of this device, in seconds; absent counts as 0. */
export function serverOffset(view: TeamsView = current()): number {
  return Number.isFinite(view.server_offset) ? view.server_offset : 0;
}

/** The teams that can receive items: with the key, and not only for connecting. */
export function teamTargets(view: TeamsView = current()): TeamViewRow[] {
  return view.teams.filter(isTeamTarget);
}

export function isTeamTarget(team: Pick<TeamViewRow, 'has_key' | 'role'>): boolean {
  return team.has_key && team.role !== 'connect';
}

/** The personal scope is editable; a team unless the user may only connect there (an unknown
 * team counts as editable). */
export function canEditInTeam(teamId: string | null | undefined, view: Pick<TeamsView, 'teams'> = current()): boolean {
  return editableIn(teamId, view.teams);
}

export function editableIn(teamId: string | null | undefined, teams: readonly Pick<TeamViewRow, 'id' | 'role'>[]): boolean {
  if (!teamId) return true;
  return teams.find((t) => t.id === teamId)?.role !== 'connect';
}

export function teamNameOf(teamId: string | null | undefined, view: TeamsView = current()): string | undefined {
  return view.teams.find((t) => t.id === teamId)?.name;
}

const ASSIGNABLE: Partial<Record<TeamRole, readonly TeamRole[]>> = {
  owner: ['admin', 'member', 'connect'],
  admin: ['member', 'connect'],
};

/** The roles the user may give others, by the user's own role. */
export function assignableRoles(myRole: TeamRole | null | undefined): readonly TeamRole[] {
  return (myRole && ASSIGNABLE[myRole]) || [];
}

export function activeOwnerCount(team: Pick<TeamViewRow, 'members'>): number {
  return team.members.filter((m) => m.role === 'owner' && m.status !== 'invited').length;
}

export function canBecomeOwner(member: Pick<TeamMemberView, 'status' | 'expires_at'>): boolean {
  return member.status !== 'invited' && member.expires_at == null;
}

/** Time left until an access end (Unix seconds of the server's clock). */
export function expiryLeftText(expiresAt: number, view: TeamsView = current()): string {
  const n = expiresAt - (clock.now() / 1000 + serverOffset(view));
  if (n <= 0) return tr('закінчився');
  if (n < 3600) return tr('{0} хв', Math.max(1, Math.ceil(n / 60)));
  if (n < 172800) return tr('{0} год', Math.floor(n / 3600));
  return tr('{0} дн.', Math.floor(n / 86400));
}

/** The local date and time of a Unix time: day, short month, hour and minute. */
export function expiryDateText(t: number): string {
  return new Date(t * 1000).toLocaleString(UI_LOCALE, { day: 'numeric', month: 'short', hour: '2-digit', minute: '2-digit' });
}

let teamEndedHandler: (ended: TeamEnded[]) => unknown = () => undefined;

/** Who is told of the ended teams a sync run reports (the expiry watcher while it runs). */
export function onTeamEnded(handler: (ended: TeamEnded[]) => unknown): () => void {
  teamEndedHandler = handler;
  return () => {
    if (teamEndedHandler === handler) teamEndedHandler = () => undefined;
  };
}

/** Takes in what a sync run answered: its teams when they differ from the stored view, and its
 * ended teams. Whatever runs a sync hands its reply here. */
export function syncReplyHandle(reply: { teams?: unknown; team_ended?: readonly unknown[] }): void {
  const teams = reply.teams as TeamsView | null | undefined;
  if (teams && typeof teams === 'object' && Array.isArray(teams.teams) && JSON.stringify(teams) !== JSON.stringify(current())) {
    teamsStore.getState().set(teams);
  }
  const ended = (reply.team_ended ?? []) as unknown as TeamEnded[];
  if (ended.length > 0) void teamEndedHandler(ended);
}
