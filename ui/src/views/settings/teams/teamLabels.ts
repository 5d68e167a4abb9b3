// The role, status and term texts every team view shows. Values are the Ukrainian keys; views
// pass them through tr when they draw them.
import { clock } from '../../../timers/clock';

export const ROLE_ORDER = ['owner', 'admin', 'member', 'connect'] as const;

export const ROLE_LABELS: Readonly<Record<string, string>> = {
  owner: 'Власник',
  admin: 'Адмін',
  member: 'Учасник',
  connect: 'Лише підключення',
};

export const ROLE_HINTS: Readonly<Record<string, string>> = {
  owner: 'Усе, включно з ролями, перейменуванням і видаленням команди. Власників може бути кілька',
  admin: 'Змінює хости й запрошує / вилучає учасників (не адмінів)',
  member: 'Підключається, додає й змінює хости, сніпети, тунелі',
  connect: 'Лише підключається й відкриває тунелі; нічого не змінює, паролі в інтерфейсі приховано',
};

export const STATUS_LABELS: Readonly<Record<string, string>> = {
  invited: 'запрошено',
  waiting_key: 'чекає ключ',
};

/** Access terms in seconds. */
export const ACCESS_TERMS: Readonly<Record<'1d' | '7d' | '30d', number>> = {
  '1d': 86400,
  '7d': 604800,
  '30d': 2592000,
};

/** A role's label; a role this build does not know is shown as it is. */
export function roleLabel(role: string, tr: (text: string) => string): string {
  const label = ROLE_LABELS[role];
  return label === undefined ? role : tr(label);
}

/** Device seconds, rounded down. */
export function deviceNow(): number {
  return Math.floor(clock.now() / 1000);
}
