// The import wizard's rules as plain functions: which rows start ticked, how a reply from a
// file or a cloud provider joins the list, and which user each saved host gets.
import type { Candidate } from '../../api/records';
import { tr } from '../../i18n/tr';

export const sourceLabels: Readonly<Record<string, string>> = {
  putty: 'PuTTY',
  ssh_config: 'SSH config',
  tailscale: 'Tailscale',
  hetzner: 'Hetzner Cloud',
  digitalocean: 'DigitalOcean',
  aws: 'AWS EC2',
  gcp: 'Google Cloud',
  azure: 'Azure',
  mobaxterm: 'MobaXterm',
  securecrt: 'SecureCRT',
  winscp: 'WinSCP',
  ansible: 'Ansible',
  csv: 'CSV',
};

export const cloudProviders = ['hetzner', 'digitalocean', 'aws', 'gcp', 'azure'] as const;

/** The sources that get a user box, with the box's start value. */
export const defaultImportUsers: Readonly<Record<string, string>> = {
  tailscale: 'root',
  hetzner: 'root',
  digitalocean: 'root',
  aws: '',
  gcp: '',
  azure: '',
};

const placeholders: Readonly<Record<string, string>> = { aws: 'за образом', gcp: 'як у ВМ', azure: 'як у ВМ' };

/** The untranslated placeholder of a source's empty user box. */
export function userPlaceholder(source: string): string {
  return placeholders[source] ?? 'root';
}

export const sourceLabel = (source: string): string => sourceLabels[source] ?? source;

export const isCloud = (source: string): boolean => (cloudProviders as readonly string[]).includes(source);

export const hasUserBox = (source: string): boolean => Object.hasOwn(defaultImportUsers, source);

const MOBILE_OS = ['ios', 'android', 'windows', 'tvos'];

/** Whether a candidate starts ticked. */
export function preselect(c: Candidate): boolean {
  if (c.duplicate) return false;
  if (c.source === 'tailscale') return c.online !== false && !MOBILE_OS.includes((c.os ?? '').toLowerCase());
  if (isCloud(c.source)) return c.online !== false && c.os !== 'windows';
  return true;
}

export interface ImportRow {
  candidate: Candidate;
  ticked: boolean;
}

const sourcesOf = (list: readonly { source: string }[]) => new Set(list.map((c) => c.source));

/** The scan's reply joins the list: its rows first, then whatever files or providers answered
 * before it. Those answers are the newer word on their sources, so they stay with their ticks
 * and the scan's rows of the same sources are left out. */
export function withScan(before: readonly ImportRow[] | null, scan: readonly Candidate[]): ImportRow[] {
  const earlier = before ?? [];
  const answered = sourcesOf(earlier.map((r) => r.candidate));
  const scanned = scan.filter((c) => !answered.has(c.source)).map((c) => ({ candidate: c, ticked: preselect(c) }));
  return [...scanned, ...earlier];
}

/** A file's reply replaces the rows of every source it carries; its new rows are ticked
 * unless they are already in the catalogue. */
export function withFileReply(rows: readonly ImportRow[] | null, reply: readonly Candidate[]): ImportRow[] {
  const replaced = sourcesOf(reply);
  const kept = (rows ?? []).filter((r) => !replaced.has(r.candidate.source));
  return [...kept, ...reply.map((c) => ({ candidate: c, ticked: !c.duplicate }))];
}

/** A provider's listing replaces that provider's rows; its new rows are ticked by `preselect`. */
export function withCloudReply(rows: readonly ImportRow[] | null, provider: string, reply: readonly Candidate[]): ImportRow[] {
  const kept = (rows ?? []).filter((r) => r.candidate.source !== provider);
  return [...kept, ...reply.map((c) => ({ candidate: c, ticked: preselect(c) }))];
}

export interface SourceBlock {
  source: string;
  /** Positions in the row list, in list order. */
  positions: number[];
}

/** One block per source, in the order each source first occurs. */
export function sourceBlocks(rows: readonly ImportRow[]): SourceBlock[] {
  const blocks = new Map<string, number[]>();
  rows.forEach((r, i) => {
    const at = blocks.get(r.candidate.source);
    if (at) at.push(i);
    else blocks.set(r.candidate.source, [i]);
  });
  return [...blocks].map(([source, positions]) => ({ source, positions }));
}

export function toggleRow(rows: readonly ImportRow[], position: number): ImportRow[] {
  return rows.map((r, i) => (i === position ? { ...r, ticked: !r.ticked } : r));
}

/** "Зняти всі" when every row of the block is ticked, else "Вибрати всі". */
export const allTicked = (rows: readonly ImportRow[], source: string): boolean =>
  rows.every((r) => r.candidate.source !== source || r.ticked);

export function toggleBlock(rows: readonly ImportRow[], source: string): ImportRow[] {
  const tick = !allTicked(rows, source);
  return rows.map((r) => (r.candidate.source === source ? { ...r, ticked: tick } : r));
}

export type UserFields = Readonly<Record<string, string>>;

/** The user shown in a row and sent for it: the block's box, else the row's own, else root. */
export function effectiveUser(c: Candidate, fields: UserFields): string {
  if (!hasUserBox(c.source)) return c.username;
  const typed = (fields[c.source] ?? '').trim();
  if (typed !== '') return typed;
  return c.username !== '' ? c.username : 'root';
}

/** The ticked candidates in list order, each with its effective user. */
export function applyItems(rows: readonly ImportRow[], fields: UserFields): Candidate[] {
  return rows.filter((r) => r.ticked).map((r) => ({ ...r.candidate, username: effectiveUser(r.candidate, fields) }));
}

/** The second line of a row: user@host · dns:port · через jump (or the proxy command the host
 * is saved with: an SSH host without a jump) · #tags. */
export function addressLine(c: Candidate, user: string): string {
  let line = user !== '' ? `${user}@${c.hostname}` : c.hostname;
  if (c.dns_name) line += ` · ${c.dns_name}`;
  if (c.port !== 22) line += `:${c.port}`;
  if (c.jump) line += ` · ${tr('через {0}', c.jump)}`;
  else if (c.proxy_command && c.kind !== 'telnet') line += ` · ${tr('через команду {0}', c.proxy_command)}`;
  if (c.tags && c.tags.length > 0) line += ` · ${c.tags.map((t) => `#${t}`).join(' ')}`;
  return line;
}

/** Whether anything outside the cloud sources was found. */
export const hasLocalRows = (rows: readonly ImportRow[]): boolean => rows.some((r) => !isCloud(r.candidate.source));

/** The untranslated sentences of the notes paragraph that apply to the list. */
export function noteParts(rows: readonly ImportRow[]): string[] {
  const list = rows.map((r) => r.candidate);
  const parts = ['Паролі не імпортуються — Zarn спитає їх при першому підключенні й запропонує зберегти.'];
  if (list.some((c) => c.jump)) parts.push('Хости з ProxyJump підключатимуться через відповідний хост, якщо його теж імпортовано або вже додано.');
  if (list.some((c) => c.source === 'tailscale'))
    parts.push('Пристрої Tailscale потраплять у групу «Tailscale». З Tailscale SSH Zarn увійде без пароля; для решти спитає пароль, як звичайно.');
  if (list.some((c) => isCloud(c.source))) parts.push('Сервери з хмари потраплять у групу з назвою постачальника, мітки й регіон — у теги.');
  if (list.some((c) => c.group)) parts.push('Теки з інших клієнтів і групи Ansible стануть групами Zarn (групи Ansible — ще й тегами).');
  return parts;
}
