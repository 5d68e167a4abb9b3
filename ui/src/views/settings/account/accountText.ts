// The account views' pure parts: relative and calendar times of a device, and how account
// deletion sorts the user's teams.
import type { TeamViewRow } from '../../../api/records';
import { UI_LOCALE, tr } from '../../../i18n/tr';

/** How long ago a device was seen; two minutes still count as now. */
export function lastSeenText(t: number, nowSeconds = Math.floor(Date.now() / 1000)): string {
  const d = nowSeconds - t;
  if (d < 120) return tr('активний зараз');
  if (d < 3_600) return tr('{0} хв тому', Math.floor(d / 60));
  if (d < 86_400) return tr('{0} год тому', Math.floor(d / 3_600));
  return tr('{0} дн. тому', Math.floor(d / 86_400));
}

export function signInDateText(t: number): string {
  return new Date(t * 1000).toLocaleDateString(UI_LOCALE, { day: 'numeric', month: 'short', year: 'numeric' });
}

export interface ChooseTeam {
  team: TeamViewRow;
  /** The other members that are not merely invited. */
  others: number;
  /** Who ownership may pass to: permanent members, best role first, as e-mails. */
  candidates: string[];
}

export interface DeletePlan {
  alone: TeamViewRow[];
  shared: TeamViewRow[];
  choose: ChooseTeam[];
  memberOf: number;
}

const ROLE_RANK: Record<string, number> = { owner: 0, admin: 1, member: 2, connect: 3 };
const rank = (role: string) => ROLE_RANK[role] ?? 9;

export function classifyTeams(teams: readonly TeamViewRow[], email: string): DeletePlan {
  const me = email.toLowerCase();
  const plan: DeletePlan = { alone: [], shared: [], choose: [], memberOf: 0 };
  for (const team of teams) {
    if (team.role !== 'owner') {
      plan.memberOf += 1;
      continue;
    }
    const others = team.members.filter((m) => m.email.toLowerCase() !== me && m.status !== 'invited');
    if (others.some((m) => m.role === 'owner')) plan.shared.push(team);
    else if (others.length > 0) {
      const candidates = others
        .filter((m) => m.expires_at === null)
        .sort((a, b) => rank(a.role) - rank(b.role))
        .map((m) => m.email);
      plan.choose.push({ team, others: others.length, candidates });
    } else plan.alone.push(team);
  }
  return plan;
}

export type TeamDecision = { action: 'delete' } | { action: 'transfer'; to: string };

/** The decision object of the sole-owned teams with a choice, or null while any lacks a valid one. */
export function deleteDecisions(choose: readonly ChooseTeam[], picked: Readonly<Record<string, string>>): Record<string, TeamDecision> | null {
  const out: Record<string, TeamDecision> = {};
  for (const { team, candidates } of choose) {
    const value = picked[team.id] ?? '';
    if (value === 'delete') out[team.id] = { action: 'delete' };
    else if (value.startsWith('transfer:') && candidates.includes(value.slice('transfer:'.length)))
      out[team.id] = { action: 'transfer', to: value.slice('transfer:'.length) };
    else return null;
  }
  return out;
}
