// The backup view's pure rules: the summary line, the default file name, the meter's bar and label.
import type { BackupSummary, BackupTrust, BackupTrustList, PasswordStrength } from '../../api/records';
import { tr } from '../../i18n/tr';

/** The kinds a summary names, in its order, with their display names. */
export const KIND_DISPLAY_NAMES: readonly (readonly [string, string])[] = [
  ['host', 'хостів'],
  ['group', 'груп'],
  ['snippet', 'сніпетів'],
  ['tunnel', 'тунелів'],
  ['note', 'нотаток'],
  ['variable', 'змінних'],
  ['known_host', 'довірених ключів серверів'],
  ['host_ca', 'центрів сертифікації'],
];

export const BACKUP_FILTERS = [{ name: 'Резервна копія Zarn (age)', extensions: ['age'] }];

/** One line for a summary or for restore counts (whose secrets and keys are 0). */
export function backupSummaryText(summary: Pick<BackupSummary, 'counts' | 'secrets' | 'keys'>): string {
  const parts: string[] = [];
  for (const [kind, name] of KIND_DISPLAY_NAMES) {
    const count = summary.counts[kind] ?? 0;
    if (!count) continue;
    let part = `${tr(name)}: ${count}`;
    if (kind === 'host') {
      const extra: string[] = [];
      if (summary.secrets) extra.push(tr('з паролями — {0}', summary.secrets));
      if (summary.keys) extra.push(tr('з ключами — {0}', summary.keys));
      if (extra.length) part += ` (${extra.join(', ')})`;
    }
    parts.push(part);
  }
  if (summary.counts.settings) parts.push(tr('налаштування'));
  return parts.length ? parts.join(' · ') : tr('порожня');
}

/**
 * The lines that name what a restore would make this computer trust, or undefined when it
 * changes no trust (or the reply names nothing).
 */
export function backupTrustText(trust: BackupTrust | undefined): string | undefined {
  if (!trust) return undefined;
  const lines: string[] = [];
  const list = (heading: string, l: BackupTrustList | undefined) => {
    if (!l?.count) return;
    lines.push(heading);
    for (const name of l.names) lines.push(`  ${name}`);
    if (l.count > l.names.length) lines.push(`  ${tr('і ще {0}', l.count - l.names.length)}`);
  };
  list(tr('Команди підключення: {0} (Zarn спитає перед першим запуском кожної)', trust.proxy_commands?.count), trust.proxy_commands);
  list(tr('Центри сертифікації хостів: {0}', trust.host_cas?.count), trust.host_cas);
  list(tr('Закріплені ключі серверів: {0}', trust.known_hosts?.count), trust.known_hosts);
  if (trust.highlight_rules) lines.push(tr('Правила підсвічування: {0}', trust.highlight_rules));
  return lines.length ? [tr("Копія змінить, чому довіряє цей комп'ютер:"), ...lines].join('\n') : undefined;
}

/** "zarn-backup-" + the UTC date + ".age": near midnight the UTC date, not the local one. */
export function backupFileName(now: Date = new Date()): string {
  return `zarn-backup-${now.toISOString().slice(0, 10)}.age`;
}

/** The bar's fill in percent: (score + 1) × 20 for a typed phrase, 0 for an empty one. */
export function strengthFill(phrase: string, strength: PasswordStrength | null): number {
  return phrase === '' ? 0 : ((strength?.score ?? 0) + 1) * 20;
}

/** The label beside the bar. */
export function strengthLabel(phrase: string, strength: PasswordStrength | null): string {
  if (phrase === '') return tr("Кілька слів, які легко запам'ятати й важко вгадати");
  if (strength?.warning) return tr(strength.warning);
  return strength?.acceptable ? tr('Надійна') : '';
}
