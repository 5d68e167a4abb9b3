// Every period and delay of the page's periodic jobs, in milliseconds. The jobs and their
// conditions are listed in jobs.ts; each job's file says what a run does.

/** Tunnel status: the poll while a tunnel runs or the tunnels dialog is open. */
export const TUNNEL_STATUS_EVERY_MS = 2_000;

/** Wake probe: the tick that compares the clock with the previous one. */
export const WAKE_TICK_MS = 5_000;
/** A tick this late means the computer slept in between. */
export const SLEPT_AFTER_MS = 20_000;
/** The network needs a moment after a wake-up before probes can tell anything. */
export const WAKE_PROBE_DELAY_MS = 1_500;

/** Reachability: the tick, and the least time between two full checks. */
export const REACH_TICK_MS = 30_000;
export const REACH_FULL_EVERY_MS = 299_000;

/** Device sign-in check: first run, period, and the least gap before a focus may run one. */
export const DEVICE_CHECK_FIRST_MS = 15_000;
export const DEVICE_CHECK_EVERY_MS = 300_000;
export const DEVICE_CHECK_FOCUS_GAP_MS = 60_000;

/** Host certificates: read again this often (and whenever the host list is replaced). */
export const HOST_CERTS_EVERY_MS = 600_000;

/** Idle lock: how often the time since the last input is looked at. */
export const IDLE_TICK_MS = 10_000;

/** Server resources, per pane on screen. */
export const RESOURCES_EVERY_MS = 3_000;
/** After a first answer, so that rates appear soon. */
export const RESOURCES_AFTER_FIRST_MS = 1_000;
/** After this many failures in a row the wait grows to RESOURCES_BACKOFF_MS. */
export const RESOURCES_FAILURES_BEFORE_BACKOFF = 3;
export const RESOURCES_BACKOFF_MS = 15_000;

/** Sign-in ping: while an account is set, at once and then this often. */
export const SIGN_IN_PING_EVERY_MS = 21_600_000;

/** Update check: the first after start, then this often. */
export const UPDATE_FIRST_CHECK_MS = 15_000;
export const UPDATE_INTERVAL_MS = 21_600_000;

/** Expiry watcher: a scheduling pass (and an access check while a team has an end) this often;
 * a step further ahead than the horizon waits for a later pass. */
export const EXPIRY_PASS_MS = 30_000;
export const EXPIRY_HORIZON_MS = 21_600_000;

// The sync loop: a run every minute; one pending run 2 s after a local change or a synced
// preference, 300 ms after a window focus and 3 s after the back end asks for an audit upload.
export const SYNC_EVERY_MS = 60_000;
export const SYNC_DEBOUNCE_MS = 2_000;
export const SYNC_FOCUS_MS = 300;
export const SYNC_AUDIT_MS = 3_000;
