// How keys, trusted servers and certificate authorities are named on screen, and the small
// rules the key and trust-store views follow: the search over trusted servers, the "every
// server" patterns, the patterns taken from a pasted CA line and the certificate's state text.
import type { CertInfo, HostRow, KnownHostRow, SshKeyRow } from '../api/records';
import { tr, UI_LOCALE } from '../i18n/tr';
import type { Tab } from '../stores/tabs';

/** "Ed25519", "RSA 4096", "FIDO2", "ECDSA nistp256"; an unknown algorithm as it is. */
export function algorithmLabel(key: Pick<SshKeyRow, 'algorithm' | 'bits'>): string {
  const a = key.algorithm;
  if (a === 'ssh-ed25519') return 'Ed25519';
  if (a === 'ssh-rsa') return key.bits ? `RSA ${key.bits}` : 'RSA';
  if (a.startsWith('sk-')) return 'FIDO2';
  return a.startsWith('ecdsa-sha2-') ? `ECDSA ${a.slice('ecdsa-sha2-'.length)}` : a;
}

export function keyLabel(key: Pick<SshKeyRow, 'zarn' | 'name'>): string {
  return key.zarn ? tr('Ключ Zarn') : key.name;
}

/** One option of the host editor's key picker. */
export function keyOptionLabel(key: SshKeyRow): string {
  let text = `${keyLabel(key)} · ${algorithmLabel(key)}`;
  if (key.encrypted) text += ` · ${tr('з фразою')}`;
  if (key.comment) text += ` · ${key.comment}`;
  return text;
}

/** The port only when it is not SSH's own. */
export function serverLabel(row: Pick<KnownHostRow, 'host' | 'port'>): string {
  return row.port === 22 ? row.host : `${row.host}:${row.port}`;
}

/** More rows than this bring the search field. */
export const KNOWN_HOSTS_SEARCH_FROM = 5;

/** What the search looks in for each row, lower-cased once: address, saved-host names, fingerprint. */
export function knownHostsIndex(rows: readonly KnownHostRow[]): string[] {
  return rows.map((r) => `${r.host}:${r.port} ${r.hosts.join(' ')} ${r.fingerprint}`.toLowerCase());
}

/** The rows whose address, saved-host names or fingerprint hold the trimmed query, any case;
 * `index` is `knownHostsIndex(rows)` when it is kept. */
export function filterKnownHosts(rows: readonly KnownHostRow[], query: string, index: readonly string[] = knownHostsIndex(rows)): KnownHostRow[] {
  const needle = query.trim().toLowerCase();
  if (needle === '') return [...rows];
  return rows.filter((_, i) => index[i].includes(needle));
}

/** Whether a CA's patterns let it vouch for any server at all. */
export function coversAll(patterns: string): boolean {
  return patterns.split(',').some((p) => p.trim() === '*');
}

/** The patterns word of a pasted "@cert-authority <patterns> <key>" line, or null. */
export function pastedPatterns(keyText: string): string | null {
  const m = /^@cert-authority\s+(\S+)\s/.exec(keyText.trimStart());
  return m ? m[1] : null;
}

/** Where a new key lands: the folder, its own separator, the file name. */
export function savePath(dir: string, name: string): string {
  return `${dir}${dir.includes('\\') ? '\\' : '/'}${name}`;
}

/** A connected SSH tab a key can be installed through, one per saved host. */
export interface InstallTarget {
  sessionId: string;
  host: HostRow;
}

export function installTargets(tabs: readonly Tab[], hosts: readonly HostRow[]): InstallTarget[] {
  const out: InstallTarget[] = [];
  for (const tab of tabs) {
    if (tab.status !== 'connected' || !tab.sessionId || tab.container) continue;
    const host = hosts.find((h) => h.id === tab.hostId);
    if (!host || host.kind !== 'ssh' || out.some((t) => t.host.id === host.id)) continue;
    out.push({ sessionId: tab.sessionId, host });
  }
  return out;
}

function span(seconds: number): string {
  if (seconds >= 86400) return tr('{0} дн.', Math.floor(seconds / 86400));
  if (seconds >= 3600) return tr('{0} год', Math.floor(seconds / 3600));
  return tr('{0} хв', Math.max(1, Math.ceil(seconds / 60)));
}

export function certDate(seconds: number): string {
  return new Date(seconds * 1000).toLocaleDateString(UI_LOCALE);
}

/** The fields a state text needs; a host's certificate status has no start time. */
export type CertValidity = Pick<CertInfo, 'state' | 'valid_before'> & { valid_after?: number };

/** What a certificate's state means for the user, at `now` (Unix seconds). */
export function certStateText(cert: CertValidity, now: number): string {
  const until = cert.valid_before;
  switch (cert.state) {
    case 'not_yet':
      if (cert.valid_after === undefined) return tr("Сертифікат ще не дійсний — перевірте годинник комп'ютера");
      return tr("Сертифікат ще не дійсний (з {0}) — перевірте годинник комп'ютера", certDate(cert.valid_after));
    case 'expired':
      return tr('Сертифікат прострочено ({0}) — отримайте новий', tr('минув {0} тому', span(now - (until ?? now))));
    case 'soon':
      return tr('Сертифікат скоро закінчиться: {0} ({1})', certDate(until ?? now), tr('ще {0}', span((until ?? now) - now)));
    default:
      if (until === null) return tr('Сертифікат безстроковий');
      return tr('Сертифікат дійсний до {0} ({1})', certDate(until), tr('ще {0}', span(until - now)));
  }
}

export const nowSeconds = (): number => Math.floor(Date.now() / 1000);
