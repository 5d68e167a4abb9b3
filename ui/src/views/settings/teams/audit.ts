// The audit views' rules: categories, persons, the filter, the day groups and the description of
// one event. Texts are the Ukrainian keys; they pass through tr where they are drawn.
import type { AuditEventView, TeamViewRow } from '../../../api/records';
import { tr, UI_LOCALE } from '../../../i18n/tr';
import { roleLabel } from './teamLabels';

export type AuditCategory = 'content' | 'access' | 'people' | 'team';
export type AuditType = 'all' | AuditCategory;

export const AUDIT_TYPE_FILTERS: readonly (readonly [AuditType, string])[] = [
  ['all', 'Усе'],
  ['content', 'Хости й записи'],
  ['access', 'Підключення й паролі'],
  ['people', 'Учасники'],
  ['team', 'Команда'],
];

export const AUDIT_VIA_TEXTS: Readonly<Record<string, string>> = {
  terminal: 'термінал',
  sftp: 'файли (SFTP)',
  tunnel: 'тунель',
  exec: 'команда на кількох хостах',
  container: 'контейнер',
  telnet: 'Telnet',
};

export const AUDIT_KIND_TEXTS: Readonly<Record<string, string>> = {
  host: 'хост',
  group: 'групу',
  snippet: 'сніпет',
  tunnel: 'тунель',
  note: 'нотатку',
  variable: 'змінну',
  rejected: 'недозволений запис',
};

/** Changed fields in their display order; the first `AUDIT_WARN_FIELDS` are warnings. */
export const AUDIT_FIELD_TEXTS: readonly (readonly [string, string])[] = [
  ['secret', 'пароль'],
  ['key', 'ключ'],
  ['cert', 'сертифікат'],
  ['proxy_secret', 'пароль проксі'],
  ['hostname', 'адреса'],
  ['port', 'порт'],
  ['username', 'користувач'],
  ['auth_type', 'спосіб входу'],
  ['jump_host_id', 'посередник'],
  ['proxy', 'проксі'],
  ['agent_forward', 'agent forwarding'],
  ['startup', 'команда після підключення'],
  ['env', 'змінні оточення'],
  ['command', 'команда'],
  ['value', 'значення'],
  ['name', 'назва'],
  ['title', 'заголовок'],
  ['body', 'текст'],
  ['host_id', 'хост'],
  ['local_port', 'локальний порт'],
  ['remote_host', 'адреса призначення'],
  ['remote_port', 'порт призначення'],
  ['local_host', 'адреса на ПК'],
  ['auto_start', 'автозапуск'],
  ['kind', 'вид'],
  ['prod', 'прод'],
  ['group_id', 'група'],
  ['tags', 'теги'],
  ['notes', 'нотатка'],
  ['attach', 'tmux/screen'],
  ['sftp_only', 'лише файли'],
  ['compress', 'стиснення'],
  ['theme_id', 'тема'],
  ['color', 'колір'],
  ['sort_order', 'порядок'],
  ['os', 'система (визначено автоматично)'],
];
export const AUDIT_WARN_FIELDS = 9;

const FIELD_ORDER = new Map(AUDIT_FIELD_TEXTS.map(([f], i) => [f, i]));
const FIELD_TEXT = new Map(AUDIT_FIELD_TEXTS);

/** The person value of the automatic entry: events with no actor. */
export const AUDIT_AUTOMATIC = 'zarn';

export interface AuditFilter {
  type: AuditType;
  person: string;
  query: string;
}

export function auditCategory(action: string): AuditCategory {
  if (action.startsWith('item')) return 'content';
  if (action.startsWith('host.') || action.startsWith('secret.')) return 'access';
  if (action.startsWith('member.')) return 'people';
  return 'team';
}

function infoOf(e: AuditEventView): Record<string, unknown> {
  const info = e.info;
  return info !== null && typeof info === 'object' && !Array.isArray(info) ? (info as Record<string, unknown>) : {};
}

/** The actor, then info "email", then every string of info "emails". */
export function auditPersons(e: AuditEventView): string[] {
  const info = infoOf(e);
  const out: string[] = [];
  if (e.actor !== '') out.push(e.actor);
  if (typeof info.email === 'string') out.push(info.email);
  if (Array.isArray(info.emails)) for (const m of info.emails) if (typeof m === 'string') out.push(m);
  return out;
}

export function viaText(via: string): string {
  const text = AUDIT_VIA_TEXTS[via];
  return text === undefined ? via : tr(text);
}

export function kindText(kind: string | undefined): string {
  return tr(AUDIT_KIND_TEXTS[kind ?? ''] ?? 'запис');
}

/** The changed fields in the table's order, unknown ones last by name; `warn` for the first nine. */
export function auditFields(fields: readonly string[]): { field: string; text: string; warn: boolean }[] {
  const rank = (f: string) => FIELD_ORDER.get(f) ?? AUDIT_FIELD_TEXTS.length;
  return [...fields]
    .sort((a, b) => rank(a) - rank(b))
    .map((field) => {
      const text = FIELD_TEXT.get(field);
      return { field, text: text === undefined ? field : tr(text), warn: rank(field) < AUDIT_WARN_FIELDS };
    });
}

function searchText(e: AuditEventView): string {
  const parts = [e.name, e.addr, e.target, e.ip, e.via === undefined ? undefined : viaText(e.via), ...auditPersons(e), ...auditFields(e.fields ?? []).map((f) => f.text)];
  return parts
    .filter((p): p is string => p !== undefined && p !== '')
    .join('\n')
    .toLowerCase();
}

