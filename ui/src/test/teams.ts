// Small teams views for tests: a member, a team and a view, each with the fields a case names.
import type { TeamMemberView, TeamsView, TeamViewRow } from '../api/records';
import { emptyTeamsView } from '../teams/teamsStore';

export const member = (email: string, fields: Partial<TeamMemberView> = {}): TeamMemberView => ({
  email, name: null, role: 'member', status: 'active', code: null, expires_at: null, ...fields,
});

export const team = (id: string, fields: Partial<TeamViewRow> = {}): TeamViewRow => ({
  id, name: id, role: 'member', owner_email: 'owner@example.invalid', has_key: true, members: [], logs_all: false, expires_at: null, ...fields,
});

export const teamsViewOf = (teams: TeamViewRow[], fields: Partial<TeamsView> = {}): TeamsView => ({ ...emptyTeamsView(), teams, ...fields });
