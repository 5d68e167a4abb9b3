// Temporary team access on the page: warnings ten minutes and one minute before an access ends,
// the back end's check at each end and every 30 s while a team has one, and the explanation of
// every ended team, also of those a sync run reports.
import { api } from '../api/api';
import type { TeamsView } from '../api/records';
import { tr } from '../i18n/tr';
import { notifySystem } from '../stores/attention';
import { catalogueActions } from '../stores/catalogue';
import { dialogActions } from '../stores/dialogs';
import { tabActions, tabStore } from '../stores/tabStore';
import { clock, stopAll, type Stop } from '../timers/clock';
import { EXPIRY_HORIZON_MS, EXPIRY_PASS_MS } from '../timers/schedule';
import { expiryDateText, expiryLeftText, onTeamEnded, serverOffset, teamsReload, teamsStore, type TeamEnded } from './teamsStore';

export type ExpiryStepName = 'warn10' | 'warn1' | 'end';

/** Seconds before the access end. */
export const EXPIRY_STEPS: readonly { step: ExpiryStepName; before: number }[] = [
  { step: 'warn10', before: 600 },
  { step: 'warn1', before: 60 },
  { step: 'end', before: 0 },
];

export interface ExpiryStep {
  team_id: string;
  name: string;
  expires_at: number;
  step: ExpiryStepName;
  /** Device milliseconds. */
  time: number;
}

const UNNAMED = 'Команда (без назви)';

/** The steps still due for every team with an access end, soonest first. A warning whose time
 * has passed is shown at once while it still means something: ten minutes' warning until the
 * last minute, one minute's until the end. */
export function expirySchedule(view: TeamsView, now: number): ExpiryStep[] {
  const out: ExpiryStep[] = [];
  for (const team of view.teams) {
    if (team.expires_at == null) continue;
    const end = (team.expires_at - serverOffset(view)) * 1000;
    for (const { step, before } of EXPIRY_STEPS) {
      if (step === 'warn10' && now >= end - 60_000) continue;
      if (step === 'warn1' && now >= end) continue;
      out.push({ team_id: team.id, name: team.name, expires_at: team.expires_at, step, time: Math.max(end - before * 1000, now) });
    }
  }
  return out.sort((a, b) => a.time - b.time);
}

// One watcher per page: the warnings shown in this run of the program, and the check under way.
const shownWarnings = new Set<string>();
let checking = false;

const warningKey = (s: Pick<ExpiryStep, 'team_id' | 'expires_at' | 'step'>) => `${s.team_id}:${s.expires_at}:${s.step}`;

/** Warns of an access end unless the team has gone or its end moved since the step was set. */
export function expiryWarn(teamId: string, expiresAt: number): void {
  const view = teamsStore.getState().view;
  const team = view.teams.find((t) => t.id === teamId);
  if (!team || team.expires_at !== expiresAt) return;
  const text = tr(
    'Доступ до команди «{0}» закінчиться о {1} (через {2}) — збережіть роботу: підключення до її серверів буде закрито.',
    team.name || tr(UNNAMED),
    expiryDateText(expiresAt),
    expiryLeftText(expiresAt, view),
  );
  dialogActions.toast(text, 'error');
  void notifySystem(tr('Тимчасовий доступ закінчується'), text);
}

/** Asks the back end to enforce the access ends that have come; one check at a time. */
export async function accessCheckRun(): Promise<void> {
  if (checking) return;
  checking = true;
  try {
    await teamEndedShow((await api.teamAccessCheck()) as unknown as TeamEnded[]);
  } catch {
    // the next pass asks again
  } finally {
    checking = false;
  }
}

function endedTexts(entry: TeamEnded): { title: string; message: string } {
  const name = entry.name || tr(UNNAMED);
  if (entry.deleted_by) {
    const how =
      entry.deleted_reason === 'account_deleted'
        ? tr('Команду «{0}» видалено разом з акаунтом її власника {1}.', name, entry.deleted_by)
        : tr('Команду «{0}» видалив її власник {1}.', name, entry.deleted_by);
    return { title: tr('Команду видалено'), message: `${how} ${tr('Хости й паролі команди прибрано з цього ПК, підключення до її серверів закрито.')}` };
  }
  if (entry.expired) {
    return {
      title: tr('Тимчасовий доступ закінчився'),
      message: tr(
        'Доступ до команди «{0}» скінчився. Підключення до її серверів закрито, а хости й паролі команди прибрано з цього ПК. Щоб продовжити — попросіть власника або адміна команди.',
        name,
      ),
    };
  }
  return {
    title: tr('Доступ до команди припинено'),
    message: tr('Вас більше немає в команді «{0}». Підключення до її серверів закрито, а хости й паролі команди прибрано з цього ПК.', name),
  };
}

/** Closes the tabs of the ended teams' hosts, reads the lists again, then explains each ended
 * team in one alert after another. */
export async function teamEndedShow(ended: readonly TeamEnded[]): Promise<void> {
  if (!Array.isArray(ended) || ended.length === 0) return;
  const hostIds = new Set(ended.flatMap((e) => e.host_ids ?? []));
  const closing = tabStore.getState().tabs.filter((t) => hostIds.has(t.hostId));
  for (const tab of closing) tabActions.closeTab(tab.id);
  await catalogueActions.refreshQuiet().catch(() => undefined);
  await teamsReload();
  for (const entry of ended) {
    // A team that only vanished from the list, with nothing of it open here, is not worth a word.
    if (!entry.expired && !entry.deleted_by && closing.length === 0) continue;
    const { title, message } = endedTexts(entry);
    void notifySystem(title, message);
    await dialogActions.ask('confirm', { title, message, confirmLabel: tr('Зрозуміло'), alert: true });
  }
}

/** Starts the watcher; answers its stop. */
export function expiryWatcherStart(): Stop {
  // Pending step timers by warning key and time; a pass keeps those it would set again, so a
  // step due at the moment of a pass is not pushed back.
  const pending = new Map<string, Stop>();
  const pass = () => {
    const now = clock.now();
    const wanted = new Map<string, ExpiryStep>();
    for (const step of expirySchedule(teamsStore.getState().view, now)) {
      const key = warningKey(step);
      if (step.step !== 'end' && shownWarnings.has(key)) continue;
      if (step.time - now > EXPIRY_HORIZON_MS) continue;
      wanted.set(`${key}@${step.time}`, step);
    }
    for (const [id, stop] of pending) {
      if (wanted.has(id)) continue;
      stop();
      pending.delete(id);
    }
    for (const [id, step] of wanted) {
      if (pending.has(id)) continue;
      pending.set(
        id,
        clock.after(Math.max(0, step.time - now), () => {
          pending.delete(id);
          if (step.step === 'end') return void accessCheckRun();
          shownWarnings.add(warningKey(step));
          expiryWarn(step.team_id, step.expires_at);
        }),
      );
    }
  };
  const clear = () => {
    for (const stop of pending.values()) stop();
    pending.clear();
  };
  const offEnded = onTeamEnded(teamEndedShow);
  let seen = teamsStore.getState().view;
  const offStore = teamsStore.subscribe((s) => {
    if (s.view === seen) return;
    seen = s.view;
    pass();
  });
  const stopEvery = clock.every(EXPIRY_PASS_MS, () => {
    pass();
    if (teamsStore.getState().view.teams.some((t) => t.expires_at != null)) void accessCheckRun();
  });
  pass();
  void accessCheckRun();
  return stopAll([offEnded, offStore, stopEvery, clear]);
}

/** For tests: forget the warnings shown. */
export function resetExpiryWatcher(): void {
  shownWarnings.clear();
  checking = false;
}
