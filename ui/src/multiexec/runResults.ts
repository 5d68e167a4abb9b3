// The results of a run on several hosts without views: the events the back end sends, each
// host's status text and mark, durations, the failed list, the copied text and the question
// asked before a flagged command runs.
import type { AppError } from '../api/errors';
import { errorText } from '../api/errors';
import { tr } from '../i18n/tr';
import type { ConfirmOptions } from '../stores/dialogs';
import { dangerLines } from '../terminal/guards';

export interface DoneEvent {
  type: 'done';
  host_id: string;
  exit: number | null;
  signal: string | null;
  output: string;
  truncated: boolean;
  timed_out: boolean;
  cancelled: boolean;
  ms: number;
}

export interface FailedEvent {
  type: 'failed';
  host_id: string;
  error: AppError;
  ms: number;
}

export type ExecEvent = { type: 'started'; host_id: string } | DoneEvent | FailedEvent | { type: 'finished' };

export type HostResult = 'waiting' | 'running' | DoneEvent | FailedEvent;
export type Results = Readonly<Record<string, HostResult>>;

export const TIMEOUT_CHOICES: readonly { secs: number; label: string }[] = [
  { secs: 30, label: '30 с' },
  { secs: 60, label: '1 хв' },
  { secs: 300, label: '5 хв' },
  { secs: 900, label: '15 хв' },
];
export const DEFAULT_TIMEOUT_SECS = 60;

export const TRUNCATED_LINE = '… (показано останні 200 КБ)';

export const isFinal = (r: HostResult | undefined): r is DoneEvent | FailedEvent => typeof r === 'object';

export function isSuccess(r: HostResult | undefined): boolean {
  return isFinal(r) && r.type === 'done' && r.exit === 0 && !r.timed_out && !r.cancelled;
}

export function doneCount(runList: readonly string[], results: Results): number {
  return runList.filter((id) => isFinal(results[id])).length;
}

export function successCount(runList: readonly string[], results: Results): number {
  return runList.filter((id) => isSuccess(results[id])).length;
}

/** The hosts with a final result that is not a success, in run order; hosts that never began are not among them. */
export function failedList(runList: readonly string[], results: Results): string[] {
  return runList.filter((id) => isFinal(results[id]) && !isSuccess(results[id]));
}

/** Every host of a new run waiting. */
export function waitingResults(ids: readonly string[]): Results {
  return Object.fromEntries(ids.map((id) => [id, 'waiting' as const]));
}

/** The results after one event, and whether the host's row opens by itself. Events of hosts
 * outside the run are dropped. */
export function applyEvent(results: Results, event: ExecEvent): { results: Results; expand: string | null } {
  if (event.type === 'finished' || !(event.host_id in results)) return { results, expand: null };
  if (event.type === 'started') {
    if (isFinal(results[event.host_id])) return { results, expand: null };
    return { results: { ...results, [event.host_id]: 'running' }, expand: null };
  }
  const opens = event.type === 'failed' || event.exit !== 0 || event.timed_out;
  return { results: { ...results, [event.host_id]: event }, expand: opens ? event.host_id : null };
}

/** What a host's row says about it; empty while it waits. */
export function statusText(r: HostResult | undefined): string {
  if (r === undefined || r === 'waiting') return '';
  if (r === 'running') return tr('виконується…');
  if (r.type === 'failed') return errorText(r.error);
  if (r.timed_out) return tr('перевищено час — команду зупинено');
  if (r.cancelled) return tr('зупинено');
  if (r.signal !== null && r.signal !== undefined) return tr('завершено сигналом {0}', r.signal);
  if (r.exit === null || r.exit === undefined) return tr('без коду виходу');
  return tr('код {0}', r.exit);
}

export type StatusMark = 'waiting' | 'running' | 'failed' | 'timed_out' | 'cancelled' | 'ok' | 'error';

export function statusMark(r: HostResult | undefined): StatusMark {
  if (r === undefined || r === 'waiting') return 'waiting';
  if (r === 'running') return 'running';
  if (r.type === 'failed') return 'failed';
  if (r.timed_out) return 'timed_out';
  if (r.cancelled) return 'cancelled';
  return r.exit === 0 ? 'ok' : 'error';
}

export function durationText(ms: number): string {
  if (ms < 1000) return tr('{0} мс', Math.round(ms));
  const secs = ms / 1000;
  return tr('{0} с', secs < 10 ? (Math.floor(secs * 10) / 10).toFixed(1) : String(Math.floor(secs)));
}

const FAIL_HINTS: Readonly<Record<string, string>> = {
  need_password: 'Підключіться до цього хоста один раз у вкладці й збережіть пароль — тоді команди йтимуть і сюди.',
  need_passphrase: 'Підключіться до цього хоста один раз у вкладці й збережіть пароль — тоді команди йтимуть і сюди.',
  unknown_host_key: 'Ключ сервера ще не підтверджено. Підключіться один раз у вкладці, щоб перевірити й довірити його.',
  host_key_changed: "Ключ сервера змінився — з'єднання заблоковано. Перевірте сервер у вкладці.",
  proxy_command_untrusted:
    'Команду для підключення ще не підтверджено на цьому ПК. Підключіться один раз у вкладці, щоб переглянути її й довірити.',
  auth_failed: 'Сервер не прийняв вхід (або просить код 2FA) — команди на кількох хостах працюють лише з автоматичним входом.',
};

/** What an opened failed row tells the user to do. */
export function failHint(error: AppError): string {
  const hint = FAIL_HINTS[error.kind];
  return hint ? tr(hint) : errorText(error);
}

/** The results as text for the clipboard: a "### name (status)" heading per host and its output. */
export function resultsText(runList: readonly string[], results: Results, nameOf: (id: string) => string): string {
  return runList
    .map((id) => {
      const r = results[id];
      const status = statusText(r);
      const body = isFinal(r) && r.type === 'done' ? r.output : status;
      return `### ${nameOf(id)} (${status})\n${body}`;
    })
    .join('\n\n');
}

/** The question before a flagged command runs on `count` hosts, naming the production ones. */
export function dangerQuestion(dangers: readonly string[], command: string, count: number, prodNames: readonly string[]): ConfirmOptions {
  let message = `${dangerLines(dangers)}\n\n${command}`;
  if (prodNames.length > 0) message += `\n\n${tr('Серед них робочі сервери: {0}', prodNames.join(', '))}`;
  return {
    title: tr('Небезпечна команда на {0} хостах', count),
    message,
    confirmLabel: tr('Виконати все одно'),
    danger: true,
  };
}
