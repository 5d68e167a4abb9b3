// The guards in front of production servers and the small text rules of pasting: which hosts
// guard a terminal, the questions asked before a multi-line paste or a dangerous command runs
// there, and how a pasted path is quoted for a shell.
import { tr } from '../i18n/tr';
import type { ConfirmOptions } from '../stores/dialogs';

export type { ConfirmOptions };

export const DANGER_TEXTS: Readonly<Record<string, string>> = {
  deletes_files: 'Видаляє файли — перевірте шлях',
  wipes_disk: 'Може знищити дані на диску',
  permissions: 'Масово змінює права доступу',
  remote_script: 'Завантажує й одразу виконує скрипт з інтернету',
  power_off: 'Вимикає або перезавантажує сервер',
  firewall: 'Змінює фаєрвол — можна втратити доступ',
  kills_ssh: 'Зупиняє SSH — ви можете втратити доступ до сервера',
  database: 'Видаляє дані в базі',
  force_push: 'Примусово переписує історію git',
  fork_bomb: 'Fork-бомба — повісить сервер',
};

/** One "• " line per danger; a category without a text of its own shows its code. */
export function dangerLines(dangers: readonly string[]): string {
  return dangers.map((d) => `• ${d in DANGER_TEXTS ? tr(DANGER_TEXTS[d]) : d}`).join('\n');
}

/** The answer of `command_dangers`; a failing call, or an answer that is no list, is no danger. */
export async function askDangers(check: (text: string) => Promise<unknown>, text: string): Promise<string[]> {
  try {
    const answer = await check(text);
    return Array.isArray(answer) ? answer.filter((d): d is string => typeof d === 'string') : [];
  } catch {
    return [];
  }
}

export interface GuardHost {
  id: string;
  name: string;
  prod?: unknown;
}

/** The names of the production hosts among a tab's host and its broadcast targets' hosts, each once. */
export function guardedHostNames(hostIds: readonly string[], hosts: readonly GuardHost[]): string[] {
  const names: string[] = [];
  for (const id of new Set(hostIds)) {
    const host = hosts.find((h) => h.id === id);
    if (host && host.prod === true && !names.includes(host.name)) names.push(host.name);
  }
  return names;
}

const quoted = (names: readonly string[]) => names.map((n) => `«${n}»`).join(', ');

/** The lines a paste would run: line ends made LF, trailing blank lines dropped, one line at least. */
export function pasteLines(text: string): string[] {
  const lines = text.replace(/\r\n?/g, '\n').split('\n');
  while (lines.length > 1 && lines[lines.length - 1].trim() === '') lines.pop();
  return lines;
}

/** Whether a paste into these production hosts must be confirmed first. */
export function pasteNeedsConfirm(guardedNames: readonly string[], text: string): boolean {
  return guardedNames.length > 0 && /[\r\n]/.test(text);
}

const PREVIEW_LINES = 6;
const PREVIEW_WIDTH = 120;

/** The question before a multi-line paste into production hosts. */
export function prodPasteQuestion(
  names: readonly string[],
  text: string,
  dangers: readonly string[],
  bracketed: boolean,
): ConfirmOptions {
  const lines = pasteLines(text);
  const preview = lines
    .slice(0, PREVIEW_LINES)
    .map((l) => (l.length > PREVIEW_WIDTH ? `${l.slice(0, PREVIEW_WIDTH - 1)}…` : l));
  if (lines.length > PREVIEW_LINES) preview.push(`… (+${lines.length - PREVIEW_LINES})`);
  const parts = [tr('Рядків: {0}', lines.length), preview.join('\n')];
  if (dangers.length > 0) parts.push(dangerLines(dangers));
  parts.push(
    bracketed
      ? tr('Рядки не виконаються, доки ви не натиснете Enter.')
      : tr('Цей shell виконає кожен рядок, крім останнього, одразу після вставки.'),
  );
  return {
    title:
      names.length > 1
        ? tr('Вставити на робочі сервери {0}?', quoted(names))
        : tr('Вставити на робочий сервер {0}?', quoted(names)),
    message: parts.join('\n\n'),
    confirmLabel: bracketed ? tr('Вставити') : tr('Вставити й виконати'),
    danger: true,
    focusCancel: true,
  };
}

/** The question before Enter runs a dangerous command line on production hosts. */
export function prodCommandQuestion(names: readonly string[], line: string, dangers: readonly string[]): ConfirmOptions {
  return {
    title:
      names.length > 1
        ? tr('Виконати на робочих серверах {0}?', quoted(names))
        : tr('Виконати на робочому сервері {0}?', quoted(names)),
    message: `${line.trim()}\n\n${dangerLines(dangers)}`,
    confirmLabel: tr('Виконати'),
    danger: true,
    focusCancel: true,
  };
}

/** Whether inserting a prepared text (a snippet, a suggestion) must ask first. */
export function insertNeedsConfirm(text: string, safePaste: boolean, guarded: boolean): boolean {
  return /[\r\n]/.test(text.trim()) && !safePaste && !guarded;
}

export function insertQuestion(): ConfirmOptions {
  return {
    title: tr('Вставити кілька рядків?'),
    message: tr('Цей shell не підтримує безпечну вставку: кожен рядок, крім останнього, виконається одразу після вставки.'),
    confirmLabel: tr('Вставити й виконати'),
    danger: true,
  };
}

const SAFE_PATH_RE = /^[A-Za-z0-9_./~+@%:,=-]+$/;

/** A path as a POSIX shell reads it: bare when it is made of safe characters, else single-quoted. */
export function shellQuote(path: string): string {
  if (SAFE_PATH_RE.test(path)) return path;
  return `'${path.replace(/'/g, `'\\''`)}'`;
}

/** Paths for pasting: quoted, joined by spaces, followed by one space. */
export function shellQuoteList(paths: readonly string[]): string {
  return `${paths.map(shellQuote).join(' ')} `;
}

/**
 * Whether a path holds a C0 or C1 control character or DEL. Quotes do not hold those back: the
 * line editor acts on Ctrl+C, Ctrl+O or a CR inside quotes as well, so such a path is never typed.
 */
export function hasControlChars(path: string): boolean {
  for (let i = 0; i < path.length; i++) {
    const c = path.charCodeAt(i);
    if (c < 0x20 || (c >= 0x7f && c <= 0x9f)) return true;
  }
  return false;
}

/** The remote file name of a pasted clipboard image, by local time. */
export function screenshotName(at: Date): string {
  const two = (n: number) => String(n).padStart(2, '0');
  const day = `${at.getFullYear()}-${two(at.getMonth() + 1)}-${two(at.getDate())}`;
  return `screenshot-${day}_${two(at.getHours())}${two(at.getMinutes())}${two(at.getSeconds())}.png`;
}
