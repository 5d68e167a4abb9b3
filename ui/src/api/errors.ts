// Every rejection becomes an error object with a "kind"; errorText is what the user sees.
import { tr } from '../i18n/tr';

export interface AppError {
  kind: string;
  message?: string;
  what?: string;
  name?: string;
  pending_id?: string;
  host?: string;
  port?: number;
  algorithm?: string;
  fingerprint?: string;
  known_fingerprints?: string[];
  host_id?: string;
  command?: string;
  /** proxy_command_untrusted: "team", "import" or "backup" (a backup or another device). */
  origin?: string;
}

export function asAppError(e: unknown): AppError {
  if (e !== null && typeof e === 'object' && 'kind' in e) return e as AppError;
  return { kind: 'connection', message: e instanceof Error ? e.message : String(e) };
}

/** Whether the rejection says this build has no command `cmd` at all. */
export function isUnknownCommand(e: unknown, cmd: string): boolean {
  const err = asAppError(e);
  return err.kind === 'unknown_command' && err.name === cmd;
}

const FIXED: Record<string, string> = {
  unknown_host_key: 'Невідомий ключ сервера',
  host_key_changed: "Ключ сервера змінився — з'єднання заблоковано",
  need_password: 'Потрібен пароль',
  need_passphrase: 'Потрібна фраза ключа',
  wrong_passphrase: 'Фраза ключа не підходить',
  auth_failed: 'Сервер відхилив автентифікацію',
  cancelled: 'Скасовано',
};

export function errorText(e: unknown): string {
  const err = asAppError(e);
  if (err.kind in FIXED) return tr(FIXED[err.kind]);
  if (err.kind === 'not_found') return tr('Не знайдено: {0}', tr(err.what ?? ''));
  if (err.kind === 'proxy_command_untrusted')
    return tr("Команду для підключення до «{0}» ще не підтверджено на цьому комп'ютері", err.name ?? '');
  return tr(err.message ?? '');
}
