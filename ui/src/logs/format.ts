// How a session log is named on screen: its size, how long the session ran, when it started,
// its kind, the person who opened it, and the name an export proposes.
import type { LogWho } from '../api/records';
import { tr, UI_LOCALE } from '../i18n/tr';
import { formatSize } from '../resources/format';

const KIB = 1024;
const MIB = 1024 * 1024;

/** A log's size in the list and the reading pane, in the window's one size format. */
export { formatSize };

/** The size of all logs together in the settings: below a MiB in KB rounded up. */
export function formatTotalSize(bytes: number): string {
  if (bytes < MIB) return `${Math.ceil(bytes / KIB)} ${tr('КБ')}`;
  return formatSize(bytes);
}

/** How long a session ran; a clock that went back gives 0 s. */
export function formatDuration(seconds: number): string {
  const s = Math.max(0, Math.round(seconds));
  if (s < 60) return tr('{0} с', s);
  if (s < 3600) return tr('{0} хв', Math.round(s / 60));
  let hours = Math.floor(s / 3600);
  let minutes = Math.round((s % 3600) / 60);
  // 59.5 minutes and more round up into the next hour.
  if (minutes === 60) [hours, minutes] = [hours + 1, 0];
  return tr('{0} год {1} хв', hours, minutes);
}

/** Local date and time in the page's language. */
export function formatDate(unixSeconds: number): string {
  return new Date(unixSeconds * 1000).toLocaleString(UI_LOCALE, {
    day: '2-digit',
    month: '2-digit',
    year: 'numeric',
    hour: '2-digit',
    minute: '2-digit',
  });
}

const pad2 = (n: number) => String(n).padStart(2, '0');

/** The file name proposed for an export: the host made safe for any file system, and the start in UTC. */
export function exportFileName(host: string, startedUnixSeconds: number): string {
  const d = new Date(startedUnixSeconds * 1000);
  const day = `${d.getUTCFullYear()}-${pad2(d.getUTCMonth() + 1)}-${pad2(d.getUTCDate())}`;
  return `${host.replace(/[\\/:*?"<>|]/g, '_')} ${day} ${pad2(d.getUTCHours())}-${pad2(d.getUTCMinutes())}.log`;
}

const KIND_LABELS: Record<string, string> = { ssh: 'SSH', serial: 'Serial', telnet: 'Telnet', local: 'Локальний' };

export function kindLabel(kind: string): string {
  const label = KIND_LABELS[kind];
  return label === undefined ? kind : tr(label);
}

/** One key per person: the account's e-mail, else the computer of a guest; '' without a who. */
export function personKey(who: LogWho | null): string {
  if (!who) return '';
  return who.email ? who.email : `guest:${who.pc ?? ''}`;
}

/** The person in a list row; the filter calls a missing one "невідомо" instead of a dash. */
export function personLabel(who: LogWho | null): string {
  if (!who) return '—';
  if (who.email) return who.name || who.email;
  return tr('гість · {0}', who.pc || '?');
}

/** The third line of a list row: the person, and the computer of a signed-in one. */
export function personLine(who: LogWho | null): string {
  const label = personLabel(who);
  return who?.email && who.pc ? `${label} · ${who.pc}` : label;
}

function addressPart(who: LogWho): string | null {
  const { local_ip: local, seen_ip: seen } = who;
  if (local && seen && local !== seen) return tr('з адреси {0} (сервер бачить {1})', local, seen);
  if (local) return tr('з адреси {0}', local);
  if (seen) return tr('сервер бачить {0}', seen);
  return null;
}

/** Everything the log knows of who opened the session, for the tooltip and the "Хто:" line. */
export function whoDescription(who: LogWho | null): string {
  if (!who) return tr('невідомо (журнал записано до того, як Zarn почав це зберігати)');
  let person = tr('гість');
  if (who.email) person = who.name ? `${who.name} <${who.email}>` : who.email;
  const parts = [person];
  if (who.pc || who.os_user) parts.push(tr('ПК {0} ({1})', who.pc ?? '', who.os_user ?? ''));
  const address = addressPart(who);
  if (address) parts.push(address);
  if (who.login) parts.push(tr('вхід як {0}', who.login));
  return parts.join(' · ');
}