export function auditFilter(events: readonly AuditEventView[], filter: AuditFilter): AuditEventView[] {
  const query = filter.query.trim().toLowerCase();
  return events.filter((e) => {
    if (filter.type !== 'all' && auditCategory(e.action) !== filter.type) return false;
    if (filter.person !== '') {
      const auto = filter.person === AUDIT_AUTOMATIC && e.actor === '';
      if (!auto && !auditPersons(e).includes(filter.person)) return false;
    }
    return query === '' || searchText(e).includes(query);
  });
}

/** The person choices after "Усі люди": every person of the loaded events, sorted, then the
 * automatic entry when some event has no actor. */
export function auditPersonOptions(events: readonly AuditEventView[], team: TeamViewRow): { value: string; label: string }[] {
  const persons = [...new Set(events.flatMap(auditPersons))].sort();
  const names = new Map(team.members.map((m) => [m.email, m.name]));
  const options = persons.map((p) => {
    const name = names.get(p);
    return { value: p, label: name ? `${name} (${p})` : p };
  });
  if (events.some((e) => e.actor === '')) options.push({ value: AUDIT_AUTOMATIC, label: tr('Zarn (автоматично)') });
  return options;
}

const dayKey = (at: number): string => {
  const d = new Date(at * 1000);
  const pad = (n: number) => String(n).padStart(2, '0');
  return `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`;
};

export interface AuditDay {
  key: string;
  title: string;
  events: AuditEventView[];
}

/** Runs of consecutive events of one local day, headed "Сьогодні", "Вчора" or the date. */
export function auditDays(events: readonly AuditEventView[], nowSecs: number, compact: boolean): AuditDay[] {
  const today = dayKey(nowSecs);
  const yesterday = dayKey(nowSecs - 86400);
  const days: AuditDay[] = [];
  for (const e of events) {
    const key = dayKey(e.at);
    const last = days[days.length - 1];
    if (last !== undefined && last.key === key) {
      last.events.push(e);
      continue;
    }
    const options: Intl.DateTimeFormatOptions = compact ? { day: 'numeric', month: 'long', year: 'numeric' } : { weekday: 'long', day: 'numeric', month: 'long', year: 'numeric' };
    const title = key === today ? tr('Сьогодні') : key === yesterday ? tr('Вчора') : new Date(e.at * 1000).toLocaleDateString(UI_LOCALE, options);
    days.push({ key, title, events: [e] });
  }
  return days;
}

export function auditTimeText(at: number): string {
  return new Date(at * 1000).toLocaleString(UI_LOCALE, { day: 'numeric', month: 'short', year: 'numeric', hour: '2-digit', minute: '2-digit' });
}

const untilText = (t: unknown): string => (typeof t === 'number' ? tr('до {0}', auditTimeText(t)) : tr('постійний'));
const str = (v: unknown): string => (typeof v === 'string' ? v : '');
const trRole = (text: string) => tr(text);

export function auditDescription(e: AuditEventView): string {
  const info = infoOf(e);
  const email = str(info.email);
  switch (e.action) {
    case 'team.create':
      return tr('Створено команду');
    case 'team.rename':
      return tr('Команду перейменовано');
    case 'team.rotate':
      return tr('Змінено ключ команди');
    case 'member.invite': {
      const text = tr('Запрошено {0} — {1}', email, roleLabel(str(info.role), trRole));
      return typeof info.expires_at === 'number' ? `${text} · ${untilText(info.expires_at)}` : text;
    }
    case 'member.accept':
      return tr('Прийнято запрошення');
    case 'member.decline':
      return tr('Відхилено запрошення');
    case 'member.key':
      return tr('Видано доступ: {0}', Array.isArray(info.emails) ? info.emails.filter((m) => typeof m === 'string').join(', ') : '');
    case 'member.remove':
      if (info.reason === 'account_deleted') return info.invited === true ? tr('Скасовано запрошення {0}: акаунт видалено', email) : tr('Вилучено {0}: акаунт Zarn видалено', email);
      return info.invited === true ? tr('Скасовано запрошення {0}', email) : tr('Вилучено {0}', email);
    case 'member.leave':
      return tr('Вихід з команди');
    case 'member.role':
      return tr('Роль {0}: {1} → {2}', email, roleLabel(str(info.from), trRole), roleLabel(str(info.to), trRole));
    case 'member.expiry':
      return tr('Строк доступу {0}: {1} → {2}', email, untilText(info.from), untilText(info.to));
    case 'member.expired':
      return tr('Скінчився строк доступу {0}', email);
    case 'logs.visibility':
      return tr('Журнали сесій команди бачать: {0}', info.all === true ? tr('усі учасники') : tr('автор, власник і адміни'));
    case 'item.create':
      return tr('Додано {0}', kindText(e.kind));
    case 'item.update':
      return tr('Змінено {0}', kindText(e.kind));
    case 'item.delete':
      return tr('Видалено {0}', kindText(e.kind));
    case 'host.connect':
      return e.via !== undefined && e.via !== '' ? tr('Підключення: {0}', viaText(e.via)) : tr('Підключення');
    case 'secret.reveal':
      return tr('Показано збережений пароль');
    case 'secret.paste':
      return e.target !== undefined && e.target !== '' ? tr('Вставлено пароль у термінал хоста «{0}»', e.target) : tr('Вставлено пароль у термінал');
    case 'items.reencrypt':
      return tr('Записи перешифровано новим ключем: {0}', typeof info.count === 'number' ? info.count : str(info.count));
    default:
      return e.action;
  }
}

/** The proposed export file name: today's UTC date. */
export function auditExportName(nowMs: number): string {
  return `zarn-audit-${new Date(nowMs).toISOString().slice(0, 10)}.csv`;
}
