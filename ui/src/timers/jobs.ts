// Every periodic job of the page, in the order the root view starts them, each with what it
// calls, when and on what condition. Every job tests its own conditions at each run, so all of
// them start together once the root view's first frame after the first host list (or its
// failure) is painted, whatever the sign-in and lock states: their first calls would otherwise
// share the page's thread and the back end with that frame. Each answers its stop, and a
// back-end failure of a job is swallowed by it. Periods and delays are in schedule.ts; all
// time and timers come from clock.ts.
//
// A job whose area is not built yet is a seam: its start does nothing, and the area hands its
// start function here when it lands.
//
// Not started here: the server-resource poll (`session_resources`) belongs to each SSH pane on
// screen and is started by its status bar (timers/resourcePoll.ts): at once, 1 s after a first
// answer, then every 3 s; 15 s after three failures in a row; none while the page is hidden; a
// null answer ends it; only while the preference `resourceMonitor` is on and the tab is
// connected and on screen.
//
// Nor the teams jobs, which the root view starts beside these (teams/ reads this folder's clock,
// so it cannot be listed here): the teams view, `teams_view`, once whenever an account is set;
// the expiry watcher (teams/expiryWatcher.ts), `team_access_check`, at start, every 30 s while a
// team of the teams view has an access end and at each end, with warnings 10 minutes and
// 1 minute before; one check at a time; steps more than 6 hours ahead wait for a later pass.
//
// Nor the sync loop (sync/syncStore.ts, started beside the teams jobs for the same reason),
// `vault_status` then `sync_now`: while an account is set, at its start, every 60 s, and through
// one pending run that a new trigger replaces: 2 s after "zarn-local-change" or a change of a
// synced preference, 300 ms after the window gains focus, 3 s after "zarn://audit-pending";
// delayed runs only while sync is enabled; a run needs an account, sync enabled, the vault
// unlocked and no run under way; `vault_status` again after every run. Sync on with the vault
// locked at its start opens the unlock dialog instead.
import { startAccountJobs, type AccountJob } from './accountJobs';
import { startHostCerts, startSecretReminders } from './catalogueJobs';
import { stopAll, type Stop } from './clock';
import { startDeviceCheck } from './deviceCheck';
import { startIdleLock } from './idleLock';
import { startReachability } from './reachability';
import { startSignInPing } from './signInPing';
import { startTunnelStatus } from './tunnelStatus';
import { startUpdateSchedule } from './updateCheck';
import { startWakeProbe } from './wakeProbe';

export interface PageJob {
  name: string;
  /** The commands a run may call. */
  commands: readonly string[];
  /** True while the job's area is not built: its start does nothing. */
  seam?: true;
  start(): Stop;
}

/** Jobs started when an account becomes set and stopped when it changes or is cleared. */
export const ACCOUNT_JOBS: readonly AccountJob[] = [
  // Sign-in ping, `auth_ping`: at once and every 6 hours; a false answer clears the account.
  { name: 'sign-in ping', start: startSignInPing },
];

export const PAGE_JOBS: readonly PageJob[] = [
  // `tunnel_status` once at start, then every 2 s while a tunnel has a status entry or the
  // tunnels dialog is open; one call under way at most.
  { name: 'tunnel status', commands: ['tunnel_status'], start: startTunnelStatus },
  // A 5-second tick; a gap of more than 20 s between two ticks, or the "online" event, schedules
  // the probes 1.5 s later (a new trigger replaces a pending one): `ssh_probe` for every connected
  // SSH tab with a session, `tunnel_links_probe` while a tunnel has a status entry.
  { name: 'wake probe', commands: ['ssh_probe', 'tunnel_links_probe'], start: startWakeProbe },
  // startUpdateSchedule, `update_check`: 15 s after start, then every 6 hours, while automatic
  // checks are on (`autoUpdate`, or unset and signed in with Google) and no check or install
  // is under way.
  { name: 'update check', commands: ['update_check'], start: startUpdateSchedule },
  // `hosts_reach`: see reachability.ts; a 30 s tick and every visibility change run a full check
  // once 299 s have passed, while visible, loaded and the setting is on.
  { name: 'reachability', commands: ['hosts_reach'], start: startReachability },
  // `devices_check` 15 s after start, every 5 minutes, and on a window focus when the last check
  // started at least 60 s earlier; while an account is set, not locked, none under way.
  { name: 'device check', commands: ['devices_check'], start: startDeviceCheck },
  // `secret_reminders` at start and whenever the host list is replaced; no period.
  { name: 'secret reminders', commands: ['secret_reminders'], start: startSecretReminders },
  // `host_certs` at start, every 10 minutes and whenever the host list is replaced.
  { name: 'host certificates', commands: ['host_certs'], start: startHostCerts },
  // `lock_engage` on a 10-second tick once the lock's minutes have passed without input, while
  // a lock with an automatic time is set up and not engaged.
  { name: 'idle lock', commands: ['lock_engage'], start: startIdleLock },
  { name: 'account jobs', commands: ['auth_ping'], start: () => startAccountJobs(ACCOUNT_JOBS) },
];

/** Starts every job of the page in its order; answers the stop of them all. */
export function startTimers(jobs: readonly PageJob[] = PAGE_JOBS): Stop {
  return stopAll(jobs.map((job) => job.start()));
}
